// The workspace's bookkeeping of pending file operations: recording and removing them with the
// file flags each kind sets, the lookups the engine uses, the state of a file once its
// operation was submitted, the refresh of the copy from the server, and the dropping of files
// that nothing keeps in the model any more.
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "foundation/values/date_time.h"
#include "workspace/engine/workspace.h"
#include "workspace/fileops/file_ops_store.h"
#include "workspace/history/change_list_digest.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using ResultPtr = std::shared_ptr<const VorlenResult>;
using Flag = WorkspaceFileFlag;

// The flag each kind sets on the file: one for the local workspace's own operation, one for
// anyone else's. Kinds without a row change no flag.
struct KindFlags {
  std::string_view op;
  Flag local;
  Flag other;
};
constexpr KindFlags kKindFlags[] = {
    {"add", Flag::MarkedForAdd, Flag::MarkedForAddByOther},
    {"edit", Flag::CheckedOut, Flag::CheckedOutByOther},
    {"delete", Flag::MarkedForDelete, Flag::MarkedForDeleteByOther},
    {"lock", Flag::Locked, Flag::LockedByOther},
};

const KindFlags* FindKind(const std::optional<std::string>& op) {
  for (const KindFlags& row : kKindFlags) {
    if (op && *op == row.op) return &row;
  }
  return nullptr;
}

bool IsKind(const FileOperation& op, std::string_view kind) { return op.Op && *op.Op == kind; }

}  // namespace

// --- Identity and lookups ---------------------------------------------------------------------

std::string Workspace::LocalUserName() const {
  MutexLock lock(description_mu_);
  return description_.Username.value_or("");
}

bool Workspace::IsFileOpFromLocalWorkspace(const FileOperation& op) const {
  return op.U && *op.U == LocalUserName() && op.W && *op.W == name_;
}

bool Workspace::IsFileOpFromLocalWorkspaceRepository(const FileOperation& op,
                                                     const RepositoryLink& link) const {
  return IsFileOpFromLocalWorkspace(op) && op.RL == link.UID();
}

bool Workspace::AreThereFileOpsByLocalUserForWorkspaceFile(const WorkspaceFile& file) const {
  const std::string user = LocalUserName();
  for (const FileOpPtr& op : file_ops_.ForWUID(file.WUID())) {
    if (op->U && *op->U == user && !IsKind(*op, "lock")) return true;
  }
  return false;
}

Workspace::FileOpPtr Workspace::GetFileOpFromLocalUserForWUID(uint64_t wuid,
                                                              std::string_view kind) const {
  for (const FileOpPtr& op : file_ops_.ForWUID(wuid)) {
    if (IsKind(*op, kind) && IsFileOpFromLocalWorkspace(*op)) return op;
  }
  return nullptr;
}

Workspace::FileOpList Workspace::GetAllFileOpsForWUID(uint64_t wuid) const {
  return file_ops_.ForWUID(wuid);
}

Workspace::FileOpList Workspace::GetAllLocalFileOpsForWUID(uint64_t wuid) const {
  FileOpList local;
  const WorkspaceFile* file = index_ ? index_->GetWorkspaceFileByWUID(wuid) : nullptr;
  const RepositoryLink* link =
      file && file->Directory() ? file->Directory()->GetRepositoryLink() : nullptr;
  if (!link) return local;
  for (FileOpPtr& op : file_ops_.ForWUID(wuid)) {
    if (IsFileOpFromLocalWorkspaceRepository(*op, *link)) local.push_back(std::move(op));
  }
  return local;
}

Workspace::FileOpPtr Workspace::GetFileOpById(uint64_t id) const { return file_ops_.ById(id); }

bool Workspace::HasWorkspaceFile(uint64_t wuid) const {
  return index_ && index_->GetWorkspaceFileByWUID(wuid) != nullptr;
}

bool Workspace::HasLocalFileOps(uint64_t wuid) const {
  return !GetAllLocalFileOpsForWUID(wuid).empty();
}

// --- Recording and removing -------------------------------------------------------------------

void Workspace::ApplyFileOpFlags(WorkspaceFile& file, const FileOperation& op, bool local,
                                 bool on) {
  const KindFlags* kind = FindKind(op.Op);
  if (!kind) {
    logger_->ErrorFormat("Don't know how to handle file operation '{0}' on file '{1}'",
                         {op.Op.value_or(""), op.F.value_or("")});
    return;
  }
  const Flag flag = local ? kind->local : kind->other;
  if (!on) {
    // Another pending operation of the same kind and side (two users editing one file) still
    // holds the flag.
    for (const FileOpPtr& other : file_ops_.ForWUID(file.WUID())) {
      if (IsKind(*other, kind->op) && IsFileOpFromLocalWorkspace(*other) == local) return;
    }
    file.SetFlag(flag, false);
    if (local && kind->op == "add") file.SetMarkedAsMoveDestination(false);
    if (local && kind->op == "delete") file.SetMarkedAsMoveSource(false);
    return;
  }
  file.SetFlag(flag, true);
  if (kind->op == "add" && local) {
    std::error_code ec;
    file.SetPresentOnWorkspace(fs::is_regular_file(root_path_ + file.Name(), ec));
    if (op.MS) {
      file.SetMarkedAsMoveDestination(true);
      DiagLogExtensions::DiagInfo(logger_, DiagTextId::Workspace_Log_FileIsMarkedAsAMoveDestination,
                                  {op.F.value_or("")});
    }
  } else if (kind->op == "edit") {
    file.SetFlag(local ? Flag::MarkedForRename : Flag::MarkedForRenameByOther, op.MD.has_value());
    if (local) {
      // A rename is on disk under its new spelling by now: that is the name to reconcile.
      if (op.MD) file.RenameTo(op.MD->File);
      ReconcileQuietly(file);
    }
  } else if (kind->op == "delete" && local) {
    if (op.MD) {
      file.SetMarkedAsMoveSource(true);
      DiagLogExtensions::DiagInfo(logger_, DiagTextId::Workspace_Log_FileIsMarkedAsAMoveSource,
                                  {op.F.value_or("")});
    }
    DeleteLocalCopyForFileOp(file, op);
  }
}

void Workspace::DeleteLocalCopyForFileOp(WorkspaceFile& file, const FileOperation& op) {
  const fs::path copy = root_path_ + file.Name();
  std::error_code ec;
  if (op.MD) {
    // The source of a move goes only once the file is at its destination: a move the disk
    // refused leaves the only copy here.
    const std::string name = file.Name();
    const std::string link_path = name.substr(0, name.size() - file.RepositoryFileName().size());
    const std::string destination = op.MD->File.value_or("");
    if (!Utils::IsSafeRootedPath(destination) ||
        !fs::exists(root_path_ + link_path + destination, ec)) {
      if (fs::exists(copy, ec)) {
        logger_->Warn("Keeping '" + name + "': its move destination '" + destination +
                      "' is not on disk.");
        file.SetPresentOnWorkspace(true);
        return;
      }
    }
  }
  // Nothing is deleted through a link: a link here is removed itself, one on the way refuses.
  struct stat st {};
  if (const int err = Utils::StatNoFollow(root_path_, file.Name(), &st);
      err != ENOENT && err != ENOTDIR) {
    Status removed = Status::Error("A folder of that name is in the way.");
    if (err == 0 && S_ISREG(st.st_mode)) Utils::RemoveReadOnlyFromFileIfPresent(copy, logger_);
    if (err != 0 || !S_ISDIR(st.st_mode)) removed = Utils::RemoveNoFollow(root_path_, file.Name());
    if (!removed.ok()) {
      // The copy is still there, so the model says so: a delete that failed is not done.
      DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_FailedToDeleteFile,
                                   {op.F.value_or(""), removed.message()});
      file.SetPresentOnWorkspace(true);
      return;
    }
  }
  file.SetPresentOnWorkspace(false);
}

bool Workspace::AddFileOp(RepositoryLink* link, FileOperation op, uint64_t cl_id) {
  return AddFileOp(link, std::make_shared<const FileOperation>(std::move(op)), cl_id);
}

bool Workspace::AddFileOp(RepositoryLink* link, FileOpPtr shared, uint64_t cl_id) {
  if (!shared) return false;
  const FileOperation& op = *shared;
  if (!link) {
    DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_AddFileOpRepositoryLinkNull,
                                 {});
    return false;
  }
  const std::string repository_name = op.F.value_or("");
  // The name is joined to the workspace root and may decide a delete on disk.
  if (!Utils::IsSafeRootedPath(repository_name) || op.RUID != Utils::GenerateUID(repository_name)) {
    logger_->ErrorFormat("Ignoring file operation {0} on '{1}': not a file of repository {2}",
                         {static_cast<int64_t>(op.SID), repository_name, link->WorkspacePath()});
    return false;
  }
  if (link->DoesFileBelongToASubRepository(repository_name)) {
    DiagLogExtensions::DiagWarn(
        logger_, DiagTextId::Workspace_Log_RepositoryIsIgnoringFileSinceItBelongsToASubRepository,
        {link->WorkspacePath(), repository_name});
    return false;
  }
  if (file_ops_.LinkHolds(link->UID(), op.SID)) return false;
  WorkspaceFile* file = index_->GetWorkspaceFile(link->WorkspacePath() + repository_name, nullptr);
  if (!file || !file_ops_.Record(link->UID(), file->WUID(), std::move(shared))) return false;

  ApplyFileOpFlags(*file, op, IsFileOpFromLocalWorkspace(op), /*on=*/true);
  if (!IsFileOpFromLocalWorkspaceRepository(op, *link)) return false;
  if (!GetWorkspaceCLContainingFile(file->WUID())) AddFileToWorkspaceCL(file->WUID(), cl_id);
  if (!IsKind(op, "lock")) file->RemoveReconcileHints();
  return true;
}

bool Workspace::RemoveFileOp(RepositoryLink& link, const FileOperation& op) {
  return RemoveFileOp(link, op, /*leave_changelists=*/false);
}

bool Workspace::RemoveFileOp(RepositoryLink& link, const FileOperation& op,
                             bool leave_changelists) {
  WorkspaceFile* file = link.GetWorkspaceFileByRUID(op.RUID);
  if (!file) return false;
  const uint64_t wuid = file->WUID();
  const FileOpPtr removed = file_ops_.Remove(link.UID(), wuid, op.SID);
  if (!removed) return false;
  const bool local = IsFileOpFromLocalWorkspace(*removed);
  ApplyFileOpFlags(*file, *removed, local, /*on=*/false);

  const bool still_opened = file->Has(Flag::MarkedForAdd) || file->Has(Flag::MarkedForDelete) ||
                            file->Has(Flag::CheckedOut);
  // May destroy the file: nothing below reads it.
  RemoveWorkspaceFileIfNecessary(*file);
  if (still_opened || !local || leave_changelists) return false;
  RemoveFileFromWorkspaceCLs(wuid);
  return true;
}

void Workspace::RemoveWorkspaceFileIfNecessary(WorkspaceFile& file) {
  if (file.Has(Flag::PresentOnDepot) || file.Has(Flag::PresentOnWorkspace) ||
      file.Has(Flag::MarkedForAddByOther)) {
    return;
  }
  // A pending operation keeps its file in the model even when it is nowhere else.
  if (file_ops_.HasAnyForWUID(file.WUID())) return;
  file.RemoveReconcileHints();
  index_->RemoveWorkspaceFile(file, [this](const WorkspaceDirectory& directory) {
    ignore_rules_->ForgetDirectory(directory);
  });
}

void Workspace::SetRepositoryLinkFaulted(RepositoryLink& link, ResultCode cause) {
  if (link.Faulted()) return;
  // The link set marks the sub-links too, so their operations go first as well.
  std::vector<RepositoryLink*> affected{&link};
  for (size_t i = 0; i < affected.size(); ++i) {
    for (RepositoryLink* sub : affected[i]->SubRepositoryLinks()) {
      if (!sub->Faulted()) affected.push_back(sub);
    }
  }
  // The operations are still pending on the server: only this copy loses them, so the
  // user's grouping of the files stays.
  for (RepositoryLink* each : affected) {
    for (const FileOpPtr& op : file_ops_.OfLink(each->UID())) {
      (void)RemoveFileOp(*each, *op, /*leave_changelists=*/true);
    }
    file_ops_.ForgetLinkKnown(each->UID());
  }
  links_->SetRepositoryLinkFaulted(link, cause);
}

// --- The stored copies ------------------------------------------------------------------------

void Workspace::LoadFileOps() {
  for (RepositoryLink* link : links_->Links()) {
    const std::string path = link->FileOpsFolder() + "/" + std::string(kFileOpsFileName);
    auto stored = LoadLinkFileOps(path);
    if (!stored.ok()) {
      logger_->Error("Failed to load '" + path + "': " + stored.status().message());
      continue;
    }
    if (!stored->has_value()) continue;
    for (FileOpPtr& op : PendingFileOperations::Share(std::move(**stored))) {
      (void)AddFileOp(link, std::move(op), 0);
    }
    file_ops_.MarkLinkKnown(link->UID());
  }
  (void)file_ops_.TakeChangedLinks();  // what was just read is what is stored
}

void Workspace::SaveFileOpsIfChanged() {
  const std::vector<uint64_t> changed = file_ops_.TakeChangedLinks();
  if (!parameters_.SaveMetadata || changed.empty()) return;
  for (RepositoryLink* link : links_->Links()) {
    if (link->Faulted() ||
        std::find(changed.begin(), changed.end(), link->UID()) == changed.end()) {
      continue;
    }
    const std::string path = link->FileOpsFolder() + "/" + std::string(kFileOpsFileName);
    Status saved = SaveLinkFileOps(path, file_ops_.OfLink(link->UID()));
    if (!saved.ok()) {
      logger_->Error(saved.message());
      file_ops_.MarkLinkChanged(link->UID());  // tried again next round
    }
  }
}

bool Workspace::AllFileOpCopiesKnown() const {
  if (!links_) return false;
  for (const RepositoryLink* link : links_->Links()) {
    if (!file_ops_.LinkKnown(link->UID())) return false;
  }
  return true;
}

// --- After a submission -----------------------------------------------------------------------

void Workspace::OnSuccessfullySubmittedFileOperation(RepositoryLink& link, uint64_t id) {
  const FileOpPtr op = GetFileOpById(id);
  if (!op) return;
  WorkspaceFile* file = link.GetWorkspaceFileByRUID(op->RUID);
  if (!file) return;
  const uint64_t wuid = file->WUID();
  const bool add = IsKind(*op, "add");
  if (add || IsKind(*op, "edit") || IsKind(*op, "delete")) {
    const bool deleted = IsKind(*op, "delete");
    file->SetPresentOnDepot(true);
    file->SetNewRevisionAvailable(false);
    if (!add) file->SetCheckedOut(false);
    if (deleted) file->SetMarkedForDelete(false);
    file->SetDeletedAtHead(deleted);
    file->SetModified(false);
    // The file stays listed as behind its head, as the submission listed it, until a refresh
    // takes its new revision in.
    if (add) file_revisions_->SetDeleted(wuid, false);
    if (deleted) {
      (void)index_->SetCurrentFileRevisionNumberByWorkspaceFile(*file, file->OperationCount());
    }
    // A recorded write time says the copy is its have-revision. An edited copy's stays the
    // revision before until the refresh takes the new one in (and records the time then):
    // another process that read the new copy's time beside the old revision would take the
    // new content for the old revision and sync over it. An added copy has no revision before.
    index_->SetLastAccessTimeByWUID(
        wuid, add ? LastWriteTimeTicks(root_path_ + file->Name()).value_or(0) : 0);
  } else {
    DiagLogExtensions::DiagError(logger_,
                                 DiagTextId::Workspace_Log_OnSuccessfullySubmittedFileOperationOp,
                                 {file->Name(), op->Op.value_or("")});
  }
  file->RemoveReconcileHints();
  if (const FileOpPtr current = GetFileOpById(id)) (void)RemoveFileOp(link, *current);
}

// --- Refresh from the server ------------------------------------------------------------------

ResultPtr Workspace::UpdateActiveFileOperations(RequestRefreshFileOperations&) {
  bool changed = false;
  bool failed = false;
  for (RepositoryLink* link : links_->Links()) {
    if (link->Faulted()) continue;
    if (!UpdateActiveFileOperationsOfLink(*link, changed)) failed = true;
  }
  SaveFileOpsIfChanged();
  if (changed) {
    Notify(change_notification_);
    (void)SaveWorkspaceChangeLists();
  }
  if (!failed) return nullptr;
  return std::make_shared<const VorlenResult>(
      ResultCode::Failed, "A pending file operation from the server could not be read.");
}

bool Workspace::UpdateActiveFileOperationsOfLink(RepositoryLink& link, bool& changed) {
  const uint64_t uid = link.UID();
  const std::vector<uint64_t> known = file_ops_.IdsOfLink(uid);
  const std::shared_ptr<QueryFileOpsChangedResult> query =
      FetchFileOpsChanged(link, file_ops_.LinkTimeStamp(uid));
  if (!query || query->Code != ResultCode::Ok) {
    SetRepositoryLinkFaulted(link, query ? query->Code : ResultCode::Failed);
    return true;
  }
  if (query->TimeStamp == file_ops_.LinkTimeStamp(uid)) return true;
  const std::shared_ptr<RequestFileOpsResult> answer = FetchFileOps(link, known);
  if (!answer || answer->Code == ResultCode::InvalidBranch) {
    SetRepositoryLinkFaulted(link);
    return true;
  }
  // The time stamp is kept only once the operations are in, so a failed fetch is retried.
  if (answer->Code != ResultCode::Ok || !answer->FileOpIDs) return true;
  if (!ApplyFileOpsAnswer(link, *answer, changed)) return false;
  file_ops_.SetLinkTimeStamp(uid, query->TimeStamp);
  file_ops_.MarkLinkKnown(uid);
  return true;
}

bool Workspace::ApplyFileOpsAnswer(RepositoryLink& link, const RequestFileOpsResult& answer,
                                   bool& changed) {
  file_ops_time_stamp_ = static_cast<uint64_t>(DateTime::UtcNow().ticks);
  {
    MutexLock lock(file_ops_.Lock());
    const std::vector<uint64_t>& ids =
        answer.FileOpIDs ? *answer.FileOpIDs : std::vector<uint64_t>();
    const std::set<uint64_t> on_server(ids.begin(), ids.end());
    for (const FileOpPtr& op : file_ops_.OfLink(link.UID())) {
      if (on_server.contains(op->SID)) continue;
      if (RemoveFileOp(link, *op)) changed = true;
      if (WorkspaceFile* file = link.GetWorkspaceFileByRUID(op->RUID)) ReconcileQuietly(*file);
    }
  }
  for (const std::string& json : answer.JsonFileOps.value_or(std::vector<std::string>())) {
    auto op = Utils::DeserializeJson<FileOperation>(json);
    if (!op.ok() || !op->has_value()) {
      logger_->Error("Failed to read a pending file operation of repository " + link.Repository() +
                     ", branch " + link.Branch() + ": " +
                     (op.ok() ? std::string("null") : op.status().message()));
      return false;
    }
    if (AddFileOp(&link, std::move(**op), 0)) changed = true;
  }
  return true;
}

void Workspace::ReconcileQuietly(WorkspaceFile& file) {
  try {
    reconciler_->ReconcileWorkspaceFile(file);
  } catch (const std::exception& e) {
    DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_Exception, {e.what()});
  }
}

std::shared_ptr<FileOpResult> Workspace::SendFileOps(const RepositoryLink& link,
                                                     std::vector<FileOperation> ops) {
  if (!client_) return std::make_shared<FileOpResult>(ResultCode::UserNotLoggedIn);
  FileOperationList list;
  list.FileOps = std::move(ops);
  std::shared_ptr<FileOpResult> answer =
      client_->FileOp(link.Repository(), link.Branch(), std::move(list));
  return answer ? answer : std::make_shared<FileOpResult>(ResultCode::ConnectionLost);
}

std::shared_ptr<QueryFileOpsChangedResult> Workspace::FetchFileOpsChanged(
    const RepositoryLink& link, uint64_t time_stamp) {
  if (!client_ || !client_->IsConnectionOpened()) return nullptr;
  return client_->QueryFileOpsChanged(link.Repository(), link.Branch(), time_stamp);
}

std::shared_ptr<RequestFileOpsResult> Workspace::FetchFileOps(const RepositoryLink& link,
                                                              std::vector<uint64_t> known_ids) {
  if (!client_ || !client_->IsConnectionOpened()) return nullptr;
  return client_->RequestFileOps(link.Repository(), link.Branch(), std::move(known_ids));
}

}  // namespace vscm
