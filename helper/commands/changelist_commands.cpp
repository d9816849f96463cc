// The workspace-changelist commands: create, delete, edit, list and show workspace changelists,
// move files between them, submit one or a set of files, and the changelist status answer that
// the commands changing changelists give back.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/commands/internal/command_steps.h"
#include "helper/core/command_table.h"
#include "helper/core/helper_paths.h"
#include "helper/core/result_builders.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/change_list_records.h"

namespace vscm {
namespace {

using ResultPtr = WorkspaceHelper::ResultPtr;

using command_steps::IsBlank;
using command_steps::ParseChangeListId;

constexpr char kInvalidClid[] = "invalid CLID";

// Every workspace changelist, every stash the workspace knows and (for an editor) the pending
// operations, as they are once the command's work is done.
ResultPtr ChangelistStatusAnswer(WorkspaceHelper& helper,
                                 std::optional<std::string> message = std::nullopt) {
  return helper.RunOnWorker([&helper, &message](Workspace& ws) -> ResultPtr {
    auto answer = std::make_shared<UpdateChangelistsStatusResult>();
    answer->Msg = std::move(message);
    answer->ChangeLists = HelperResults::FetchAllChangelists(ws);
    std::vector<StashChangeList> stashes;
    for (const StashLists::Map& map : {ws.Stashes().Local(), ws.Stashes().Remote()}) {
      for (const auto& [guid, stash] : map) stashes.push_back(stash);
    }
    answer->Stashes = std::move(stashes);
    HelperResults::ListPendingOperationsIfShown(helper, ws, answer->RepositoryFileOps);
    return answer;
  });
}

// The changelist a command names by `CLID`: the parsed id (none when it does not parse) and
// the copy of the changelist (none when unknown).
struct NamedChangeList {
  std::optional<uint64_t> id;
  std::optional<WorkspaceCL> changelist;
};
NamedChangeList FindNamedChangeList(WorkspaceHelper& helper,
                                    const std::optional<std::string>& clid) {
  NamedChangeList named;
  named.id = ParseChangeListId(clid);
  if (named.id) named.changelist = helper.LoadedWorkspace().GetWorkspaceCL(*named.id);
  return named;
}

// The requests that change a changelist in place set no result when they work; a result they
// do set is a failure the caller must see.
bool Failed(const ResultPtr& result) { return result && !result->IsOk(); }

ResultPtr ProcessCreateChangelist(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<CreateChangelistParams>(helper, json, "CreateChangelist");
  if (!params) return HelperResults::InvalidRequestData();
  // The new id comes from the server over the worker's connection, so the changelist is made
  // there: a move of no files into a changelist that does not exist yet creates it.
  auto request = std::make_shared<RequestMoveFileOpsToWorkspaceCL>();
  request->Description = params->Description;
  ResultPtr result = helper.QueueAndWait(request);
  if (!result) return HelperResults::Failed();
  if (!result->IsOk()) return result;
  if (!request->WorkspaceCL) return HelperResults::Failed();
  return ChangelistStatusAnswer(helper,
                                "Created changelist " + std::to_string(request->WorkspaceCL->Id));
}

ResultPtr ProcessDeleteChangelist(WorkspaceHelper& helper, const std::string& json) {
  try {
    auto params =
        HelperResults::ReadParams<DeleteChangelistParams>(helper, json, "DeleteChangelist");
    if (!params) return HelperResults::InvalidRequestData();
    NamedChangeList named = FindNamedChangeList(helper, params->CLID);
    if (!named.id) return HelperResults::InvalidParameters(kInvalidClid);
    if (!named.changelist) return HelperResults::WithCode(ResultCode::InvalidParameters);
    // Without the revert switch the files go back to the default changelist.
    auto request = std::make_shared<RequestDeleteWorkspaceCL>();
    request->WorkspaceCL = std::move(named.changelist);
    request->RevertFiles = false;
    ResultPtr result = helper.QueueAndWait(request);
    if (Failed(result)) return result;
    return ChangelistStatusAnswer(helper);
  } catch (const std::exception& e) {
    helper.Logger().Error("Exception: " + std::string(e.what()));
    return std::make_shared<VorlenResult>(ResultCode::Exception, e.what());
  }
}

ResultPtr ProcessEditChangelist(WorkspaceHelper& helper, const std::string& json) {
  auto params =
      HelperResults::ReadParams<EditChangelistParams>(helper, json, "EditChangelistParams");
  if (!params) return HelperResults::InvalidRequestData();
  if (IsBlank(params->CLID)) return HelperResults::InvalidParameters("missing CLID");
  if (IsBlank(params->Description)) return HelperResults::InvalidParameters("missing description");
  NamedChangeList named = FindNamedChangeList(helper, params->CLID);
  if (!named.id) return HelperResults::InvalidParameters(kInvalidClid);
  if (!named.changelist) return HelperResults::WithCode(ResultCode::InvalidParameters);
  if (command_steps::EqualsIgnoreCase(named.changelist->Name(), "default")) {
    return HelperResults::InvalidParameters("default changelist cannot be modified");
  }
  auto request = std::make_shared<RequestEditWorkspaceCL>();
  request->WorkspaceCL = std::move(named.changelist);
  request->Description = params->Description;
  ResultPtr result = helper.QueueAndWait(request);
  if (Failed(result)) return result;
  return ChangelistStatusAnswer(helper);
}

ResultPtr ProcessListChangelists(WorkspaceHelper& helper, const std::string& json) {
  auto params =
      HelperResults::ReadParams<ListChangelistsParams>(helper, json, "ListChangelistsParams");
  if (!params) return HelperResults::InvalidRequestData();
  auto answer = std::make_shared<ListChangelistsResult>();
  answer->ChangeLists = helper.LoadedWorkspace().GetAllWorkspaceCLs();
  return answer;
}

// The workspace's own pending operations on one file: those of its link, else those of any
// link made by this user in this workspace.
std::vector<FileOperation> OwnOperationsOnFile(const Workspace& ws, uint64_t wuid) {
  std::vector<FileOperation> found;
  Workspace::FileOpList ops = ws.GetAllLocalFileOpsForWUID(wuid);
  if (ops.empty()) {
    const std::optional<std::string> user = ws.Description().Username;
    for (const Workspace::FileOpPtr& op : ws.GetAllFileOpsForWUID(wuid)) {
      if (op && op->U == user && op->W == ws.Name()) ops.push_back(op);
    }
  }
  for (const Workspace::FileOpPtr& op : ops) {
    if (op) found.push_back(*op);
  }
  return found;
}

ResultPtr ProcessShowChangelist(WorkspaceHelper& helper, const std::string& json) {
  auto params =
      HelperResults::ReadParams<ShowChangelistParams>(helper, json, "ShowChangelistParams");
  if (!params) return HelperResults::InvalidRequestData();
  if (IsBlank(params->CLID)) return HelperResults::InvalidParameters("missing CLID");
  NamedChangeList named = FindNamedChangeList(helper, params->CLID);
  if (!named.id) return HelperResults::InvalidParameters(kInvalidClid);
  if (!named.changelist) return HelperResults::InvalidParameters("unknown changelist");

  auto answer = std::make_shared<ShowChangelistResult>();
  const std::vector<uint64_t> wuids = named.changelist->GetCopyOfAllFileWUIDs();
  answer->ChangeList = std::move(named.changelist);
  if (!params->IncludeOperations) {
    answer->OperationCount = static_cast<int32_t>(wuids.size());
    return answer;
  }
  if (wuids.empty()) return answer;
  // The operations are fetched again first; the copy held is shown whatever the refresh gave.
  (void)helper.QueueAndWait(std::make_shared<RequestRefreshFileOperations>());
  std::vector<FileOperation> operations;
  ResultPtr gathered = helper.RunOnWorker([&](Workspace& ws) -> ResultPtr {
    for (uint64_t wuid : wuids) {
      for (FileOperation& op : OwnOperationsOnFile(ws, wuid)) operations.push_back(std::move(op));
    }
    return nullptr;
  });
  if (gathered) return gathered;
  answer->OperationCount = static_cast<int32_t>(operations.size());
  answer->Operations = std::move(operations);
  return answer;
}

ResultPtr ProcessMoveToChangelist(WorkspaceHelper& helper, const std::string& json) {
  auto params =
      HelperResults::ReadParams<MoveToChangelistParams>(helper, json, "MoveToChangelistParams");
  if (!params) return HelperResults::InvalidParameters("Invalid request data.");
  NamedChangeList named = FindNamedChangeList(helper, params->CLID);
  if (!named.changelist) return HelperResults::InvalidParameters("Invalid change list Id.");
  auto request = std::make_shared<RequestMoveFileOpsToWorkspaceCL>();
  request->Files = command_steps::CollectFileUIDs(params->Files, helper.WorkspaceRoot());
  request->WorkspaceCL = std::move(named.changelist);
  request->Description = params->Description;
  ResultPtr result = helper.QueueAndWait(request);
  if (!result) return HelperResults::Failed();
  if (!result->IsOk()) return result;
  return ChangelistStatusAnswer(helper);
}

ResultPtr ProcessSubmitWorkspaceChangelist(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<SubmitWorkspaceCLParams>(helper, json, "Submit");
  if (!params) return HelperResults::InvalidRequestData();
  NamedChangeList named = FindNamedChangeList(helper, params->CLID);
  if (!named.id) return HelperResults::InvalidParameters(kInvalidClid);
  if (!named.changelist) return HelperResults::WithCode(ResultCode::InvalidParameters);
  // No file list: every file of the changelist goes.
  auto request = std::make_shared<RequestSubmitWorkspaceCL>();
  request->WorkspaceCL = std::move(named.changelist);
  request->Description = params->Description;
  return helper.QueueAndWait(request);
}

ResultPtr ProcessSubmitWorkspaceFiles(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<SubmitWorkspaceFilesParams>(helper, json, "Submit");
  if (!params) return HelperResults::InvalidRequestData();
  std::vector<uint64_t> wuids =
      command_steps::CollectFileUIDs(params->Files, helper.WorkspaceRoot());
  if (wuids.empty()) {
    helper.Logger().Error("Submit request missing files.");
    return HelperResults::InvalidParameters("no files were specified.");
  }
  auto request = std::make_shared<RequestSubmitWorkspaceFiles>();
  request->Files = std::move(wuids);
  request->Description = params->Description;
  return helper.QueueAndWait(request);
}

ResultPtr ProcessUpdateChangelistsStatus(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<UpdateChangelistsStatusParams>(
      helper, json, "UpdateChangelistsStatusParams");
  if (!params) return HelperResults::InvalidRequestData();
  return ChangelistStatusAnswer(helper);
}

constexpr HelperCommandRow kRows[] = {
    {"CreateChangelist", ProcessCreateChangelist},
    {"EditChangelist", ProcessEditChangelist},
    {"DeleteChangelist", ProcessDeleteChangelist},
    {"MoveToChangelist", ProcessMoveToChangelist},
    {"ListChangelists", ProcessListChangelists},
    {"ShowChangelist", ProcessShowChangelist},
    {"UpdateChangelistsStatus", ProcessUpdateChangelistsStatus},
    {"SubmitWorkspaceChangelist", ProcessSubmitWorkspaceChangelist},
    {"SubmitWorkspaceFiles", ProcessSubmitWorkspaceFiles},
};

}  // namespace

std::span<const HelperCommandRow> ChangelistCommandRows() { return kRows; }

}  // namespace vscm
