/*
 * Brings a stash revision back into the workspace: its contents are copied over the workspace
 * files and its operations are declared to the server again. RetrieveStash checks the whole
 * revision and downloads a remote one, then ApplyRevision backs up, reverts, copies and
 * reconciles, and DeclareOperations sends and records the operations link by link. The steps share
 * the request, whose revision's operation list is cut down to the files this workspace can hold
 * before the later steps read it. A remote revision passes through a temporary folder, while a
 * local one is read straight from its stash folder.
 */
#include "workspace/stashes/stash_retrieval.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/text/text.h"
#include "foundation/values/guid.h"
#include "workspace/engine/workspace.h"
#include "workspace/history/change_list_digest.h"
#include "workspace/stashes/workspace_stashes.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Flag = WorkspaceFileFlag;
using Stash = StashChangeList;

std::shared_ptr<const VorlenResult> Answer(ResultCode code) {
  return std::make_shared<const VorlenResult>(code);
}

// A delete has nothing to copy or download. An operation without a kind compares unequal to both
// words and is left out too.
bool CarriesContent(const std::optional<std::string>& op) { return op == "add" || op == "edit"; }

// Copies `source` over `target` through a temporary file beside it, so that the target is
// either its old content or the whole new one.
std::error_code CopyOver(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return ec;
  // Beside the target, so both lie on the same file system and the rename can replace the target
  // in one step. A temporary left by an interrupted copy is overwritten.
  const fs::path temporary = target.string() + ".vscm-unstash";
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, target, ec);
  if (ec) fs::remove(temporary, ec);
  return ec;
}

}  // namespace

// --- Retrieval ---------------------------------------------------------------------------------

StashRetrieval::ResultPtr StashRetrieval::RetrieveStash(RequestRetrieveStash& request) {
  if (!request.Stash || !request.Revision || !request.Revision->GUID ||
      !request.Stash->DoesContainRevision(*request.Revision->GUID)) {
    return Answer(ResultCode::InvalidParameters);
  }
  // Names from a stash reach the disk and the server only when they are plain names below a
  // link of this workspace; a stash with another name is refused before anything changes.
  Stash& revision = *request.Revision;
  // The revision is what the stash folder is looked up by, and for a remote stash that folder is
  // later emptied and removed, so its GUID is checked first.
  if (!IsGuidText(*revision.GUID)) {
    services_.logger->Warn("Refusing stash revision '" + *revision.GUID + "': not a GUID");
    return Answer(ResultCode::InvalidParameters);
  }
  // An absent list becomes an empty one, so the code from here on can dereference it.
  if (!revision.StashOperations) revision.StashOperations.emplace();
  std::vector<Stash::Operation>& ops = *revision.StashOperations;
  // Runs over all operations before one is dropped, so a single bad name refuses the whole stash,
  // even when no link would hold that file. The later steps dereference both names and rely on
  // this check.
  for (const Stash::Operation& op : ops) {
    if (!op.WorkspaceFile || !Utils::IsSafeRootedPath(*op.WorkspaceFile) || !op.File ||
        !Utils::IsSafeRootedPath(*op.File)) {
      services_.logger->Warn("Refusing stash '" + request.Stash->GUID.value_or("") +
                             "': the stashed name '" + op.WorkspaceFile.value_or("") +
                             "' may not reach the disk");
      return Answer(ResultCode::InvalidParameters);
    }
  }
  // Works on the request's own revision, so the download, the copy and the declaring all see the
  // shortened list.
  std::erase_if(ops, [&](const Stash::Operation& op) {
    if (services_.engine.GetRepositoryLinkForWorkspacePath(*op.WorkspaceFile) != nullptr)
      return false;
    services_.logger->Warn("Skipping the stashed file '" + *op.WorkspaceFile +
                           "': no repository link of this workspace holds it");
    return true;
  });
  // Nothing is written through a link: a stashed file whose place is one, or lies below one,
  // refuses the retrieval before anything changes.
  for (const Stash::Operation& op : ops) {
    // Only operations with content write to the disk, so a stashed delete is not tested.
    if (!CarriesContent(op.Op)) continue;
    if (const std::string link = Utils::LinkRefusal(services_.root_path, *op.WorkspaceFile);
        !link.empty()) {
      const std::string refusal = "Cannot retrieve '" + *op.WorkspaceFile + "': " + link;
      services_.logger->Error(refusal);
      return std::make_shared<const VorlenResult>(ResultCode::InvalidFileOperation, refusal);
    }
  }
  DiagLogExtensions::DiagInfo(services_.logger, DiagTextId::Workspace_Log_RetrieveStash,
                              {request.Stash->GUID.value_or("")});

  // A remote revision is fetched before anything changes, so that a failed download leaves
  // the work as it was.
  if (!request.IsLocal) {
    if (const VorlenResult pulled = PullStashFilesFromServer(request);
        pulled.Code != ResultCode::Ok) {
      // A download that broke off can leave part of the files behind.
      RemoveDownloadedFolder(request);
      return std::make_shared<const VorlenResult>(pulled);
    }
  }
  ResultPtr result = ApplyRevision(request);
  // On success the copy step has already removed the folder. This covers the failures, including
  // those before the copy.
  if (result->Code != ResultCode::Ok) RemoveDownloadedFolder(request);
  return result;
}

// The order matters. The backup precedes the revert, which throws local changes away, and the
// revert precedes the copy, since it fetches files back and would overwrite the stashed contents.
// The copy and the reconcile precede the declaring, so that operations are recorded on files whose
// state is known.
StashRetrieval::ResultPtr StashRetrieval::ApplyRevision(RequestRetrieveStash& request) {
  const Stash& revision = *request.Revision;
  if (request.BackupFirst) {
    DiagLogExtensions::DiagInfo(
        services_.logger, DiagTextId::Workspace_Log_StashingLocalChangesBeforeTheyAreOverwritten,
        {});
    const std::string description = "Files that were backed up in order to retrieve stash '" +
                                    request.Stash->Name().value_or("") + "'";
    auto backup = services_.engine.BackupFilesToStash(request, request.BackupWUIDs, description);
    // Without a complete backup nothing is reverted or overwritten.
    if (!backup || backup->Code != ResultCode::Ok) {
      return Answer(ResultCode::FailedToBackupFilesToLocalStash);
    }
  }

  std::vector<uint64_t> to_revert;
  std::vector<FileOperation> declared;
  for (const Stash::Operation& op : *revision.StashOperations) {
    // Derived from the checked name and not taken from the UID stored in the stash.
    const uint64_t wuid = Utils::GenerateUID(*op.WorkspaceFile);
    for (const Workspace::FileOpPtr& pending : services_.engine.GetAllFileOpsForWUID(wuid)) {
      // Pending operations of other workspaces on the same file do not count. The first one of
      // this workspace is enough, and the break keeps the file from being listed twice for it.
      if (services_.engine.IsFileOpFromLocalWorkspace(*pending)) {
        to_revert.push_back(wuid);
        break;
      }
    }
    // An operation that yields nothing to declare stays in the revision's list, so a file with
    // content is still copied below.
    if (auto produced = ProduceFileOperationFromStashItemOp(revision, op)) {
      declared.push_back(std::move(*produced));
    }
  }
  if (!to_revert.empty()) {
    RequestRevert revert;
    revert.Files = to_revert;
    ResultPtr reverted = services_.run_in_place(revert);
    if (!reverted || reverted->Code != ResultCode::Ok) {
      DiagLogExtensions::DiagError(
          services_.logger,
          DiagTextId::Workspace_Log_FailedToRevertFilesBeforeWeCanRetrieveTheStash, {});
      return Answer(ResultCode::Failed);
    }
  }

  // Without a bound changelist a new one is made, but only when there is something to declare. A
  // bound list with Id 0 is passed on as 0 and no list is created for it.
  uint64_t target = request.BoundChangeList ? request.BoundChangeList->Id : 0;
  if (!request.BoundChangeList && !declared.empty()) {
    target = services_.engine.FindNewChangeListId();
    if (target == 0) return Answer(ResultCode::ConnectionLost);
    // The stash's description comes first and its name follows on a line of its own: "Fix menu" in
    // a stash named "menu" gives "Fix menu", then "#Stash menu".
    const WorkspaceCL created = services_.engine.CreateWorkspaceCL(
        target, revision.Description.value_or("") + "\n#Stash " + revision.Name().value_or(""));
    (void)services_.workspace_cls.SetStashBinding(created.Id, request.Stash->StashBinding);
  }

  if (!CopyStashedFilesToWorkspace(request)) {
    DiagLogExtensions::DiagError(
        services_.logger, DiagTextId::Workspace_Log_FailedToCopyFilesFromTheStashToTheWorkspace,
        {});
    return Answer(ResultCode::Failed);
  }
  // The model learns what the copy wrote before the operations are recorded on it.
  for (const Stash::Operation& op : *revision.StashOperations) {
    if (!CarriesContent(op.Op)) continue;
    if (WorkspaceFile* file = services_.index.GetWorkspaceFile(*op.WorkspaceFile, nullptr)) {
      services_.engine.ReconcileQuietly(*file);
    }
  }

  int64_t recorded = 0;
  if (ResultPtr refused = DeclareOperations(request, std::move(declared), target, recorded)) {
    return refused;
  }
  (void)services_.engine.SaveWorkspaceChangeLists();
  DiagLogExtensions::DiagInfo(
      services_.logger, DiagTextId::Workspace_Log_OperationSuccessfulNumFilesAddedFilesMarkedForAdd,
      {recorded});
  // Reached only after everything was recorded, so listeners are not told of a retrieval that
  // failed halfway.
  services_.changed();
  services_.workspace_cls_changed();
  return Answer(ResultCode::Ok);
}

// Returns null when each link's request went well, else the server's failing answer. Links handled
// before the failure keep their recorded operations, and later ones are not sent. `recorded` grows
// by what the server returned, not by what was sent.
StashRetrieval::ResultPtr StashRetrieval::DeclareOperations(RequestRetrieveStash& request,
                                                            std::vector<FileOperation> declared,
                                                            uint64_t target, int64_t& recorded) {
  // One request per link, in the order the links first appear.
  std::vector<std::pair<uint64_t, std::vector<FileOperation>>> groups;
  // A plain search keeps the order of first appearance: operations for links 7, 3, 7 become two
  // groups, 7 with two operations and then 3 with one.
  for (FileOperation& op : declared) {
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == op.RL; });
    if (it == groups.end()) it = groups.insert(groups.end(), {op.RL, {}});
    it->second.push_back(std::move(op));
  }
  for (auto& [uid, ops] : groups) {
    RepositoryLink* link = services_.engine.GetRepositoryLinkByUID(uid);
    // Operations whose link is no longer in the workspace are passed over without failing the
    // others.
    if (link == nullptr) continue;
    request.OverrideStatusMessage(
        true, Text::Get(UserTextId::Workspace_Status_SendingOperationsToServer), "");
    request.Progress.Current = request.Progress.Current + 1.0f;
    std::shared_ptr<FileOpResult> answer = services_.engine.SendFileOps(*link, std::move(ops));
    if (answer->Code != ResultCode::Ok) {
      // The errors per file say more than the answer as a whole, which is logged only when there
      // are none.
      if (answer->Errors && !answer->Errors->empty()) {
        services_.engine.ReportFileOperationErrors(*answer->Errors);
      } else {
        DiagLogExtensions::DiagError(services_.logger, DiagTextId::Workspace_Log_RequestFailed,
                                     {answer->ToString()});
      }
      return answer;
    }
    request.OverrideStatusMessage(true,
                                  Text::Get(UserTextId::Workspace_Status_SavingFileOperations), "");
    if (!answer->FileOpsToAdd) continue;
    for (const FileOperation& op : *answer->FileOpsToAdd) {
      (void)services_.engine.AddFileOp(link, op, target);
      // The operation is already recorded here, so a missing file only loses its revision number.
      // With an OperationCount of 5, an operation at revision 5 puts the file at 5, while an add
      // at 6 leaves the number unset.
      WorkspaceFile* file = link->GetWorkspaceFileByRUID(op.RUID);
      if (file == nullptr) {
        DiagLogExtensions::DiagError(
            services_.logger,
            DiagTextId::Workspace_Log_AttemptingToSetARevisionNumberForAnInvalidWorkspaceFile, {});
        continue;
      }
      // An added file has no revision yet to be at.
      if (op.R <= file->OperationCount()) {
        (void)services_.index.SetCurrentFileRevisionNumberByWorkspaceFile(*file, op.R);
      }
    }
    // A newly created changelist got its description when it was made, so only a bound one takes
    // over the stash's here.
    if (request.BoundChangeList && request.BoundChangeList->Id != 0) {
      (void)services_.workspace_cls.SetDescription(request.BoundChangeList->Id,
                                                   request.Revision->Description);
    }
    recorded += static_cast<int64_t>(answer->FileOpsToAdd->size());
  }
  // Saved once after all links. A failed save is logged and does not fail the retrieval, as the
  // server has accepted the operations by then.
  if (services_.parameters.SaveFileRevisions) {
    if (Status s = services_.revisions.Save(); !s.ok()) services_.logger->Error(s.message());
  }
  return nullptr;
}

// Translates a stashed operation to what the file needs now, since the depot may have moved on
// after the stash was made. None means there is nothing to declare.
std::optional<FileOperation> StashRetrieval::ProduceFileOperationFromStashItemOp(
    const Stash& revision, const Stash::Operation& op) {
  (void)revision;
  if (!op.WorkspaceFile || !Utils::IsSafeRootedPath(*op.WorkspaceFile) || !op.File ||
      !Utils::IsSafeRootedPath(*op.File)) {
    return std::nullopt;
  }
  FileOperation out;
  out.U = services_.local_user();
  out.W = services_.engine.Name();
  out.Repo = op.Repository;
  out.B = op.Branch;
  out.RL = op.RepositoryLinkUID;
  out.F = op.File;
  out.RUID = Utils::GenerateUID(*op.File);
  out.Op = op.Op;
  out.R = op.R;

  WorkspaceFile* file = services_.index.GetWorkspaceFile(*op.WorkspaceFile, nullptr);
  // Without write access to the file nothing is declared for it.
  if (file == nullptr || file->AccessLevel() < static_cast<int32_t>(AccessLevel::Write)) {
    return std::nullopt;
  }
  // A file deleted at head counts as not on the depot, so bringing its content back is an add.
  const bool on_depot = file->Has(Flag::PresentOnDepot) && !file->Has(Flag::DeletedAtHead);
  const uint32_t next = file->OperationCount() + 1;
  const std::string kind = op.Op.value_or("");
  if (kind == "add" || kind == "edit") {
    out.Op = on_depot ? "edit" : "add";
    // With an OperationCount of 5, `next` is 6. A stashed edit at 4 stays an edit at 4, and one at
    // 9 is brought down to 6. A stashed add whose file is on the depot by now becomes an edit at
    // 6, and an edit whose file is gone from there becomes an add at 6.
    if (!on_depot || kind == "add" || out.R > next) out.R = next;
    return out;
  }
  // A delete keeps its stashed revision. One whose file is already gone from the depot falls
  // through, as does any other kind of operation.
  if (kind == "delete" && on_depot) return out;
  // Nothing to declare: the file leaves the model unless something still keeps it there.
  services_.engine.RemoveWorkspaceFileIfNecessary(*file);
  return std::nullopt;
}

bool StashRetrieval::CanSafelyRetrieveStashWithoutLosingWork(const Stash& revision,
                                                             std::vector<uint64_t>& at_risk) const {
  // The list may come in with entries of earlier calls, so the answer depends on growth and not on
  // emptiness. It is true when this revision added none.
  const size_t before = at_risk.size();
  if (revision.StashOperations) {
    for (const Stash::Operation& op : *revision.StashOperations) {
      const WorkspaceFile* file = services_.index.GetWorkspaceFileByWUID(op.WUID);
      if (file == nullptr) continue;
      if (file->Has(Flag::Modified) || file->Has(Flag::CheckedOut) ||
          file->Has(Flag::MarkedForAdd) || file->Has(Flag::MarkedForDelete)) {
        at_risk.push_back(op.WUID);
      }
    }
  }
  return at_risk.size() == before;
}

// --- Contents ------------------------------------------------------------------------------------

std::optional<std::string> StashRetrieval::SourceFolder(const RequestRetrieveStash& request) const {
  // The local folder is the stash itself and must survive the retrieval, while the remote one is a
  // download that is removed afterwards. Callers that delete it check IsLocal first.
  if (!request.Revision) return std::nullopt;
  return request.IsLocal ? services_.engine.GetPathToLocalStash(*request.Revision)
                         : services_.engine.GetPathToRemoteStashOnLocalDisk(*request.Revision);
}

bool StashRetrieval::CopyStashedFilesToWorkspace(RequestRetrieveStash& request) {
  const std::optional<std::string> folder = SourceFolder(request);
  if (!folder || !request.Revision->StashOperations) return false;
  for (const Stash::Operation& op : *request.Revision->StashOperations) {
    if (!CarriesContent(op.Op)) continue;
    Result<fs::path> source = StashedFilePath(*folder, op.WorkspaceFile);
    Result<fs::path> target = StashedFilePath(services_.root_path, op.WorkspaceFile);
    if (!source.ok() || !target.ok()) return false;
    std::error_code ec;
    // A source can be missing because the server left the file out of its grant. The workspace
    // file then stays as it is and the other files are still copied.
    if (!fs::is_regular_file(*source, ec)) {
      DiagLogExtensions::DiagWarn(
          services_.logger,
          DiagTextId::Workspace_Log_IgnoringToRetrieveStashFileBecauseItDoesNotExist,
          {target->string()});
      continue;
    }
    request.OverrideStatusMessage(
        true, Text::Get(UserTextId::Workspace_Status_UnstashingFile, {target->filename().string()}),
        "");
    if (std::error_code copied = CopyOver(*source, *target)) {
      services_.logger->Error("Failed to create directory " + target->parent_path().string() +
                              ". Exception: " + copied.message());
      return false;
    }
  }
  // Only the downloaded copy is cleared. A stash of deletes alone downloads nothing, so the folder
  // may not exist. One that cannot be removed counts as a failed copy.
  if (!request.IsLocal) {
    std::error_code ec;
    if (fs::exists(*folder, ec)) fs::remove_all(*folder, ec);
    if (ec) {
      DiagLogExtensions::DiagError(
          services_.logger, DiagTextId::Workspace_Log_FailedToDeleteTemporaryDirectoryException,
          {*folder, ec.message()});
      return false;
    }
  }
  return true;
}

void StashRetrieval::RemoveDownloadedFolder(const RequestRetrieveStash& request) {
  // For a local stash this folder holds the stash's only source read here, so removing it would
  // destroy the stash.
  if (request.IsLocal) return;
  if (const std::optional<std::string> folder = SourceFolder(request)) {
    std::error_code ec;
    // The error is dropped because the caller is already returning the failure that led here.
    fs::remove_all(*folder, ec);
  }
}

// Asks the server for the contents and downloads what it grants into the temporary folder. The
// workspace files are not touched, so a failure here costs no work.
VorlenResult StashRetrieval::PullStashFilesFromServer(RequestRetrieveStash& request) {
  request.OverrideStatusMessage(
      true, Text::Get(UserTextId::Workspace_Status_RequestingStashFilesFromServer), "");
  if (!request.Stash || !request.Revision || !request.Revision->StashOperations) {
    return VorlenResult(ResultCode::InvalidParameters);
  }
  std::vector<uint64_t> wuids;
  std::unordered_map<uint64_t, std::string> name_of;
  for (const Stash::Operation& op : *request.Revision->StashOperations) {
    if (!CarriesContent(op.Op) || !op.WorkspaceFile) continue;
    // A UID that occurs twice is asked for once, under the name seen first.
    if (name_of.try_emplace(op.WUID, *op.WorkspaceFile).second) wuids.push_back(op.WUID);
  }
  // A revision made only of deletes needs no download and no connection, and counts as success.
  if (wuids.empty()) return VorlenResult(ResultCode::Ok);
  const std::optional<std::string> folder =
      services_.engine.GetPathToRemoteStashOnLocalDisk(*request.Revision);
  if (!folder) return VorlenResult(ResultCode::InvalidParameters);

  VorlenClient* client = services_.client();
  std::shared_ptr<RequestPullFilesResult> grant =
      client && client->IsConnectionOpened()
          ? client->RequestPullStashFiles(request.Stash->GUID, request.Revision->GUID, wuids)
          : nullptr;
  // A missing grant means there was no open connection or no answer, and both are reported as
  // ConnectionLost. A grant with a failing code passes on its own result.
  if (!grant || grant->Code != ResultCode::Ok) {
    const VorlenResult refused =
        grant ? static_cast<const VorlenResult&>(*grant) : VorlenResult(ResultCode::ConnectionLost);
    DiagLogExtensions::DiagError(services_.logger,
                                 DiagTextId::Workspace_Log_FailedRequestStashFilesResult,
                                 {refused.ToString()});
    return refused;
  }
  // The names in the order the grant sends them; what it leaves out may not be read.
  std::vector<std::string> names;
  for (uint64_t wuid : grant->UIDsToRetrieve.value_or(std::vector<uint64_t>())) {
    auto it = name_of.find(wuid);
    if (it == name_of.end()) continue;
    // Drops the leading slash, since the names are relative to the download folder: "/src/a.txt"
    // becomes "src/a.txt".
    names.push_back(it->second.substr(1));
    // What remains in the map after the loop is what the server did not grant, and the next loop
    // reports it.
    name_of.erase(it);
  }
  // Walks the list that was sent and not the map, so the warnings come in the order of the
  // request.
  for (uint64_t wuid : wuids) {
    if (auto it = name_of.find(wuid); it != name_of.end()) {
      DiagLogExtensions::DiagWarn(
          services_.logger,
          DiagTextId::
              Workspace_Log_ThePullRequestForTheFileWasIgnoredBecauseOfInsufficientPermissions,
          {it->second});
    }
  }
  if (names.empty()) {
    // Asked for files and got none: that is not a success.
    DiagLogExtensions::DiagInfo(services_.logger, DiagTextId::Workspace_Log_NoFilesToPull, {});
    return VorlenResult(ResultCode::NoFilesToPull);
  }
  // A folder a crashed retrieval left behind is not mixed into this one.
  std::error_code ec;
  fs::remove_all(*folder, ec);
  fs::create_directories(*folder, ec);
  if (ec) return VorlenResult(ResultCode::Failed, ec.message());
  // A result other than Ok makes RetrieveStash remove the folder again, before the workspace has
  // been changed.
  return VorlenResult(
      services_.engine.PullGrantedFiles(*grant, names, *folder, request, BlockPullTexts{}));
}

}  // namespace vscm
