// FileMarking: opens the files of a selection for add, edit (optionally with a lock), delete
// or "add or edit" (an editor's save). Each kind is one row of a table: which files it skips,
// which operations it builds, what it reports. The course is shared: the target changelist,
// the selection, one request to the server per repository link, and local changes only for
// what the server accepted; a link the server refuses ends the operation with its answer while
// earlier links stay applied. The helpers that build operations and report a refusal serve
// move and revert too. Runs on the workspace's worker thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/text/log_manager.h"
#include "protocol/model/file_operation.h"
#include "protocol/records/file_op_records.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

class RepositoryLink;
class Workspace;
class WorkspaceFile;

class FileMarking {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  // Both borrowed; they outlive the marking. `logger` may be null.
  FileMarking(Workspace& workspace, const LogManager::AotLog* logger);
  FileMarking(const FileMarking&) = delete;
  FileMarking& operator=(const FileMarking&) = delete;

  // On success a FileOpResult with code Ok holding the ids the server dropped; what it recorded
  // is in the workspace's copy of the pending operations, not listed again here. Else
  // InvalidFileOperation (nothing selected), ConnectionLost (no new changelist id), or the
  // server's failing answer as received.
  ResultPtr MarkForAdd(RequestMarkForAdd& request);
  ResultPtr MarkForEdit(RequestMarkForEdit& request);
  ResultPtr MarkForDelete(RequestMarkForDelete& request);
  ResultPtr MarkForAddOrEdit(RequestAddOrEdit& request);

  // An operation on `file` of `link` from this workspace: repository, branch, link, workspace,
  // the file's repository name and UID, the verb and the revision; no user, no move information.
  static FileOperation MakeOperation(const RepositoryLink& link, const std::string& workspace,
                                     const WorkspaceFile& file, std::string verb,
                                     uint32_t revision);
  // Logs a refused file-operation request: one line per refused file and their count when the
  // answer names them, else the answer's text. True when it named files.
  static bool LogRefusal(const LogManager::AotLog* logger, const FileOpResult& answer);

  struct Kind;

 private:
  ResultPtr Mark(const Kind& kind, Request& request, const FileSelection& selection,
                 std::optional<WorkspaceCL>& target, const std::optional<std::string>& description,
                 bool lock);

  Workspace& workspace_;
  const LogManager::AotLog* logger_;
};

}  // namespace vscm
