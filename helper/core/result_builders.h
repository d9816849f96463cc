// What the helper's command handlers share: reading a parameter record, the fixed refusals, the
// target workspace changelist of a CLID, caller paths turned into UID lists, and the builders
// of the lists and maps that many results carry (pending operations per repository link,
// workspace changelists, editor file states).
//
// Builders marked "worker" read the live model and must run on the worker thread, inside
// WorkspaceHelper::RunOnWorker; the others may run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/json_text.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/editor_views.h"
#include "helper/records/file_command_records.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

class WorkspaceFile;

namespace HelperResults {

using ResultPtr = std::shared_ptr<const VorlenResult>;

// A plain VorlenResult with that code, and a message when given.
ResultPtr WithCode(ResultCode code, std::optional<std::string> message = std::nullopt);
// A VorlenResult with InvalidParameters and that message.
ResultPtr InvalidParameters(std::string message);
// The answer to a parameter record that cannot be read: "invalid request data.".
ResultPtr InvalidRequestData();
// Failed, with a message when given.
ResultPtr Failed(std::optional<std::string> message = std::nullopt);

// Reads the parameters as a T. A text that is not a JSON object of T's form logs ERROR
// "Failed to deserialize '<log_name>'" and gives none.
template <class T>
std::optional<T> ReadParams(const WorkspaceHelper& helper, const std::string& json,
                            std::string_view log_name) {
  auto params = Utils::DeserializeFromJsonString<T>(json);
  if (!params) helper.Logger().Error("Failed to deserialize '" + std::string(log_name) + "'");
  return params;
}

// The workspace changelist a CLID names: blank or "0" the default changelist; otherwise an
// unsigned decimal id of an existing one. The refusal ("invalid clid (expected an integer >=
// 0).", "changelist not found: <text>") or null with `target` set. Any thread.
ResultPtr ResolveTargetChangelist(const Workspace& workspace,
                                  const std::optional<std::string>& clid,
                                  std::optional<WorkspaceCL>& target);

// Files as WUIDs and directories as directory UIDs (the root as 0), blanks skipped, each UID
// once in order of first appearance. Every path must lie inside the workspace: the refusal
// names the first that does not, and `out` is then left incomplete.
ResultPtr PathsToUIDs(std::string_view root, const HelperPathList& files,
                      const HelperPathList& directories, FileSelection& out);

// The editor state of a file's flags: 1 ignored, 2 modified, 4 missing, 8 extra, 16 on disk,
// 32 marked for add.
int32_t EditorFileState(uint32_t flags);

// Worker. The local pending operations of every repository link, one entry per link in the
// links' order, also for a link without operations.
std::vector<UERepositoryFileOperations> FetchAllRepositoryFileOperations(Workspace& workspace);
// Worker. FetchAllRepositoryFileOperations into `into` when the helper's answers list the
// pending operations (an editor's do; the command line's leave `into` as the record made it).
void ListPendingOperationsIfShown(const WorkspaceHelper& helper, Workspace& workspace,
                                  std::optional<std::vector<UERepositoryFileOperations>>& into);
// Every workspace changelist as its editor view, in the workspace's order. Any thread.
std::vector<UEWorkspaceCL> FetchAllChangelists(const Workspace& workspace);
// Worker. Each named file reconciled with the disk and its editor state, by WUID in order;
// unknown files are left out with a WARN line.
FileStatesByWUID GenerateFileStatesForFiles(Workspace& workspace, std::string_view root,
                                            const HelperPathList& paths,
                                            const LogManager::AotLog& logger);

// A file-operation result (MarkForAddResult, ..., SaveResult) with code 0, the message, the
// file states of `files` and, when the helper's answers list them, every link's pending
// operations, built on the worker.
template <class R>
ResultPtr BuildFileOperationResult(WorkspaceHelper& helper, const HelperPathList& files,
                                   std::optional<std::string> message) {
  auto result = std::make_shared<R>();
  result->Msg = std::move(message);
  const std::string root = helper.WorkspaceRoot();
  auto built = helper.RunOnWorker([&](Workspace& workspace) -> ResultPtr {
    result->FileStatesPerWUID = GenerateFileStatesForFiles(workspace, root, files, helper.Logger());
    ListPendingOperationsIfShown(helper, workspace, result->RepositoryFileOps);
    return result;
  });
  // No result from the worker: the states could not be had (the workspace is going away).
  return built ? built : Failed();
}

}  // namespace HelperResults

}  // namespace vscm
