/*
 * Undoes the workspace's own pending operations on a selection of files, first on the server, then
 * on disk and in the workspace's model. The selection is split by repository link, and each link
 * takes the same path: gather the operations, send them as reverts, undo locally the ones the
 * server names as removed, then finish what is left over. Files are moved back at once, while
 * deletes, folder cleaning, fetches and final reconciles are queued in a LinkRevert until the
 * whole answer has been walked, since the two halves of a move see each other's result. The counts
 * run across the links and feed the closing log line.
 */
#include "workspace/revert/file_revert.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "foundation/files/file_utils.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/text/text.h"
#include "workspace/engine/workspace.h"
#include "workspace/history/change_list_digest.h"
#include "workspace/marking/file_marking.h"
#include "workspace/move/file_move.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Flag = WorkspaceFileFlag;
using ResultPtr = FileRevert::ResultPtr;

bool IsVerb(const FileOperation& op, std::string_view verb) { return op.Op && *op.Op == verb; }

void ShowStatus(Request& request, UserTextId text, std::string more = "") {
  request.OverrideStatusMessage(true, Text::Get(text), std::move(more));
}

std::string CountOf(int64_t done, int64_t total) {
  return Text::Get(UserTextId::Workspace_Status_ProgressCountTotal, {done, total});
}

// A path that cannot be examined counts as absent, and a symbolic link counts as what it points
// to.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

// Moves a file back to where it was before a move; the failure's text, empty on success.
std::string MoveBack(const std::string& from, const std::string& to) {
  std::error_code ec;
  // The old folder may have gone since the move, and a rename does not create it; a folder that
  // still exists is no error here.
  fs::create_directories(fs::path(to).parent_path(), ec);
  if (ec) return ec.message();
  Status moved = Utils::RenameNoReplace(from, to);
  return moved.ok() ? std::string() : moved.message();
}

// WUID 0 stands for a file the model does not know, so it matches nothing, even if a list holds a
// 0.
bool Contains(const WUIDList& list, uint64_t wuid) {
  return wuid != 0 && std::find(list.begin(), list.end(), wuid) != list.end();
}

// The revision the request forces the file to; none when it forces none, or one above the
// file's head.
std::optional<uint32_t> ForcedRevisionOf(const RequestRevert& request, const WorkspaceFile* file) {
  if (file == nullptr || !Contains(request.ForceRevisionWUIDs, file->WUID())) return std::nullopt;
  const auto it = request.ForcedRevisions.find(file->WUID());
  // The file's operation count is its head revision: with 3 operations, 3 is accepted and 4 gives
  // none. A file listed without an entry in the map is not forced either.
  if (it == request.ForcedRevisions.end() || it->second > file->OperationCount()) {
    return std::nullopt;
  }
  return it->second;
}

// Revision 0 has no content, and neither has a revision the history deleted the file in.
bool DeletesFile(const WorkspaceFile& file, uint32_t revision) {
  if (revision == 0) return true;
  // Revisions count from 1 and the history from 0, so revision 3 reads entry 2. An entry that is
  // not found counts as having content.
  const ChangeList::Operation* op = file.GetOperationAtRevision(revision - 1);
  return op != nullptr && op->Op && op->Op.view() == "delete";
}

}  // namespace

// The logger is used without a null test, so it must be valid for as long as reverts run.
FileRevert::FileRevert(Workspace& workspace, const LogManager::AotLog* logger)
    : workspace_(workspace), logger_(logger) {}

ResultPtr FileRevert::Revert(RequestRevert& request) {
  const auto groups = workspace_.Selection().GetSelectedFilesPerRepositoryLink(
      request.Directories, request.Files, &request);
  auto done = std::make_shared<FileOpResult>();
  if (groups.empty()) return done;
  // A first estimate, 8 for two links; RevertLink replaces it with a total of its own.
  request.Progress.Total = static_cast<float>(groups.size() * 4);
  Counts counts;
  for (const auto& [uid, group] : groups) {
    ShowStatus(request, UserTextId::Workspace_Status_GatheringOperationsToRevert);
    std::vector<FileOperation> reverts =
        GatherReverts(*group.Link, group.Files, request.UnchangedOnly);
    if (reverts.empty()) {
      DiagLogExtensions::DiagInfo(logger_, DiagTextId::Workspace_Log_NoFilesToRevert, {});
      continue;
    }
    // Null means the link went through. A failure ends the whole request: links handled before it
    // stay reverted, later ones are not started, and the closing log line is not written.
    if (ResultPtr failed = RevertLink(*group.Link, std::move(reverts), request, counts)) {
      return failed;
    }
  }
  DiagLogExtensions::DiagInfo(
      logger_,
      DiagTextId::
          Workspace_Log_OperationSuccessfulFileOperationSRevertedFileSUnchangedFileSRetrievedF,
      {counts.reverted, counts.unchanged, counts.retrieved});
  return done;
}

// Builds one revert per own operation of each file, then adds the other halves of moves. With
// a.txt moved to b.txt and only a.txt selected, its delete names b.txt through MD, so both files
// are reverted; undoing one half alone would leave the move split.
std::vector<FileOperation> FileRevert::GatherReverts(RepositoryLink& link,
                                                     const WorkspaceFileMap& files,
                                                     bool unchanged_only) {
  const std::string workspace = workspace_.Name();
  const auto revert_of = [&](const WorkspaceFile& file) {
    return FileMarking::MakeOperation(
        link, workspace, file, "revert",
        workspace_.Index().GetCurrentFileRevisionNumberByWUID(file.WUID()));
  };
  std::vector<FileOperation> reverts;
  std::vector<FileOperation> partners;
  for (const auto& [wuid, file] : files) {
    Workspace::FileOpList own;
    for (const Workspace::FileOpPtr& op : workspace_.GetAllFileOpsForWUID(wuid)) {
      // Operations on the same file from other workspaces are left out; a file with none of its
      // own is skipped.
      if (workspace_.IsFileOpFromLocalWorkspace(*op)) own.push_back(op);
    }
    if (own.empty()) continue;
    if (unchanged_only) {
      bool plain_edits = true;
      // One operation that is not an edit, or an edit that carries a rename, rules the whole file
      // out.
      for (const Workspace::FileOpPtr& op : own) plain_edits &= IsVerb(*op, "edit") && !op->MD;
      if (!plain_edits) continue;
      // The flags tested next are only as fresh as the last look at the disk, so the file is
      // reconciled first. A missing file does not count as unchanged.
      workspace_.ReconcileQuietly(*file);
      if (!file->Has(Flag::PresentOnWorkspace) || file->Has(Flag::Modified)) continue;
    }
    for (const Workspace::FileOpPtr& op : own) {
      reverts.push_back(revert_of(*file));
      // The other half of a move goes with it.
      std::optional<uint64_t> partner;
      if (IsVerb(*op, "add") && op->MS) partner = op->MS->UID;
      if (IsVerb(*op, "delete") && op->MD) partner = op->MD->UID;
      if (!partner) continue;
      if (const WorkspaceFile* other = link.GetWorkspaceFileByRUID(*partner)) {
        partners.push_back(revert_of(*other));
      }
    }
  }
  // Done after the loop because a partner may itself be selected and come later in the map. Each
  // one added is seen by the next check, so no partner goes in twice.
  for (FileOperation& partner : partners) {
    const bool listed = std::any_of(reverts.begin(), reverts.end(),
                                    [&](const FileOperation& op) { return op.F == partner.F; });
    if (!listed) reverts.push_back(std::move(partner));
  }
  return reverts;
}

// What the undo of one link's removed operations leaves to do once each is undone: the copies
// to delete, the folders to clean, the files to fetch again, the revisions to force and the
// files to reconcile.
struct FileRevert::LinkRevert {
  explicit LinkRevert(std::string root) : link_root(std::move(root)) {}

  // The set keeps a file from being queued twice while the vector keeps the order of first
  // queueing.
  void ReconcileLater(uint64_t wuid) {
    if (queued.insert(wuid).second) to_reconcile.push_back(wuid);
  }
  // The revision passed as have is the one fetched: the forced one if there is one, else the one
  // the index holds.
  void PullAgain(const FileOperation& op, uint32_t have) {
    pulls.push_back({op.F.value_or(""), op.RUID, have});
  }

  const std::string link_root;
  std::set<std::string> folders_to_clean;
  std::vector<uint64_t> to_reconcile;  // WUIDs: a file may leave the model on the way
  std::set<uint64_t> queued;
  std::vector<RequestPullFilesRequest::File> pulls;
  std::vector<std::string> to_delete;
  std::vector<std::pair<uint64_t, uint32_t>> forced_files;  // WUID, the revision it goes to
};

// Returns null on success, also when the server removed nothing, and otherwise the refusal or the
// fetch failure. Nothing local is touched before the server has accepted the reverts.
ResultPtr FileRevert::RevertLink(RepositoryLink& link, std::vector<FileOperation> reverts,
                                 RequestRevert& request, Counts& counts) {
  // Taken before the list is moved into SendFileOps, as the progress totals still need it
  // afterwards.
  const int64_t sent = static_cast<int64_t>(reverts.size());
  DiagLogExtensions::DiagInfo(logger_, DiagTextId::Workspace_Log_RevertingFiles, {sent});
  request.Progress.Current = 0;
  request.Progress.Total = static_cast<float>(sent * 3);
  ShowStatus(request, UserTextId::Workspace_Status_SendingOperationsToTheServer);
  std::shared_ptr<FileOpResult> answer = workspace_.SendFileOps(link, std::move(reverts));
  if (answer->Code != ResultCode::Ok) {
    (void)FileMarking::LogRefusal(logger_, *answer);
    return answer;
  }
  // The server's answer, not the list sent, decides what is undone locally.
  const std::vector<uint64_t> ids = answer->FileOpIDsToRemove.value_or(std::vector<uint64_t>());
  if (ids.empty()) return nullptr;

  LinkRevert work(workspace_.Index().RootPath() + link.WorkspacePath());
  int64_t reverted = 0;
  for (uint64_t id : ids) {
    const Workspace::FileOpPtr known = workspace_.GetFileOpById(id);
    // An id the workspace does not know is passed over and not counted, so with 3 ids and one
    // unknown the status ends at 2 of 3.
    if (!known) continue;
    // A copy, so that the names and move halves can still be read once the operation is taken out
    // of the workspace.
    const FileOperation op = *known;
    UndoRemovedOperation(link, op, request, CountOf(++reverted, static_cast<int64_t>(ids.size())),
                         work, counts);
  }
  DeleteRevertedCopies(work.to_delete, request);
  // After the deletes, so that a moved copy deleted at its destination takes its folders too.
  FileMove::RemoveQueuedDirectoriesIfEmpty(work.folders_to_clean);
  ResultPtr pull_failure = PullRevertedFiles(link, work.pulls, sent, request, counts);
  // Runs after a failed fetch too: the operations are already gone, so the revisions and
  // changelists still have to be brought up to date and saved.
  SettleRevertedFiles(work, request);
  return pull_failure;
}

std::optional<std::string> FileRevert::DiskPath(const LinkRevert& work,
                                                const std::optional<std::string>& name) const {
  // A name from the stored operations is joined to the root only when it stays below it.
  if (!name || !Utils::IsSafeRootedPath(*name)) {
    logger_->Warn("Ignoring the unsafe file name '" + name.value_or("") + "'.");
    return std::nullopt;
  }
  return work.link_root + *name;
}

void FileRevert::UndoRemovedOperation(RepositoryLink& link, const FileOperation& op,
                                      RequestRevert& request, const std::string& progress,
                                      LinkRevert& work, Counts& counts) {
  // Only the folders the moved file leaves are cleaned, never above its link's folder.
  if (IsVerb(op, "add") && op.MS) {
    if (auto path = DiskPath(work, op.F)) {
      FileMove::QueueMoveDirectoryCleanup(work.folders_to_clean, *path, work.link_root);
    }
  }
  // Both halves of a move queue the folder of its destination, the add through its own name and
  // the delete through MD, so either half is enough.
  if (IsVerb(op, "delete") && op.MD) {
    if (auto path = DiskPath(work, op.MD->File)) {
      FileMove::QueueMoveDirectoryCleanup(work.folders_to_clean, *path, work.link_root);
    }
  }
  // The file, its WUID and its revision are looked up before the operation is removed, since the
  // file may leave the model with it.
  WorkspaceFile* file = link.GetWorkspaceFileByRUID(op.RUID);
  const uint64_t wuid = file ? file->WUID() : 0;
  const std::optional<uint32_t> forced = ForcedRevisionOf(request, file);
  // With revision 5 in the index and 3 forced this is 3; with nothing forced it is 5; for an
  // unknown file it is 0.
  const uint32_t have = forced ? *forced
                        : file ? workspace_.Index().GetCurrentFileRevisionNumberByWUID(file->WUID())
                               : 0;
  const bool keep_content = Contains(request.KeepLocalContentWUIDs, wuid);
  (void)workspace_.RemoveFileOp(link, op);
  ++counts.reverted;
  request.Progress.Current = request.Progress.Current + 1;
  ShowStatus(request, UserTextId::Workspace_Status_RemovingOperations, progress);
  // Without a file in the model the operation is still removed and counted, but nothing on disk is
  // put back.
  if (file == nullptr) return;
  const std::optional<std::string> at = DiskPath(work, op.F);
  if (!at) return;
  // A half of a move is left to PutBack, since the move itself has to be undone on disk first.
  if (forced && !op.MS && !op.MD) {
    // The file goes to the revision asked for, whatever it had: fetched, or removed when
    // that revision deletes it; a kept copy stays as it is.
    if (!keep_content) {
      if (DeletesFile(*file, *forced)) {
        if (IsFile(*at)) work.to_delete.push_back(*at);
      } else {
        work.PullAgain(op, have);
      }
    }
    // Recorded for a kept copy as well, so its content is then held against the forced revision.
    work.forced_files.emplace_back(wuid, *forced);
    work.ReconcileLater(wuid);
    return;
  }
  PutBack(link, op, wuid, *at, have, work, counts);
}

// Undoes one operation on disk according to its verb; a verb not listed here changes nothing. The
// caller has already turned op.F into the path at, so op.F is set.
void FileRevert::PutBack(RepositoryLink& link, const FileOperation& op, uint64_t wuid,
                         const std::string& at, uint32_t have, LinkRevert& work, Counts& counts) {
  if (IsVerb(op, "edit")) {
    // Looked up again because removing the operation may have taken the file out of the model.
    WorkspaceFile* file = link.GetWorkspaceFileByRUID(op.RUID);
    // An edit with MD is a change of letter case: the file on disk still bears the name in MD and
    // gets the one in op.F back. A failure is only logged.
    if (op.MD && file != nullptr) {
      if (auto renamed = DiskPath(work, op.MD->File)) {
        Status back = Utils::AttemptRenameFileCasing(*renamed, fs::path(*op.F).filename().string());
        if (!back.ok()) {
          DiagLogExtensions::DiagError(logger_,
                                       DiagTextId::Workspace_Log_FailedToRenameFileException,
                                       {op.F.value_or(""), back.message()});
        }
      }
      file->RenameTo(op.F);
    }
    work.ReconcileLater(wuid);
    if (file != nullptr) {
      workspace_.ReconcileQuietly(*file);
      // Only a file whose content differs is fetched; one that was opened but not changed counts
      // as unchanged.
      if (file->Has(Flag::Modified)) {
        work.PullAgain(op, have);
      } else {
        ++counts.unchanged;
      }
    }
  } else if (IsVerb(op, "delete") && op.MD) {
    const std::optional<std::string> moved_to = DiskPath(work, op.MD->File);
    // Whichever half of a move comes first brings the file back. For a.txt moved to b.txt, if the
    // add was undone first, a.txt is already there and this half has nothing to move.
    if (!IsFile(at) && moved_to && IsFile(*moved_to)) {
      const std::string failure = MoveBack(*moved_to, at);
      if (!failure.empty()) {
        DiagLogExtensions::DiagError(logger_,
                                     DiagTextId::Workspace_Log_FailedToMoveFileBackToException,
                                     {op.MD->File.value_or(""), op.F.value_or(""), failure});
      }
    }
    // Also when the other half already brought it back: only a missing file is fetched.
    if (!IsFile(at)) work.PullAgain(op, have);
    work.ReconcileLater(wuid);
  } else if (IsVerb(op, "delete")) {
    work.PullAgain(op, have);
    work.ReconcileLater(wuid);
  } else if (IsVerb(op, "add") && op.MS) {
    const std::optional<std::string> origin = DiskPath(work, op.MS->File);
    // The reverse order: the delete has already restored the origin, so the destination is queued
    // for deletion, where a path that is gone by then is skipped.
    if (origin && IsFile(*origin)) {
      work.to_delete.push_back(at);
    } else if (origin) {
      const std::string failure = MoveBack(at, *origin);
      if (!failure.empty()) {
        DiagLogExtensions::DiagError(logger_,
                                     DiagTextId::Workspace_Log_FailedToMoveFileBackToException,
                                     {op.F.value_or(""), op.MS->File.value_or(""), failure});
      }
    }
    work.ReconcileLater(wuid);
  } else if (IsVerb(op, "add")) {
    work.ReconcileLater(wuid);  // the copy stays, as an extra file
  }
}

void FileRevert::DeleteRevertedCopies(const std::vector<std::string>& to_delete,
                                      RequestRevert& request) {
  int64_t deleted = 0;
  for (const std::string& path : to_delete) {
    // Below the root and never through a link: a link there is removed itself at most.
    const std::string& root = workspace_.Index().RootPath();
    if (IsFile(path)) {
      // RemoveNoFollow takes the path relative to the root: with root /ws, /ws/game/a.txt becomes
      // /game/a.txt. The cut holds because the queued paths all start with the root.
      if (const Status removed =
              Utils::RemoveNoFollow(root, std::string_view(path).substr(root.size()));
          !removed.ok()) {
        DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_FailedToDeleteFileException,
                                     {path, removed.message()});
      }
    }
    ShowStatus(request, UserTextId::Workspace_Status_RemovingFiles,
               CountOf(++deleted, static_cast<int64_t>(to_delete.size())));
  }
}

ResultPtr FileRevert::PullRevertedFiles(RepositoryLink& link,
                                        std::vector<RequestPullFilesRequest::File>& pulls,
                                        int64_t sent, RequestRevert& request, Counts& counts) {
  if (pulls.empty()) return nullptr;
  // Counts two steps for each fetch on top of the operations: with 5 sent and 2 to fetch the total
  // goes from 15 to 9.
  request.Progress.Total = static_cast<float>(sent + 2 * static_cast<int64_t>(pulls.size()));
  const size_t asked = pulls.size();
  ResultPtr pulled = workspace_.PullFiles(link, pulls, request, false, std::nullopt);
  // The list is handed over by reference, so its length is compared with the one noted before: a
  // changed length is a failure even under an Ok code. The retrieved count grows only when
  // everything came through.
  if ((pulled == nullptr || pulled->Code == ResultCode::Ok) && pulls.size() == asked) {
    counts.retrieved += static_cast<int64_t>(asked);
    return nullptr;
  }
  // The operations are gone on the server; what could not be fetched is reported.
  return std::make_shared<const VorlenResult>(
      pulled && pulled->Code != ResultCode::Ok ? pulled->Code : ResultCode::Failed,
      "The reverted files could not all be fetched again from the file server.");
}

void FileRevert::SettleRevertedFiles(const LinkRevert& work, RequestRevert& request) {
  // The forced revisions go into the index before it is saved below. Files are found by WUID
  // again, and one that has left the model is skipped.
  for (const auto& [wuid, revision] : work.forced_files) {
    if (WorkspaceFile* file = workspace_.Index().GetWorkspaceFileByWUID(wuid)) {
      (void)workspace_.Index().SetCurrentFileRevisionNumberByWorkspaceFile(*file, revision);
    }
  }
  int64_t reconciled = 0;
  for (uint64_t wuid : work.to_reconcile) {
    if (WorkspaceFile* file = workspace_.Index().GetWorkspaceFileByWUID(wuid)) {
      workspace_.ReconcileQuietly(*file);
    }
    ShowStatus(request, UserTextId::Workspace_Status_ReconcilingFiles,
               CountOf(++reconciled, static_cast<int64_t>(work.to_reconcile.size())));
  }
  ShowStatus(request, UserTextId::Workspace_Status_SavingFileRevisions);
  if (workspace_.Parameters().SaveFileRevisions) {
    // A failed save is logged and does not change the result of the revert.
    Status saved = workspace_.Revisions().Save();
    if (!saved.ok()) logger_->Error(saved.message());
  }
  ShowStatus(request, UserTextId::Workspace_Status_SavingWorkspaceChangeLists);
  (void)workspace_.SaveWorkspaceChangeLists();
}

ResultPtr Workspace::Revert(RequestRevert& request) { return revert_->Revert(request); }

}  // namespace vscm
