/*
 * Turns the pending operations of a changelist into a stash, and edits, deletes and lists the
 * stashes that result. StashChangeList drives the making: it collects the operations with the size
 * and MD5 of each content file, fills in the stash, and then either copies the files into a local
 * stash folder or submits the stash to the server and pushes the files. BackupFilesToStash takes
 * the same path with a changelist made up for the purpose. Local stashes live in the shared
 * StashLists and are written out by SaveLocalList after a change; remote ones change on the server
 * first, and the cached remote list is refreshed once the server has accepted.
 */
#include "workspace/stashes/workspace_stashes.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_set>

#include "foundation/crypto/md5_digest.h"
#include "foundation/crypto/uid.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/file_utils.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "foundation/values/date_time.h"
#include "foundation/values/guid.h"
#include "workspace/engine/workspace.h"
#include "workspace/history/change_list_digest.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Stash = ::vscm::StashChangeList;

std::shared_ptr<const StashChangeListResult> StashAnswer(ResultCode code,
                                                         std::optional<Stash> stash = {}) {
  return std::make_shared<const StashChangeListResult>(code, std::move(stash));
}

std::shared_ptr<const VorlenResult> Answer(ResultCode code) {
  return std::make_shared<const VorlenResult>(code);
}

// Only these kinds carry content a stash keeps.
bool CarriesContent(const std::optional<std::string>& op) { return op == "add" || op == "edit"; }

}  // namespace

// Guards both ends of a stash copy: the same name is resolved once under the workspace root and
// once under the stash folder, so a name that fails here is neither read nor written.
Result<std::filesystem::path> StashedFilePath(const std::string& folder,
                                              const std::optional<std::string>& name) {
  // Workspace names begin with "/"; the rest must stay below the folder.
  if (!name || !Utils::IsSafeRootedPath(*name)) {
    return Status(ResultCode::InvalidParameters,
                  "The stashed name '" + name.value_or("") + "' may not reach the disk.");
  }
  // The leading "/" is dropped so that the name joins as a relative path: "/src/a.txt" under
  // folder F becomes F/src/a.txt.
  return Utils::JoinPathUnderRoot(folder, std::string_view(*name).substr(1));
}

// --- Stashing --------------------------------------------------------------------------------

WorkspaceStashes::StashResultPtr WorkspaceStashes::StashChangeList(Request& request,
                                                                   RequestStashChangeList& params) {
  if (!params.ChangeList) return StashAnswer(ResultCode::InvalidParameters);
  const WorkspaceCL& cl = *params.ChangeList;
  const std::string user = services_.local_user();
  // A changelist without a user counts as one with an empty user name, so it is refused unless the
  // local user name is empty too.
  if (cl.User.value_or("") != user) return StashAnswer(ResultCode::InvalidParameters);

  std::vector<Stash::Operation> ops;
  std::vector<FileOperationError> errors;
  std::string refusal;
  if (!CollectStashOperations(request, cl, ops, errors, refusal)) {
    return StashAnswer(ResultCode::FileTransferCanceled);
  }
  // One bad file fails the whole stash, and this happens before anything is stored or sent. The
  // message is the first link refusal; it stays empty when the files were merely missing or
  // unknown, and the reported errors then tell the details.
  if (!errors.empty()) {
    services_.engine.ReportFileOperationErrors(errors);
    auto failed = std::make_shared<StashChangeListResult>(ResultCode::Failed);
    failed->Msg = refusal;
    return failed;
  }

  Stash stash;
  // A local stash also needs the server, for its id. Its GUID is always fresh: params.StashGUID
  // serves only to find the earlier stash in StoreLocalStash. For a remote stash the given GUID is
  // the stash's own, and a new one is made only when it is blank.
  if (params.IsLocal) {
    std::shared_ptr<AllocateServerIdResult> id = services_.fetch_server_id();
    if (!id) return StashAnswer(ResultCode::ConnectionLost);
    if (id->Code != ResultCode::Ok) return StashAnswer(id->Code);
    stash.Id = id->Id;
    stash.GUID = Guid::NewGuid().ToString();
  } else {
    stash.GUID = IsBlank(params.StashGUID) ? Guid::NewGuid().ToString() : *params.StashGUID;
  }
  const WorkspaceDesc description = services_.engine.Description();
  stash.Description = params.Description;
  stash.User = user;
  stash.Workspace = services_.engine.Name();
  stash.Timestamp = DateTime::Now().ticks;
  stash.StashBinding = cl.StashBinding;
  stash.StashOperations = std::move(ops);
  stash.RepositoryMap = description.RepositoryMap;
  stash.Owners = params.Owners;
  const int32_t user_id = VorlenStringExtension::VorlenHashCode(user);
  // The user ends up among the owners exactly once, even when the caller left them out or has
  // already named them. Owners are held as hashes of user names, hence the comparison by hash.
  if (std::find(stash.Owners.begin(), stash.Owners.end(), user_id) == stash.Owners.end()) {
    stash.Owners.push_back(user_id);
  }
  stash.Reviewers = params.Viewers;
  stash.IsLocal = params.IsLocal;
  stash.IsChangeListRevision = params.IsChangeListRevision;

  // Either branch returns on failure, so the changelist's description below is rewritten only for
  // a stash that was really stored or accepted.
  if (params.IsLocal) {
    if (const ResultCode stored = StoreLocalStash(request, params, stash);
        stored != ResultCode::Ok) {
      return StashAnswer(stored);
    }
  } else {
    if (const VorlenResult sent =
            SendWorkspaceFileToRemoteStash(request, stash, params.ReplaceExistingStash);
        sent.Code != ResultCode::Ok) {
      return StashAnswer(sent.Code);
    }
    (void)UpdateActiveRemoteStashes();
  }

  if (params.UpdateCLDescription && cl.Id != 0) {
    if (services_.workspace_cls.SetDescription(cl.Id, params.Description)) {
      (void)services_.engine.SaveWorkspaceChangeLists();
      services_.workspace_cls_changed();
    }
  }
  services_.changed();
  // The stash exists by now, so a failed save is logged and the answer remains Ok.
  if (Status saved = services_.engine.Save(); !saved.ok()) services_.logger->Error(saved.message());
  return StashAnswer(ResultCode::Ok, std::move(stash));
}

// Returns false only on cancellation. Problems with single files go into `errors` and the loop
// carries on, so the user sees all of them at once; the caller must therefore check `errors` even
// after true.
bool WorkspaceStashes::CollectStashOperations(Request& request, const WorkspaceCL& cl,
                                              std::vector<Stash::Operation>& ops,
                                              std::vector<FileOperationError>& errors,
                                              std::string& refusal) {
  const std::vector<uint64_t> wuids = cl.GetCopyOfAllFileWUIDs();
  const auto total = static_cast<int64_t>(wuids.size());
  int64_t done = 0;
  for (uint64_t wuid : wuids) {
    if (request.Cancel()) return false;
    const Workspace::FileOpList pending = services_.engine.GetAllFileOpsForWUID(wuid);
    // A file listed in the changelist but without pending operations adds nothing to the stash and
    // is no error.
    if (pending.empty()) continue;
    const WorkspaceFile* file = services_.index.GetWorkspaceFileByWUID(wuid);
    if (file == nullptr) {
      errors.emplace_back("Invalid WUID", ResultCode::InvalidParameters);
      continue;
    }
    const std::string name = file->Name();
    const RepositoryLink* link = services_.engine.GetRepositoryLinkForWorkspacePath(name);
    bool turned = false;
    for (const Workspace::FileOpPtr& op : pending) {
      // Operations on the same file from other workspaces are passed over; a file with no others
      // is left out of the stash and of the `done` count.
      if (!services_.engine.IsFileOpFromLocalWorkspace(*op)) continue;
      Stash::Operation stashed;
      // The link that covers the path decides repository, branch and link UID; the operation's own
      // values are used only when no link covers it.
      stashed.Repository = link ? link->Repository() : op->Repo.value_or("");
      stashed.Branch = link ? link->Branch() : op->B.value_or("");
      stashed.File = file->RepositoryFileName();
      stashed.RUID = file->RUID();
      stashed.WorkspaceFile = name;
      stashed.WUID = wuid;
      stashed.RepositoryLinkUID = link ? link->UID() : op->RL;
      stashed.Op = op->Op;
      stashed.R = services_.index.GetCurrentFileRevisionNumberByWUID(wuid);
      // Other kinds, such as "delete", are stashed without size or MD5 and without a look at the
      // disk, since their file may rightly be gone.
      if (CarriesContent(op->Op)) {
        // A copy that is a link, or lies below one, is not the file: what it names stays out.
        if (const std::string link = Utils::LinkRefusal(services_.root_path, name);
            !link.empty()) {
          // `refusal` keeps the first reason only, for the answer's message; the log receives each
          // of them.
          if (refusal.empty()) refusal = "Cannot stash '" + name + "': " + link;
          services_.logger->Error("Cannot stash '" + name + "': " + link);
          errors.emplace_back(*stashed.File, ResultCode::InvalidFileOperation);
          continue;
        }
        const fs::path path = fs::path(services_.root_path + name);
        std::error_code ec;
        // Both must hold: the index has the file marked as present, and the disk has a regular
        // file at the path. A directory of that name does not count.
        const bool present =
            file->Has(WorkspaceFileFlag::PresentOnWorkspace) && fs::is_regular_file(path, ec);
        if (!present) {
          errors.emplace_back(*stashed.File, ResultCode::FileDoesNotExist);
          DiagLogExtensions::DiagError(
              services_.logger,
              DiagTextId::Workspace_Log_FileOperationsOnFileIsInvalidBecauseTheFileIsMissing,
              {op->Op.value_or(""), *stashed.File});
          continue;
        }
        stashed.FS = static_cast<int64_t>(fs::file_size(path, ec));
        stashed.MD5 = Utils::CalculateMD5(path);
      }
      // `done` is the number of files finished before this one, so the first of three files
      // reports 0 of 3.
      request.OverrideStatusMessage(
          true, Text::Get(UserTextId::Workspace_Status_PreparingStashFiles),
          Text::Get(UserTextId::Workspace_Status_ProgressCountTotal, {done, total}) + " " + name);
      ops.push_back(std::move(stashed));
      turned = true;
    }
    if (turned) ++done;
  }
  return true;
}

// The new contents are copied before the old stash is looked up, so a failed copy removes only the
// new folder and leaves the earlier stash and its list entry as they were.
ResultCode WorkspaceStashes::StoreLocalStash(Request& request, const RequestStashChangeList& params,
                                             Stash& stash) {
  if (!CopyWorkspaceFilesToLocalStash(request, stash)) {
    DeleteLocalStashFiles(stash, /*with_previous_revisions=*/false);
    return ResultCode::Failed;
  }
  // A stash made again under its GUID becomes the head; the old head joins its revisions,
  // unless the caller asked for it to be replaced.
  std::optional<Stash> old;
  if (params.StashGUID) {
    const StashLists::Map local = services_.lists.Local();
    if (const Stash* found = local.Find(*params.StashGUID)) old = *found;
  }
  if (old && params.ReplaceExistingStash) {
    DeleteLocalStashFiles(*old, /*with_previous_revisions=*/true);
  } else if (old) {
    // The revisions stay one flat list, oldest first: an old head H with revisions [A, B] gives
    // the new stash [A, B, H]. H's own list is taken out and reset before H is appended, otherwise
    // A and B would be nested inside H as well.
    Stash::Revisions earlier = old->PreviousRevisions.value_or(Stash::Revisions());
    // Read before `*old` is moved away, because the erase below still needs it.
    const std::string old_guid = old->GUID.value_or("");
    old->PreviousRevisions.reset();
    earlier.push_back(std::move(*old));
    stash.PreviousRevisions = std::move(earlier);
    // Only the list entry goes. The old head's folder is kept, as it now holds the contents of an
    // earlier revision.
    services_.lists.UpdateLocal([&](StashLists::Map& map) { map.erase(old_guid); });
  }
  services_.lists.UpdateLocal(
      [&](StashLists::Map& map) { map.insert_or_assign(*stash.GUID, stash); });
  SaveLocalList();
  return ResultCode::Ok;
}

bool WorkspaceStashes::CopyWorkspaceFilesToLocalStash(Request& request, const Stash& stash) {
  const std::vector<Stash::Operation>& ops = *stash.StashOperations;
  const auto count = static_cast<int64_t>(ops.size());
  std::optional<std::string> folder;
  for (size_t n = 0; n < ops.size(); ++n) {
    const Stash::Operation& op = ops[n];
    if (!CarriesContent(op.Op)) continue;
    // Asked for only at the first operation with content, so a stash made up of deletes needs no
    // folder and creates none.
    if (!folder) folder = services_.engine.GetPathToLocalStash(stash);
    const std::string name = op.WorkspaceFile.value_or("");
    request.OverrideStatusMessage(true, Text::Get(UserTextId::Workspace_Status_StashingFiles),
                                  Text::Get(UserTextId::Workspace_Status_ProgressCountTotal,
                                            {static_cast<int64_t>(n), count}) +
                                      " " + name);
    Result<fs::path> source = StashedFilePath(services_.root_path, op.WorkspaceFile);
    Result<fs::path> target =
        folder ? StashedFilePath(*folder, op.WorkspaceFile) : Result<fs::path>(source.status());
    if (!source.ok() || !target.ok()) {
      services_.logger->Error(!source.ok() ? source.status().message() : target.status().message());
      return false;
    }
    std::error_code ec;
    // Checked again because the file may have disappeared since CollectStashOperations looked at
    // it. False ends the copy at once; StoreLocalStash then clears away what was already copied.
    if (!fs::is_regular_file(*source, ec)) {
      DiagLogExtensions::DiagError(services_.logger,
                                   DiagTextId::Workspace_Log_FailedToStashFileBecauseItDoesNotExist,
                                   {source->string()});
      return false;
    }
    fs::create_directories(target->parent_path(), ec);
    // Overwriting lets a file with two content operations in one stash be copied twice without an
    // error.
    if (!ec) fs::copy_file(*source, *target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      services_.logger->Error("Failed to create directory " + target->parent_path().string() +
                              ". Exception: " + ec.message());
      return false;
    }
  }
  return true;
}

// Works in two steps: the server first takes the stash's description and grants a transfer
// contract, then the file contents are pushed under that contract.
VorlenResult WorkspaceStashes::SendWorkspaceFileToRemoteStash(Request& request, Stash& stash,
                                                              bool replace) {
  request.OverrideStatusMessage(
      true, Text::Get(UserTextId::Workspace_Status_SubmittingStashToServer), "");
  VorlenClient* client = services_.client();
  if (client == nullptr || !client->IsConnectionOpened()) {
    return VorlenResult(ResultCode::ConnectionLost);
  }
  std::shared_ptr<SubmitFileOpsResult> submitted = client->SubmitStash(stash, replace);
  if (!submitted) return VorlenResult(ResultCode::ConnectionLost);
  // An Ok answer without a contract means there is nothing to push, and it is returned as success.
  if (submitted->Code != ResultCode::Ok || !submitted->FTContract) {
    return VorlenResult(submitted->Code);
  }
  // The push reads only the stash's own added and edited files, from the workspace root.
  std::unordered_set<uint64_t> uploadable;
  // The allowed files are keyed by the UID generated from the workspace name, not by the
  // operation's WUID.
  for (const Stash::Operation& op : *stash.StashOperations) {
    if (CarriesContent(op.Op) && op.WorkspaceFile) {
      uploadable.insert(Utils::GenerateUID(*op.WorkspaceFile));
    }
  }
  return VorlenResult(services_.engine.ExecuteFTContract(nullptr, *submitted->FTContract, request,
                                                         std::nullopt, uploadable));
}

// --- Editing, deleting, the remote cache ------------------------------------------------------

WorkspaceStashes::ResultPtr WorkspaceStashes::EditStashChangeList(
    RequestEditStashChangeList& request) {
  const std::string guid = request.StashGUID.value_or("");
  // This is a copy. It serves to tell a local stash from a remote one; a local edit is made on the
  // live entry inside UpdateLocal.
  std::optional<Stash> stash = services_.engine.GetStashItemByGuid(guid);
  if (!stash) {
    DiagLogExtensions::DiagWarn(
        services_.logger, DiagTextId::Workspace_Log_FailedToFindStashChangeListWithGUID, {guid});
    return Answer(ResultCode::InvalidParameters);
  }
  if (!stash->IsLocal) {
    VorlenClient* client = services_.client();
    if (client == nullptr || !client->IsConnectionOpened()) {
      return Answer(ResultCode::ConnectionLost);
    }
    VorlenClient::AnyResult answer =
        client->EditStash(guid, request.Description, request.Owners, request.Viewers);
    if (!answer) return Answer(ResultCode::ConnectionLost);
    // The cached remote list is refreshed only after the server has accepted the edit. A refusal
    // goes back to the caller unchanged.
    if (answer->Code == ResultCode::Ok) {
      (void)UpdateActiveRemoteStashes();
      services_.changed();
    }
    return answer;
  }
  services_.lists.UpdateLocal([&](StashLists::Map& map) {
    if (Stash* live = map.Find(guid)) {
      live->Description = request.Description;
      live->Owners = request.Owners;
      live->Reviewers = request.Viewers;
      live->Timestamp = DateTime::Now().ticks;
    }
  });
  SaveLocalList();
  services_.changed();
  return Answer(ResultCode::Ok);
}

WorkspaceStashes::ResultPtr WorkspaceStashes::DeleteStash(RequestDeleteStash& request) {
  const std::string guid = request.StashGUID.value_or("");
  std::optional<Stash> stash = services_.engine.GetStashItemByGuid(guid);
  if (!stash) return Answer(ResultCode::InvalidParameters);
  if (stash->IsLocal) {
    // False when the folder of the head or of any earlier revision could not be removed, which the
    // answer reports as Failed.
    const bool deleted = DeleteLocalStashFiles(*stash, /*with_previous_revisions=*/true);
    SaveLocalList();
    services_.changed();
    // A folder that stays keeps its stash listed, so that nothing of it is left unaccounted.
    return Answer(deleted ? ResultCode::Ok : ResultCode::Failed);
  }
  VorlenClient* client = services_.client();
  VorlenClient::AnyResult answer;
  if (client != nullptr && client->IsConnectionOpened()) answer = client->DeleteStash(guid);
  // Covers both a closed connection and a call that brought no answer.
  if (!answer) answer = std::make_shared<VorlenResult>(ResultCode::ConnectionLost);
  if (answer->Code == ResultCode::Ok) {
    (void)UpdateActiveRemoteStashes();
    // The cached attachments go only once the server has deleted the stash; after a refusal they
    // stay usable.
    services_.engine.DeleteLocalStashAttachmentCache(&*stash, /*with_previous_revisions=*/true);
  }
  services_.changed();
  return answer;
}

bool WorkspaceStashes::DeleteLocalStashFiles(const Stash& stash, bool with_previous_revisions) {
  bool deleted = true;
  if (with_previous_revisions && stash.PreviousRevisions) {
    for (const Stash& revision : *stash.PreviousRevisions) {
      // The call stands before `&& deleted` on purpose: the other way round, the first failure
      // would short-circuit the rest and leave later revisions' folders untouched.
      deleted = DeleteLocalStashFiles(revision, false) && deleted;
    }
  }
  const std::optional<std::string> folder = services_.engine.GetPathToLocalStash(stash);
  std::error_code ec;
  // A folder that cannot be named or does not exist is logged but still counts as deleted, so a
  // stash without content files can be removed from the list. Only a failing remove_all sets
  // `deleted` to false.
  if (!folder) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else if (!fs::exists(*folder, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else if (fs::remove_all(*folder, ec); ec) {
    deleted = false;
  }
  if (ec) {
    DiagLogExtensions::DiagError(
        services_.logger, DiagTextId::Workspace_Log_FailedToDeleteStashItemDirectoryAtException,
        {folder.value_or(stash.GUID.value_or("")), ec.message()});
  }
  if (!deleted) return false;
  if (stash.GUID) {
    // `stash` is read again after this erase, so it should not refer to the list entry itself; the
    // callers here pass copies of their own.
    services_.lists.UpdateLocal([&](StashLists::Map& map) { map.erase(*stash.GUID); });
  }
  services_.engine.DeleteLocalStashAttachmentCache(&stash, /*with_previous_revisions=*/false);
  return true;
}

VorlenResult WorkspaceStashes::UpdateActiveRemoteStashes() {
  return services_.update_remote_stashes();
}

// Returns true when the list was loaded again, so that the caller knows entries it read earlier
// may be out of date.
bool WorkspaceStashes::ReloadLocalListIfChangedOnDisk() {
  if (!services_.lists.LocalChangedOnDisk()) return false;
  services_.lists.LoadLocal(services_.parameters.LoadStashLists, services_.logger);
  return true;
}

// A failed write is logged and not returned: the change stays in memory, and callers carry on.
void WorkspaceStashes::SaveLocalList() {
  if (Status s = services_.lists.SaveLocal(services_.parameters.SaveMetadata); !s.ok()) {
    services_.logger->Error(s.message());
  }
}

// --- Backups ------------------------------------------------------------------------------------

WorkspaceStashes::StashResultPtr WorkspaceStashes::BackupFilesToStash(
    Request& request, const std::vector<uint64_t>& wuids, const std::string& description) {
  // This id is for the temporary changelist; StashChangeList fetches another one for the stash
  // itself.
  const uint64_t id = services_.engine.FindNewChangeListId();
  if (id == 0) return StashAnswer(ResultCode::ConnectionLost);
  // A changelist of its own that the workspace never lists, so that the backup is bound to
  // none of the user's changelists.
  WorkspaceCL cl;
  cl.Id = id;
  cl.User = services_.local_user();
  cl.Description = description;
  cl.Timestamp = DateTime::UtcNow().ticks;
  cl.Date = DateTime::Now().ToInvariantString();
  // Files without pending operations of this workspace may be passed in; CollectStashOperations
  // skips them.
  for (uint64_t wuid : wuids) cl.AddFile(wuid);
  RequestStashChangeList stash;
  // A fresh GUID matches no listed stash, so the backup neither replaces an earlier one nor takes
  // it over as a revision.
  stash.StashGUID = Guid::NewGuid().ToString();
  stash.ChangeList = std::move(cl);
  stash.Description = description;
  stash.IsLocal = true;
  // The temporary changelist has a nonzero id but is not in the store, so there is no description
  // to update.
  stash.UpdateCLDescription = false;
  return StashChangeList(request, stash);
}

}  // namespace vscm
