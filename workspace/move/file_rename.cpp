// The rename of FileMove: a change of letter case alone, which a move pair cannot express (the
// two names are one file, one UID). The server records it as an "edit" whose move destination
// names the new spelling; the disk follows once the server accepted it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/files/file_utils.h"
#include "foundation/text/text.h"
#include "foundation/text/unicode_text.h"
#include "workspace/engine/workspace.h"
#include "workspace/history/change_list_digest.h"
#include "workspace/marking/file_marking.h"
#include "workspace/move/file_move.h"
#include "workspace/move/internal/move_answer.h"

namespace vscm {
namespace {

using namespace move_internal;  // NOLINT: the short names the move and the rename share

// A name of one folder entry: no folder part, nothing that walks out of the folder.
bool IsPlainFileName(std::string_view name) {
  // The explicit length of 3 keeps the NUL byte in the set of forbidden characters; without it the
  // literal would end there. "a.c" passes, while " ", ".." and "src/a.c" fail.
  return name.find_first_not_of(" \t\r\n") != std::string_view::npos && name != "." &&
         name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The file's own pending operations that a rename cannot stand beside.
bool HasBlockingOperation(const WorkspaceFile& file) {
  for (Flag flag : {Flag::CheckedOut, Flag::MarkedForAdd, Flag::MarkedForDelete,
                    Flag::MarkedAsMoveSource, Flag::MarkedAsMoveDestination}) {
    if (file.Has(flag)) return true;
  }
  return false;
}

}  // namespace

// The checks come first, then the server, then the disk, then the local list of operations. A
// refusal by a check or by the server returns before the disk is touched.
ResultPtr FileMove::Rename(RequestRename& request) {
  logger_->Info("Renaming file...");
  const std::string from = request.SourceName.value_or("");
  const std::string to = request.DestinationName.value_or("");
  WorkspaceFile* file = workspace_.Index().GetWorkspaceFileByWUID(request.WUID);
  RepositoryLink* link =
      file && file->Directory() ? file->Directory()->GetRepositoryLink() : nullptr;
  if (file == nullptr || link == nullptr) {
    logger_->Error("No file of the workspace to rename from '" + from + "'.");
    return Answer(ResultCode::InvalidFileOperation);
  }
  const std::string name = file->Name();
  // `from` must match the spelling the model holds now, byte for byte, so a request built on an
  // outdated name is refused.
  if (!IsPlainFileName(from) || !IsPlainFileName(to) || from != file->FileName()) {
    logger_->Error("Cannot rename '" + name + "' from '" + from + "' to '" + to + "'.");
    return Answer(ResultCode::InvalidFileOperation);
  }
  // "readme.md" to "README.md" gets past this test; "readme.md" to "notes.md" does not, nor does a
  // name given twice.
  if (from == to || Utils::ToLowerInvariant(from) != Utils::ToLowerInvariant(to)) {
    // Another name altogether is a move; the same name is nothing to do.
    logger_->Error("A rename changes only the letter case of a name: '" + from + "' to '" + to +
                   "' is refused.");
    return Answer(ResultCode::InvalidFileOperation);
  }
  const std::string root = workspace_.Index().RootPath();
  // `name` begins with a slash, so plain string concatenation joins it to the root. For
  // "/ws/src/a.c" and the new name "A.c" the target is "/ws/src/A.c".
  const fs::path current = root + name;
  const fs::path target = current.parent_path() / to;
  std::error_code ec;
  // Must come before the is_regular_file and equivalent calls below, which follow symbolic links.
  // A null answer means the rename may go on.
  if (ResultPtr refused = RefuseLinkOnPath(name, name)) return refused;
  if (!file->Has(Flag::PresentOnDepot) || file->Has(Flag::DeletedAtHead)) {
    logger_->Error("File '" + name + "' is not on the depot and cannot be renamed.");
    return Answer(ResultCode::InvalidFileOperation);
  }
  // With an error code instead of an exception, a file whose status cannot be read counts as not
  // present and is refused here.
  if (!file->Has(Flag::PresentOnWorkspace) || !fs::is_regular_file(current, ec)) {
    DiagLogExtensions::DiagError(
        logger_, DiagTextId::Workspace_Log_FileMustBePresentOnDiskInOrderToBeMoved, {name});
    return Answer(ResultCode::InvalidFileOperation);
  }
  if (HasBlockingOperation(*file)) {
    logger_->Error("File '" + name + "' has a pending operation and cannot be renamed.");
    return Answer(ResultCode::FileCannotBeMoved);
  }
  // Where names are case-sensitive another file may already have the new spelling.
  if (fs::is_regular_file(target, ec) && !fs::equivalent(current, target, ec)) {
    // On a disk that ignores case the new spelling finds the file itself, equivalent() holds, and
    // this branch is not taken.
    logger_->Error("Cannot rename '" + name + "': another file is named '" + target.string() +
                   "'.");
    return Answer(ResultCode::InvalidMoveDestination);
  }

  // Has to succeed before anything is sent, because request.WorkspaceCL->Id is read below when the
  // accepted operations are added.
  if (ResultCode code = workspace_.ResolveTargetWorkspaceCL(request.WorkspaceCL, std::nullopt);
      code != ResultCode::Ok) {
    return Answer(code);
  }
  request.Progress.Current = 0;
  request.Progress.Total = 3;
  const std::string repository_name = file->RepositoryFileName();
  // Cuts the file name off the end by its length and keeps the folder part: "/src/readme.md" has
  // 14 characters, less 9 leaves "/src/", and `to` follows. This relies on the repository name
  // ending in a file name of the same length.
  const std::string new_name =
      repository_name.substr(0, repository_name.size() - file->FileName().size()) + to;
  // One past the revision held now: 4 gives 5. The operation and its move data carry the same
  // number.
  const uint32_t revision = workspace_.Index().GetCurrentFileRevisionNumberByWUID(file->WUID()) + 1;
  FileOperation edit =
      FileMarking::MakeOperation(*link, workspace_.Name(), *file, "edit", revision);
  ChangeList::MoveInformation destination;
  destination.Branch = link->Branch();
  destination.File = new_name;
  destination.UID = file->RUID();  // one UID for every spelling
  destination.Revision = revision;
  // The move data is what tells this edit from an ordinary one; both the test before the disk
  // rename and TakeBackRename look for it.
  edit.MD = std::move(destination);
  std::shared_ptr<FileOpResult> answer = workspace_.SendFileOps(*link, {std::move(edit)});
  request.Progress.Current = 1;
  if (answer->Code != ResultCode::Ok) {
    (void)FileMarking::LogRefusal(logger_, *answer);
    return answer;
  }
  ResultPtr result = answer;
  std::vector<FileOperation> accepted = answer->FileOpsToAdd.value_or(std::vector<FileOperation>());
  const uint64_t ruid = file->RUID();
  // An Ok code alone is not enough: the disk is renamed only if the accepted operations include
  // this file's edit with move data.
  if (std::any_of(accepted.begin(), accepted.end(), [&](const FileOperation& op) {
        return op.Op == "edit" && op.MD && op.RUID == ruid;
      })) {
    const Status renamed = Utils::AttemptRenameFileCasing(current, to);
    if (!renamed.ok()) {
      DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_FailedToRenameFileException,
                                   {name, renamed.message()});
      // May erase the edit from `accepted`, so it has to run before the loop below records those
      // operations locally.
      result = TakeBackRename(*link, accepted, name, renamed.message());
    }
  }
  request.Progress.Current = 2;
  for (uint64_t id : answer->FileOpIDsToRemove.value_or(std::vector<uint64_t>())) {
    // An id the workspace does not know is skipped.
    if (const Workspace::FileOpPtr known = workspace_.GetFileOpById(id)) {
      (void)workspace_.RemoveFileOp(*link, *known);
    }
  }
  for (const FileOperation& op : accepted) {
    (void)workspace_.AddFileOp(link, op, request.WorkspaceCL->Id);
    // Looked up after AddFileOp, so the path is built from the name the model holds once the
    // operation is recorded.
    if (const WorkspaceFile* renamed = link->GetWorkspaceFileByRUID(op.RUID)) {
      Utils::RemoveReadOnlyFromFileIfPresent(root + renamed->Name(), logger_);
    }
  }
  request.Progress.Current = 3;
  // Reached after a failed disk rename too, since the server may still hold the operation. The
  // outcome of the refresh and the save does not change `result`.
  RequestRefreshFileOperations refresh;
  (void)workspace_.UpdateActiveFileOperations(refresh);
  (void)workspace_.SaveWorkspaceChangeLists();
  return result;
}

// Sends a revert for each accepted rename. `accepted` changes only if the server agrees; otherwise
// the edit stays in it and the caller records it as pending, in step with the server.
ResultPtr FileMove::TakeBackRename(RepositoryLink& link, std::vector<FileOperation>& accepted,
                                   const std::string& name, const std::string& why) {
  std::vector<FileOperation> reverts;
  for (const FileOperation& op : accepted) {
    // The same test as in the erase below, so the operations erased are exactly those reverted.
    if (op.Op != "edit" || !op.MD) continue;
    // The revert names the revision before the edit: an edit at 5 is reverted to 4.
    reverts.emplace_back(op.Repo.value_or(""), op.B.value_or(""), op.RL, op.W.value_or(""),
                         op.F.value_or(""), op.RUID, "revert", op.R - 1);
  }
  std::shared_ptr<FileOpResult> answer = workspace_.SendFileOps(link, std::move(reverts));
  if (answer->Code != ResultCode::Ok) {
    (void)FileMarking::LogRefusal(logger_, *answer);
    return Answer(ResultCode::FileCannotBeMoved,
                  "The server accepted the rename of '" + name +
                      "' but the file could not be renamed on disk (" + why +
                      "); the rename stays pending.");
  }
  std::erase_if(accepted, [](const FileOperation& op) { return op.Op == "edit" && op.MD; });
  return Answer(ResultCode::FileCannotBeMoved, "The file '" + name +
                                                   "' could not be renamed on disk (" + why +
                                                   "); its rename was taken back.");
}

ResultPtr Workspace::Rename(RequestRename& request) { return move_->Rename(request); }

}  // namespace vscm
