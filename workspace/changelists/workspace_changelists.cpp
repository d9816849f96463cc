// The workspace's changelists: creation with a server-wide id, edits, deletion, moving files
// between them, reverting a whole changelist, and dropping entries whose pending operations are
// gone. The list itself lives in the WorkspaceChangeListStore, which guards it.
#include <memory>
#include <thread>

#include "foundation/values/guid.h"
#include "workspace/engine/workspace.h"

namespace vscm {
namespace {

using ResultPtr = std::shared_ptr<const VorlenResult>;

ResultPtr Answer(ResultCode code) { return std::make_shared<const VorlenResult>(code); }

}  // namespace

WorkspaceCLList Workspace::GetAllWorkspaceCLs() const { return workspace_cls_->Snapshot(); }

std::optional<WorkspaceCL> Workspace::GetWorkspaceCL(uint64_t id) const {
  return workspace_cls_->Find(id);
}

std::optional<WorkspaceCL> Workspace::GetWorkspaceCLWithStashBinding(
    const std::optional<std::string>& binding) const {
  return workspace_cls_->FindWithStashBinding(binding);
}

std::optional<WorkspaceCL> Workspace::GetWorkspaceCLContainingFile(uint64_t wuid) const {
  return workspace_cls_->FindContainingFile(wuid);
}

uint64_t Workspace::FindNewChangeListId() {
  // The client serves one thread at a time, and that is the worker's: another thread gets no
  // id rather than a request interleaved with the worker's.
  if (std::this_thread::get_id() != worker_.get_id()) {
    logger_->Warn("A new change list id can only be had on the workspace thread.");
    return 0;
  }
  std::shared_ptr<AllocateServerIdResult> answer = FetchServerId();
  if (!answer || answer->Code != ResultCode::Ok) return 0;
  return answer->Id;
}

WorkspaceCL Workspace::CreateWorkspaceCL(uint64_t id, std::optional<std::string> description) {
  // The description's user now: the login may have corrected it since the store was made.
  WorkspaceCL created =
      workspace_cls_->CreateWorkspaceCL(id, std::move(description), Description().Username);
  if (id != 0) Notify(workspace_cls_notification_);
  return created;
}

void Workspace::RemoveInvalidFileOpsFromWorkspaceChangeLists() {
  // Until every link's operations are known (read from its stored copy or fetched), an entry
  // without one may just not be known yet: the user's grouping is kept.
  if (links_ && !links_->Links().empty() && !AllFileOpCopiesKnown()) return;
  // The pending operations' lock before the changelists' own, as every other path takes them.
  MutexLock ops_lock(file_ops_.Lock());
  workspace_cls_->RemoveFilesWhere(
      [this](uint64_t wuid) { return !HasWorkspaceFile(wuid) || !HasLocalFileOps(wuid); });
}

Status Workspace::SaveWorkspaceChangeLists() {
  RemoveInvalidFileOpsFromWorkspaceChangeLists();
  Status saved = workspace_cls_->Save();
  if (!saved.ok()) logger_->Error(saved.message());
  return saved;
}

void Workspace::RemoveFileFromWorkspaceCLs(uint64_t wuid) {
  workspace_cls_->RemoveFileFromAll(wuid);
}

void Workspace::AddFileToWorkspaceCL(uint64_t wuid, uint64_t id) {
  RemoveFileFromWorkspaceCLs(wuid);
  // The target may have been deleted by an earlier request; the file then stays grouped, in
  // the default changelist, rather than in none.
  if (!workspace_cls_->AddFile(id, wuid)) workspace_cls_->AddFile(0, wuid);
}

void Workspace::MoveFilesToWorkspaceCL(uint64_t wuid, const WorkspaceCL& target) {
  AddFileToWorkspaceCL(wuid, target.Id);
}

ResultPtr Workspace::EditWorkspaceCL(RequestEditWorkspaceCL& request) {
  if (request.WorkspaceCL && request.WorkspaceCL->Id != 0) {
    workspace_cls_->SetDescription(request.WorkspaceCL->Id, request.Description);
  }
  (void)SaveWorkspaceChangeLists();
  Notify(workspace_cls_notification_);
  return nullptr;
}

ResultPtr Workspace::DeleteWorkspaceCL(RequestDeleteWorkspaceCL& request) {
  if (!request.WorkspaceCL) return Answer(ResultCode::Ok);
  return DeleteWorkspaceCL(request.WorkspaceCL->Id, request.RevertFiles);
}

ResultPtr Workspace::DeleteWorkspaceCL(uint64_t id, bool revert_files) {
  if (id == 0) return Answer(ResultCode::Ok);
  std::optional<WorkspaceCL> live = workspace_cls_->Find(id);
  if (!live) return Answer(ResultCode::Ok);
  // A failed step stops the deletion: the changelist stays, with its revision stash, so that
  // nothing is reported done that was not.
  if (revert_files) {
    RequestRevertWorkspaceCL revert;
    revert.WorkspaceCL = *live;
    ResultPtr reverted = RevertWorkspaceCL(revert);
    if (!reverted || !reverted->IsOk()) return reverted ? reverted : Answer(ResultCode::Failed);
  }
  const std::optional<std::string>& stash_guid = live->RevisionStashGUID;
  if (stash_guid && !stash_guid->empty()) {
    RequestDeleteStash stash;
    stash.StashGUID = stash_guid;
    ResultPtr deleted = RunInPlace(stash);
    // A revision stash that is gone already is no reason to keep the changelist.
    if ((!deleted || !deleted->IsOk()) && GetStashItemByGuid(*stash_guid)) {
      return deleted ? deleted : Answer(ResultCode::Failed);
    }
  }
  // Files the revert left pending are in no changelist from here on.
  live = workspace_cls_->Remove(id);
  if (live && !revert_files) {
    for (uint64_t wuid : live->GetCopyOfAllFileWUIDs()) AddFileToWorkspaceCL(wuid, 0);
  }
  (void)SaveWorkspaceChangeLists();
  Notify(workspace_cls_notification_);
  return Answer(ResultCode::Ok);
}

ResultCode Workspace::ResolveTargetWorkspaceCL(std::optional<WorkspaceCL>& target,
                                               const std::optional<std::string>& description) {
  if (target) {
    const bool describe = target->Id != 0 && description && !description->empty();
    if (describe) workspace_cls_->SetDescription(target->Id, description);
    return ResultCode::Ok;
  }
  const uint64_t id = FindNewChangeListId();
  if (id == 0) return ResultCode::ConnectionLost;
  target = CreateWorkspaceCL(id, description);
  return ResultCode::Ok;
}

ResultPtr Workspace::MoveFileOpsToWorkspaceCL(RequestMoveFileOpsToWorkspaceCL& request) {
  if (ResultCode code = ResolveTargetWorkspaceCL(request.WorkspaceCL, request.Description);
      code != ResultCode::Ok) {
    return Answer(code);
  }
  for (uint64_t wuid : request.Files) MoveFilesToWorkspaceCL(wuid, *request.WorkspaceCL);
  (void)SaveWorkspaceChangeLists();
  Notify(change_notification_);
  return Answer(ResultCode::Ok);
}

ResultPtr Workspace::SaveLocalChangeListRevision(RequestSaveLocalChangeListRevision& request) {
  if (!request.WorkspaceCL || request.WorkspaceCL->Id == 0) {
    // The default changelist has no revisions: its files move into a numbered one first.
    const uint64_t id = FindNewChangeListId();
    if (id == 0) return Answer(ResultCode::ConnectionLost);
    RequestMoveFileOpsToWorkspaceCL move;
    if (std::optional<WorkspaceCL> default_cl = workspace_cls_->Find(0)) {
      move.Files = default_cl->GetCopyOfAllFileWUIDs();
    }
    move.WorkspaceCL = CreateWorkspaceCL(id, request.Description);
    move.Description = request.Description;
    if (ResultPtr moved = MoveFileOpsToWorkspaceCL(move); !moved || !moved->IsOk()) {
      return moved ? moved : Answer(ResultCode::Failed);
    }
    request.WorkspaceCL = move.WorkspaceCL;
  }
  // The live changelist: its revision stash may have moved on since the request's copy. One
  // that is gone has nobody to name its revision.
  const std::optional<WorkspaceCL> live = workspace_cls_->Find(request.WorkspaceCL->Id);
  if (!live) return Answer(ResultCode::InvalidParameters);
  const WorkspaceCL& cl = *live;
  RequestStashChangeList stash;
  stash.ChangeList = cl;
  stash.Description = request.Description;
  stash.StashGUID =
      !IsBlank(cl.RevisionStashGUID) ? *cl.RevisionStashGUID : Guid::NewGuid().ToString();
  stash.IsLocal = true;
  stash.IsChangeListRevision = true;
  stash.ReplaceExistingStash = false;
  stash.UpdateCLDescription = true;
  std::shared_ptr<const StashChangeListResult> stashed = stashes_->StashChangeList(request, stash);
  if (stashed && stashed->IsOk() && stashed->NewStashChangeList) {
    const ::vscm::StashChangeList& revision = *stashed->NewStashChangeList;
    workspace_cls_->Update(cl.Id, [&](WorkspaceCL& named) {
      named.Description = request.Description;
      named.RevisionCount = revision.NumRevisions();
      named.RevisionStashGUID = revision.GUID;
    });
  }
  (void)SaveWorkspaceChangeLists();
  Notify(change_notification_);
  if (!stashed) return Answer(ResultCode::Failed);
  return stashed;
}

ResultPtr Workspace::RevertWorkspaceCL(RequestRevertWorkspaceCL& request) {
  if (!request.WorkspaceCL) return Answer(ResultCode::Ok);
  // The live list, when the changelist still exists: the request's copy may be stale.
  std::optional<WorkspaceCL> live = workspace_cls_->Find(request.WorkspaceCL->Id);
  const std::vector<uint64_t> wuids = (live ? *live : *request.WorkspaceCL).GetCopyOfAllFileWUIDs();
  if (wuids.empty()) return Answer(ResultCode::Ok);
  RequestRevert revert;
  request.Progress.Total = static_cast<float>(wuids.size() + 1);
  for (uint64_t wuid : wuids) {
    if (!HasWorkspaceFile(wuid)) continue;
    revert.Files.push_back(wuid);
    request.Progress.Current = request.Progress.Current + 1.0f;
  }
  if (revert.Files.empty()) return Answer(ResultCode::Ok);
  return RunInPlace(revert);
}

}  // namespace vscm
