// The editor host, the MCP tool server and the two agent commands: the VSCM handlers that join
// them to the process's workspace helper and to the command table.
#include <iostream>

#include "cli/agents/agent_commands.h"
#include "cli/app/vscm.h"
#include "cli/hosts/editor_host.h"
#include "cli/mcp/mcp_server.h"
#include "cli/mcp/mcp_tool_call.h"
#include "cli/mcp/mcp_tool_catalogue.h"
#include "foundation/text/tags.h"
#include "foundation/values/version.h"
#include "helper/core/workspace_helper.h"

namespace vscm {

// Lends the helper instance to both this VSCM and the editor host, and returns the host's own exit
// code.
int VSCM::ExecuteHostWorkspace(const ParsedArgs& parsed) {
  logger_->Info("Entering Host-Workspace");
  WorkspaceHelper& helper = WorkspaceHelper::GetInstance();
  helper.Init();
  helper.SetAnswersListPendingOperations(true);  // the editor shows them
  // Recorded before the host runs, so this VSCM and the host work on the same instance.
  workspace_helper_ = &helper;
  return EditorHost(helper, *logger_).Run();
}

// Callbacks that need this VSCM hold a bare pointer to it, so it must outlive the returned tools.
// They look the helper up on each call, because there may be none yet when the tools are built.
McpServer::Tools VSCM::BuildMcpTools() {
  McpServer::Tools tools;
  tools.list = [] { return McpToolCatalogue::BuildMcpToolsListResult(); };
  tools.call = [this](const std::string& name, const boost::json::object& arguments,
                      std::stop_token cancel) {
    return McpToolCall::ExecuteMcpToolCall(*this, name, arguments, cancel);
  };
  // Gives no value while there is no helper or it has no details. Otherwise line ends become
  // spaces and the two texts are joined, so "Syncing" with "3 files" reads "Syncing 3 files";
  // blank info adds nothing.
  tools.status = [this]() -> std::optional<std::string> {
    WorkspaceHelper* helper = workspace_helper();
    if (helper == nullptr) return std::nullopt;
    const std::optional<WorkspaceStatusDetails> details = helper->GetWorkspaceStatusDetails();
    if (!details.has_value()) return std::nullopt;
    std::string text = Utils::ReplaceEOLWithSpaces(details->Status.value_or(""));
    const std::string info = Utils::ReplaceEOLWithSpaces(details->AdditionalInfo.value_or(""));
    if (!ArgText::IsBlank(info)) text += " " + info;
    return text;
  };
  tools.progress = [this]() -> std::optional<McpRequestProgress> {
    WorkspaceHelper* helper = workspace_helper();
    if (helper == nullptr) return std::nullopt;
    const std::optional<Workspace::RequestProgress> now = helper->GetCurrentRequestProgress();
    if (!now.has_value()) return std::nullopt;
    return McpRequestProgress{now->serial, now->done, now->total,
                              static_cast<double>(now->bytes_done),
                              static_cast<double>(now->bytes_total)};
  };
  tools.cancel_workspace_request = [this] { CancelCurrentWorkspaceRequest(); };
  return tools;
}

int VSCM::ExecuteMcp(const ParsedArgs& parsed) {
  logger_->Info("Entering MCP mode");
  // Protocol lines go to the real standard output, whatever a tool call redirects.
  const int code = McpServer(std::cout, BuildMcpTools(), Version::Current().ToString()).Run();
  // The server's run is over, so the workspace is no longer needed by a tool call. The exit code
  // was taken first and the unload cannot change it. The helper can be null here.
  if (WorkspaceHelper* helper = workspace_helper()) helper->UnloadWorkspace();
  return code;
}

int VSCM::ExecuteHelloAgents(const ParsedArgs& parsed) {
  return AgentCommands::ExecuteHelloAgents(parsed);
}

int VSCM::ExecuteExportSkills(const ParsedArgs& parsed) {
  return AgentCommands::ExecuteExportSkills(parsed);
}

}  // namespace vscm
