/*
 * Plans a move of workspace files, has the server accept it, and only then changes the disk and
 * the local operation records. Move drives the steps in a fixed order: check the names, resolve
 * the changelist, group the selection by link, build the pairs, check the plan, send, apply. The
 * checks share one convention: a null result means go on, anything else is the answer that ends
 * the move. MovePlan carries the pairs from planning to sending, while the apply step works on the
 * operations in the server's answer. The directory helpers are static and touch nothing but the
 * disk.
 */
#include "workspace/move/file_move.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/text/text.h"
#include "foundation/text/unicode_text.h"
#include "workspace/engine/workspace.h"
#include "workspace/history/change_list_digest.h"
#include "workspace/marking/file_marking.h"
#include "workspace/move/internal/move_answer.h"

namespace vscm {
namespace {

using namespace move_internal;  // NOLINT: the short names the move and the rename share

void Advance(Request& request) { request.Progress.Current = request.Progress.Current + 1; }

// Fills one half of a pair's cross reference: the delete gets it as MD (where the file goes), the
// add as MS (where it came from).
ChangeList::MoveInformation MoveInfo(const RepositoryLink& link, std::string file, uint64_t uid,
                                     uint32_t revision) {
  ChangeList::MoveInformation info;
  info.Branch = link.Branch();
  info.File = std::move(file);
  info.UID = uid;
  info.Revision = revision;
  return info;
}

// `path` is `prefix` or lies below it, whole segments compared without regard to letter case
// (two spellings are one file).
bool IsSameOrBelow(std::string_view prefix, std::string_view path) {
  return RepositoryLink::IsPathPrefix(Utils::ToLowerInvariant(prefix),
                                      Utils::ToLowerInvariant(path));
}

}  // namespace

// The pairs being built and whether a file refused to be moved.
struct FileMove::MovePlan {
  // Both references are borrowed, so a plan must not outlive the Move call that builds it.
  const RepositoryLink& link;
  const std::string& workspace_name;
  // The moved file or folder and its destination, as the link's repository names.
  std::string source_path;
  std::string destination_path;
  // True as soon as the request names a folder, even when it names single files too. It decides
  // how NewPath builds names, which files PlanPairs skips and whether the source folder is cleaned
  // afterwards.
  bool directory_move = false;
  std::vector<FileOperation> ops;
  // Planning continues after a file sets this, so the log names each problem file; RefuseMovePlan
  // then refuses the move as a whole.
  bool error = false;

  // The destination of a file now at `current` (a repository name).
  std::string NewPath(const std::string& current) const {
    if (!directory_move) return destination_path;
    // Swaps the leading folder by length alone: moving "Art/Old" to "Art/New" turns
    // "Art/Old/a/b.png" into "Art/New" plus "/a/b.png". Since no text is compared, a file stored
    // as "art/old/a/b.png" works as well. The min keeps substr from throwing when `current` is
    // shorter than the source path.
    return destination_path + current.substr(std::min(source_path.size(), current.size()));
  }

  // The "delete" of `source` that names `destination`, then the "add" of `destination` that
  // names `source`.
  void AddPair(const WorkspaceFile& source, uint32_t have, const std::string& destination) {
    // The destination's id is computed from its repository name; MoveOnDisk relies on the same
    // derivation to find the model entry of a place that a file left.
    const uint64_t uid = Utils::GenerateUID(destination);
    // The delete is numbered one above the revision held, and the add starts at 1. With revision 5
    // held, the delete is 6, its MD names revision 1 of the destination, and the add's MS names
    // revision 5 of the source.
    FileOperation removal =
        FileMarking::MakeOperation(link, workspace_name, source, "delete", have + 1);
    removal.MD = MoveInfo(link, destination, uid, 1);
    FileOperation addition(link.Repository(), link.Branch(), link.UID(), workspace_name,
                           destination, uid, "add", 1);
    addition.MS = MoveInfo(link, source.RepositoryFileName(), source.RUID(), have);
    ops.push_back(std::move(removal));
    ops.push_back(std::move(addition));
  }
};

FileMove::FileMove(Workspace& workspace, const LogManager::AotLog* logger)
    : workspace_(workspace), logger_(logger) {}

void FileMove::RemoveEmptyDirectories(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  std::vector<fs::path> folders;
  // Folders are collected first and deleted later, because deleting during the walk would pull
  // entries from under the iterator. Links to folders are left out, as is_directory alone would
  // follow them.
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  }
  // After a failed walk the list is incomplete, so no subfolder is deleted; only `path` itself is
  // still tested below.
  if (ec) folders.clear();
  // A child's path is longer than its parent's, so sorting by length puts children first, and a
  // parent whose last child just went is already empty when its turn comes.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  for (const fs::path& folder : folders) {
    if (fs::is_empty(folder, ec)) fs::remove(folder, ec);
  }
  if (fs::exists(path, ec) && fs::is_empty(path, ec)) fs::remove(path, ec);
}

void FileMove::QueueMoveDirectoryCleanup(std::set<std::string>& folders,
                                         const std::string& file_path, std::string_view bound) {
  std::string folder = fs::path(file_path).parent_path().string();
  // With bound "/w" and file "/w/a/b/c.txt" this queues "/w/a/b" and "/w/a", then stops at "/w",
  // which is not longer than the bound. The length test also ends the loop at the file-system
  // root, where parent_path no longer gets shorter.
  while (folder.size() > bound.size() && RepositoryLink::IsPathPrefix(bound, folder)) {
    folders.insert(folder);
    folder = fs::path(folder).parent_path().string();
  }
}

void FileMove::RemoveQueuedDirectoriesIfEmpty(const std::set<std::string>& folders) {
  // The set is ordered by text, which puts a parent before its children, so it is copied and
  // sorted longest first.
  std::vector<std::string> deepest_first(folders.begin(), folders.end());
  std::sort(deepest_first.begin(), deepest_first.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::error_code ec;
  for (const std::string& folder : deepest_first) {
    // The is_directory test matters: is_empty is also true for a file of zero bytes, which would
    // then be deleted.
    if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
  }
}

// An empty text from LinkRefusal means no link was found. `moved` serves only the message, while
// `path` is what gets checked.
ResultPtr FileMove::RefuseLinkOnPath(const std::string& moved, const std::string& path) const {
  const std::string link = Utils::LinkRefusal(workspace_.Index().RootPath(), path);
  if (link.empty()) return nullptr;
  const std::string refusal = "Cannot move '" + moved + "': " + link;
  logger_->Error(refusal);
  return Answer(ResultCode::InvalidMoveDestination, refusal);
}

ResultPtr FileMove::Move(RequestMove& request) {
  logger_->Info("Moving file(s)...");
  const std::string source = request.Source.value_or("");
  const std::string destination = request.Destination.value_or("");
  const bool single_file = request.Files.size() == 1 && request.Directories.empty();
  if (ResultPtr refused = RefuseMoveNames(source, destination, single_file)) return refused;

  // Must succeed before anything is sent, because ApplyAcceptedMove dereferences
  // request.WorkspaceCL to file the new operations under its id.
  if (ResultCode code =
          workspace_.ResolveTargetWorkspaceCL(request.WorkspaceCL, request.Description);
      code != ResultCode::Ok) {
    return Answer(code);
  }
  request.Progress.Current = 0;
  // The four steps are planning, sending, the server's answer, and applying. The last is counted
  // only when the answer holds operations to add, so a refused move stops at 3.
  request.Progress.Total = 4;
  const auto groups = workspace_.Selection().GetSelectedFilesPerRepositoryLink(
      request.Directories, request.Files, &request);
  if (ResultPtr refused = RefuseMoveLinks(groups, source, destination)) return refused;
  // RefuseMoveLinks has made sure there is exactly one group, so begin() is valid. `group` refers
  // into `groups`, which has to stay alive until the plan is built.
  const RepositoryLinkAndFiles& group = groups.begin()->second;
  RepositoryLink& link = *group.Link;

  Advance(request);
  // The names change here from workspace names to names within the link's repository; the pairs
  // and the plan's paths use the latter, and the disk steps put the link's path back in front.
  MovePlan plan{link,
                workspace_.Name(),
                link.WorkspaceNameToRepositoryName(source),
                link.WorkspaceNameToRepositoryName(destination),
                !request.Directories.empty(),
                {}};
  PlanPairs(plan, group);
  if (ResultPtr refused = RefuseMovePlan(plan)) return refused;

  Advance(request);
  DiagLogExtensions::DiagInfo(logger_, DiagTextId::Workspace_Log_MovingFiles,
                              {static_cast<int64_t>(plan.ops.size() / 2)});
  std::shared_ptr<FileOpResult> answer = workspace_.SendFileOps(link, plan.ops);
  Advance(request);
  // A refusal returns before the disk or any operation record was touched, so there is nothing to
  // undo.
  if (answer->Code != ResultCode::Ok) {
    (void)FileMarking::LogRefusal(logger_, *answer);
    return answer;
  }
  ResultPtr result = answer;
  if (answer->FileOpsToAdd && !answer->FileOpsToAdd->empty()) {
    Advance(request);
    result = ApplyAcceptedMove(link, answer, request, plan.directory_move, source);
  }
  // Runs even when some files stayed in place, since other pairs of the same move may have gone
  // through and their changelist entries still need saving. Failures here do not change the move's
  // answer.
  RequestRefreshFileOperations refresh;
  (void)workspace_.UpdateActiveFileOperations(refresh);
  (void)workspace_.SaveWorkspaceChangeLists();
  return result;
}

ResultPtr FileMove::RefuseMoveNames(const std::string& source, const std::string& destination,
                                    bool single_file) const {
  // Both are joined to the workspace root: only plain workspace names pass.
  if (!Utils::IsSafeRootedPath(source)) {
    logger_->Error("Invalid move source '" + source + "'.");
    return Answer(ResultCode::InvalidFileOperation);
  }
  if (!Utils::IsSafeRootedPath(destination)) {
    logger_->Error("Invalid move destination '" + destination + "'.");
    return Answer(ResultCode::InvalidMoveDestination);
  }
  if (source == destination) return Answer(ResultCode::InvalidFileOperation);
  if (ResultPtr refused = RefuseLinkOnPath(source, source)) return refused;
  if (ResultPtr refused = RefuseLinkOnPath(source, destination)) return refused;
  // Has to come before the check for a move into itself, which ignores case and would catch
  // "a.png" to "A.png" with a less helpful answer. A folder whose name changes only in case does
  // fall through to that check and is refused there.
  if (single_file && Utils::ToLowerInvariant(source) == Utils::ToLowerInvariant(destination)) {
    DiagLogExtensions::DiagError(
        logger_, DiagTextId::Workspace_Log_CaseOnlyFileRenameMustUseARenameRequestNotAMoveRequest,
        {});
    return Answer(ResultCode::InvalidFileOperation);
  }
  // Moving "Art" to "Art/Old" is refused, while "Art" to "Art2" passes because whole segments are
  // compared.
  if (IsSameOrBelow(source, destination)) {
    logger_->Error("Cannot move '" + source + "' into itself ('" + destination + "').");
    return Answer(ResultCode::InvalidMoveDestination);
  }
  return nullptr;
}

ResultPtr FileMove::RefuseMoveLinks(const std::map<uint64_t, RepositoryLinkAndFiles>& groups,
                                    const std::string& source,
                                    const std::string& destination) const {
  // Must come first: the code below reads groups.begin().
  if (groups.empty()) return Answer(ResultCode::InvalidFileOperation);
  if (groups.size() > 1) {
    DiagLogExtensions::DiagError(
        logger_, DiagTextId::Workspace_Log_TryingToMoveFileSFromMultipleRepositoriesIsNotAllowed,
        {});
    return Answer(ResultCode::InvalidMoveRepository);
  }
  const RepositoryLink& link = *groups.begin()->second.Link;
  // The source is tested too, because a folder above the link can still select files of just that
  // link. With a link at "Game/Assets/", moving "Game" is refused here.
  if (workspace_.GetRepositoryLinkForWorkspacePath(destination) != &link ||
      !RepositoryLink::IsPathPrefix(link.WorkspacePath(), source)) {
    DiagLogExtensions::DiagError(
        logger_, DiagTextId::Workspace_Log_MovingFileSBetweenRepositoriesIsNotAllowed, {});
    return Answer(ResultCode::InvalidMoveRepository);
  }
  return nullptr;
}

void FileMove::PlanPairs(MovePlan& plan, const RepositoryLinkAndFiles& group) {
  const RepositoryLink& link = plan.link;
  for (const auto& [wuid, file] : group.Files) {
    const std::string name = file->Name();
    // A request may name other files besides the folder; those outside the source folder are
    // skipped without a message, as NewPath could not map them.
    if (plan.directory_move && !IsSameOrBelow(plan.source_path, file->RepositoryFileName())) {
      continue;
    }
    // The order of these branches matters, as a file can carry several flags. For a file moved
    // from A to B and now to C, the pending add at B names A as its source, so the new pair is A
    // to C. The new name is worked out from B, but the revision is the one held for A.
    if (file->Has(Flag::MarkedAsMoveDestination) && file->Has(Flag::MarkedForAdd)) {
      // Moved before: the new pair starts from the first source.
      const Workspace::FileOpPtr pending = workspace_.GetFileOpFromLocalUserForWUID(wuid, "add");
      if (!pending || !pending->MS) {
        DiagLogExtensions::DiagWarn(
            logger_, DiagTextId::Workspace_Log_FileSaysItSAlreadyBeenMovedButWeCanTFindItsSource,
            {name});
        plan.error = true;
        continue;
      }
      const WorkspaceFile* first = link.GetWorkspaceFileByRUID(pending->MS->UID);
      if (first == nullptr) {
        DiagLogExtensions::DiagWarn(
            logger_,
            DiagTextId::Workspace_Log_FileSaysItSAlreadyBeenMovedButItsSourceRefersToAnInvalidUID,
            {name});
        plan.error = true;
        continue;
      }
      plan.AddPair(*first, workspace_.Index().GetCurrentFileRevisionNumberByWUID(first->WUID()),
                   plan.NewPath(pending->F.value_or("")));
    } else if (file->Has(Flag::DeletedAtHead)) {
      DiagLogExtensions::DiagInfo(
          logger_, DiagTextId::Workspace_Log_FileWasDeletedInTheLastRevisionAndWillBeIgnored,
          {name});
    } else if (file->Has(Flag::MarkedAsMoveSource)) {
      DiagLogExtensions::DiagInfo(
          logger_, DiagTextId::Workspace_Log_FileIsAlreadyBeingMovedAndWillBeIgnored, {name});
    } else if (file->Has(Flag::PresentOnDepot)) {
      // One such file refuses the whole move, unlike the ignored cases around it, which merely
      // leave their file out.
      if (!file->Has(Flag::PresentOnWorkspace) || file->Has(Flag::CheckedOut) ||
          file->Has(Flag::MarkedForDelete)) {
        DiagLogExtensions::DiagError(
            logger_, DiagTextId::Workspace_Log_FileMustBePresentOnDiskInOrderToBeMoved, {name});
        plan.error = true;
        continue;
      }
      plan.AddPair(*file, workspace_.Index().GetCurrentFileRevisionNumberByWUID(wuid),
                   plan.NewPath(file->RepositoryFileName()));
    } else {
      // A file the depot does not know stays where it is, so after a folder move its old folder is
      // not empty and survives the cleaning.
      DiagLogExtensions::DiagWarn(
          logger_, DiagTextId::Workspace_Log_FileWfNameIsNotPresentOnTheDepotAndWillBeIgnored,
          {name});
    }
  }
}

ResultPtr FileMove::RefuseMovePlan(const MovePlan& plan) const {
  const RepositoryLink& link = plan.link;
  const std::string link_root = workspace_.Index().RootPath() + link.WorkspacePath();
  for (const FileOperation& op : plan.ops) {
    // Only the delete of a pair carries MD, so each destination is checked once.
    if (!op.MD) continue;
    // RefuseMoveNames looked at the top names only; a folder move also creates names deeper down,
    // and a link may sit on the way to one of them.
    if (ResultPtr refused = RefuseLinkOnPath(link.WorkspacePath() + op.F.value_or(""),
                                             link.WorkspacePath() + op.MD->File.value_or(""))) {
      return refused;
    }
    std::error_code ec;
    const fs::path target = link_root + op.MD->File.value_or("");
    // Tested before sending, so that a name already taken by a file ends the move while there is
    // still nothing to take back.
    if (fs::exists(target, ec) && !fs::is_directory(target, ec)) {
      DiagLogExtensions::DiagError(
          logger_, DiagTextId::Workspace_Log_ErrorsEncounteredAbortingOperation, {});
      return Answer(ResultCode::InvalidMoveDestination);
    }
  }
  // Comes after the loop, so when a destination is taken and a file also cannot be moved, the
  // answer is InvalidMoveDestination.
  if (plan.error) {
    DiagLogExtensions::DiagError(logger_,
                                 DiagTextId::Workspace_Log_ErrorsEncounteredAbortingOperation, {});
    return Answer(ResultCode::FileCannotBeMoved);
  }
  return nullptr;
}

ResultPtr FileMove::ApplyAcceptedMove(RepositoryLink& link, std::shared_ptr<FileOpResult> answer,
                                      RequestMove& request, bool directory_move,
                                      const std::string& source) {
  ResultPtr result = answer;
  // A copy, because TakeBack removes entries from it.
  std::vector<FileOperation> accepted = *answer->FileOpsToAdd;
  // Must run before the replaced operations are dropped below: MoveOnDisk reads the earlier
  // "delete" to learn where a file moved before is now.
  const std::set<uint64_t> stuck = MoveOnDisk(link, accepted);
  if (directory_move) RemoveEmptyDirectories(workspace_.Index().RootPath() + source);
  for (uint64_t id : answer->FileOpIDsToRemove.value_or(std::vector<uint64_t>())) {
    if (const Workspace::FileOpPtr known = workspace_.GetFileOpById(id)) {
      (void)workspace_.RemoveFileOp(link, *known);
    }
  }
  // Must run before the operations are recorded, so that a pair the server dropped again never
  // enters the local records.
  if (!stuck.empty()) result = TakeBack(link, accepted, stuck);
  for (const FileOperation& op : accepted) {
    (void)workspace_.AddFileOp(&link, op, request.WorkspaceCL->Id);
  }
  return result;
}

std::set<uint64_t> FileMove::MoveOnDisk(const RepositoryLink& link,
                                        const std::vector<FileOperation>& accepted) {
  std::set<uint64_t> stuck;
  const std::string link_root = workspace_.Index().RootPath() + link.WorkspacePath();
  for (const FileOperation& op : accepted) {
    // The delete alone holds both names, so each pair leads to one rename and its add is passed
    // over.
    if (op.Op != "delete" || !op.MD) continue;
    // A file moved before and not yet submitted is at its last destination.
    std::string current = op.F.value_or("");
    // If A was moved to B earlier and now goes to C, the operation names A, but the file lies at
    // B. The earlier delete's MD supplies B as the place to rename from.
    if (const WorkspaceFile* file = link.GetWorkspaceFileByRUID(op.RUID)) {
      const Workspace::FileOpPtr earlier =
          workspace_.GetFileOpFromLocalUserForWUID(file->WUID(), "delete");
      if (earlier && earlier->MD) current = earlier->MD->File.value_or("");
    }
    const std::string target = op.MD->File.value_or("");
    Status moved;
    // These names come from the server's answer and the stored operations, so they are checked
    // again before being joined to a disk path.
    if (!Utils::IsSafeRootedPath(current) || !Utils::IsSafeRootedPath(target)) {
      moved = Status::Error("not a file name of the workspace");
    } else {
      std::error_code ec;
      fs::create_directories(fs::path(link_root + target).parent_path(), ec);
      moved = ec ? Status::Error(ec.message())
                 : Utils::RenameNoReplace(link_root + current, link_root + target);
    }
    // A failure does not stop the loop; the other files still move. The source's RUID is
    // remembered because both halves of the pair can be matched by it.
    if (!moved.ok()) {
      DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_FailedToMoveFileTo,
                                   {op.F.value_or(""), target, moved.message()});
      stuck.insert(op.RUID);
    } else if (WorkspaceFile* left = link.GetWorkspaceFileByRUID(Utils::GenerateUID(current))) {
      // The place it left, so that a former destination leaves the model with its operation.
      left->SetPresentOnWorkspace(false);
    }
  }
  return stuck;
}

ResultPtr FileMove::TakeBack(RepositoryLink& link, std::vector<FileOperation>& accepted,
                             const std::set<uint64_t>& stuck) {
  // Matches both halves of a pair by the source's id: the delete holds it as RUID, the add as
  // MS->UID.
  const auto of_stuck_pair = [&](const FileOperation& op) {
    return (op.Op == "delete" && stuck.contains(op.RUID)) ||
           (op.Op == "add" && op.MS && stuck.contains(op.MS->UID));
  };
  std::vector<FileOperation> reverts;
  std::string names;
  for (const FileOperation& op : accepted) {
    if (!of_stuck_pair(op)) continue;
    const bool removal = op.Op == "delete";
    // Undoes the numbering of AddPair: a delete at revision 6 is reverted to 5, the revision held
    // before, and an add to 0.
    reverts.emplace_back(op.Repo.value_or(""), op.B.value_or(""), op.RL, op.W.value_or(""),
                         op.F.value_or(""), op.RUID, "revert", removal ? op.R - 1 : 0);
    // Only deletes contribute a name, so the message lists each file once, by its source: 'a.png',
    // 'b.png'.
    if (removal) names += (names.empty() ? "'" : ", '") + op.F.value_or("") + "'";
  }
  std::shared_ptr<FileOpResult> answer = workspace_.SendFileOps(link, std::move(reverts));
  if (answer->Code != ResultCode::Ok) {
    (void)FileMarking::LogRefusal(logger_, *answer);
    // `accepted` is left whole here, so the caller still records these pairs, matching what the
    // server holds as pending.
    return Answer(ResultCode::FileCannotBeMoved,
                  "The server accepted the move of " + names +
                      " but the file could not be moved on disk; the move stays pending.");
  }
  // Done only once the server agreed to the reverts; what remains are the pairs that did move,
  // which the caller records. The answer is still FileCannotBeMoved, even if just one file of many
  // stayed.
  std::erase_if(accepted, of_stuck_pair);
  return Answer(ResultCode::FileCannotBeMoved, "The file " + names +
                                                   " could not be moved on disk; its move was "
                                                   "taken back.");
}

ResultPtr Workspace::Move(RequestMove& request) { return move_->Move(request); }

}  // namespace vscm
