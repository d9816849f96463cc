// The road every workspace command takes through the process's workspace helper: find and
// load the workspace, run one command with the progress display, unload.
#include "cli/app/vscm.h"
#include "cli/console/console.h"
#include "cli/workspace/progress_display.h"
#include "cli/workspace/workspace_session.h"
#include "foundation/json/json_text.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/file_command_records.h"

namespace vscm {

int VSCM::EnsureWorkspaceLoaded(const ParsedArgs& parsed, WorkspaceHelper** helper,
                                std::string* name, bool refresh_after_load, bool auto_reconcile) {
  WorkspaceHelper& instance = WorkspaceHelper::GetInstance();
  instance.Init();
  // A kept workspace serves later commands of the process, which may need its watcher.
  instance.SetEndsAfterOneCommand(ends_after_one_command_ && !keep_workspace_loaded_);
  // No command prints the pending operations a file-operation answer would list for an editor.
  instance.SetAnswersListPendingOperations(false);
  // Through the console, so that a tool call's capture sees the helper's lines too.
  instance.SetFailureLineWriter([](std::string_view line) { Console::ErrLine(line); });
  workspace_helper_ = &instance;
  *helper = &instance;

  std::string workspace;
  if (std::optional<std::string> given = parsed.GetNonBlank("workspace")) {
    workspace = std::string(ArgText::Trim(*given));
  } else {
    std::string error;
    if (!TryInferWorkspaceFromPath(instance, WorkspaceSession::CurrentDirectory(), &workspace,
                                   &error)) {
      Console::ErrLine(error);
      return 2;
    }
  }
  if (std::optional<std::string> refused = WorkspaceSession::CheckWorkspaceName(workspace)) {
    Console::ErrLine(*refused);
    return 2;
  }
  *name = workspace;

  const LoadWorkspaceRequest request =
      WorkspaceSession::BuildLoadRequest(parsed, workspace, refresh_after_load, auto_reconcile);
  WorkspaceResult result;
  if (keep_workspace_loaded_ && instance.CanReuseLoadedWorkspace(request)) {
    if (refresh_after_load) {
      result = instance.ProcessRequest(
          "RefreshWorkspace",
          Utils::SerializeObjectToJsonString(RefreshWorkspaceParams(), true).value_or("{}"));
    }
  } else {
    // The loaded workspace is about to be replaced: no interrupt may reach it meanwhile.
    SetCancelCurrentRequest(nullptr);
    result = std::make_shared<LoadWorkspaceResult>(
        instance.LoadWorkspace(Utils::SerializeObjectToJsonString(request, true).value_or("{}")));
  }
  // A Ctrl-C from now on cancels the loaded workspace's running request. The unload withdraws
  // this before the workspace goes, under the same lock the interrupt takes.
  SetCancelCurrentRequest([&instance] {
    return instance.IsWorkspaceLoaded() && instance.LoadedWorkspace().CancelCurrentRequest();
  });
  if (result != nullptr && result->Code != ResultCode::Ok) {
    // Without this line a refused load would end the command with no word of why.
    PrintResult(result.get());
    // A load refused for its name or description file asked nobody yet: a usage error.
    return result->Code == ResultCode::InvalidParameters ? 2 : ExitCodeFromResult(result.get());
  }
  return 0;
}

bool VSCM::TryInferWorkspaceFromPath(WorkspaceHelper& helper, std::string_view directory,
                                     std::string* name, std::string* error) {
  if (ArgText::IsBlank(directory)) {
    *error = "Missing required option: workspace (and current directory is unavailable)";
    return false;
  }
  const GetAvailableWorkspacesResult answer = helper.GetAvailableWorkspacesByPath(directory);
  return WorkspaceSession::InferWorkspace(&answer, directory, name, error);
}

std::shared_ptr<const VorlenResult> VSCM::ProcessWorkspaceRequestWithStatus(
    WorkspaceHelper* helper, std::string_view command, std::string_view json) {
  if (helper == nullptr) {
    return std::make_shared<VorlenResult>(ResultCode::Failed, "Workspace helper not initialized.");
  }
  const std::string name(command);
  const std::string text(json);
  ProgressDisplay display;
  return WorkspaceSession::RunWithProgress(
      [helper, &name, &text] { return helper->ProcessRequest(name, text); },
      [helper] { return helper->GetWorkspaceStatusDetails(); }, display);
}

std::shared_ptr<const VorlenResult> VSCM::ProcessWorkspaceRequestWithStatus(
    WorkspaceHelper* helper, std::string_view command, const Record& params) {
  Result<std::string> json = Utils::SerializeJson(params, true);
  if (!json.ok()) {
    auto failed = std::make_shared<VorlenResult>(ResultCode::Exception, json.status().message());
    PrintResult(failed.get());
    return failed;
  }
  return ProcessWorkspaceRequestWithStatus(helper, command, *json);
}

void VSCM::UnloadWorkspaceUnlessKept() {
  if (keep_workspace_loaded_ || workspace_helper_ == nullptr) return;
  SetCancelCurrentRequest(nullptr);
  workspace_helper_.load()->UnloadWorkspace();
}

void VSCM::PrintResult(const VorlenResult* result) { WorkspaceSession::PrintResult(result); }

std::string VSCM::FormatBytes(uint64_t count) { return ProgressDisplay::FormatBytes(count); }

}  // namespace vscm
