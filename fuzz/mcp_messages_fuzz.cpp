// Untrusted JSON-RPC lines from an MCP client: each line of the input is one message to the tool
// server, whose tools stand in for the commands (a call turns its arguments into a command line
// and finishes at once). Every answer must be one line of JSON with "jsonrpc" "2.0", a call
// must always end with its response, and the JSON a command might print is looked for in the
// input as in a command's output.
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "cli/mcp/mcp_server.h"
#include "cli/mcp/mcp_tool_call.h"
#include "cli/mcp/mcp_tool_catalogue.h"

namespace {

vscm::McpToolResult StandIn(const std::string& name, const boost::json::object& arguments,
                            std::stop_token cancel) {
  const vscm::ParsedArgs parsed = vscm::McpToolCall::BuildParsedArgsForMcpTool(name, &arguments);
  vscm::McpToolResult result;
  result.IsError = cancel.stop_requested() || name == "fail";
  result.ResultText = name;
  boost::json::object options;
  for (const auto& [key, value] : parsed.Options) options[key] = value;
  result.StructuredContent = {{"tool", name}, {"options", std::move(options)}};
  if (name == "throw") throw std::runtime_error("stand-in failure");
  return result;
}

void CheckLines(const std::string& out) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    boost::system::error_code ec;
    const boost::json::value v = boost::json::parse(line, ec);
    if (ec || !v.is_object()) std::abort();
    const boost::json::value* version = v.as_object().if_contains("jsonrpc");
    if (version == nullptr || *version != "2.0") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vscm::McpToolCall::TryExtractJsonFromOutput(text);

  std::ostringstream out;
  vscm::McpServer::Tools tools;
  tools.list = [] { return vscm::McpToolCatalogue::BuildMcpToolsListResult(); };
  tools.call = StandIn;
  tools.status = [] { return std::optional<std::string>("Receiving\r\nfiles"); };
  tools.cancel_workspace_request = [] {};
  vscm::McpServer server(out, std::move(tools), "Fuzz.0.0.1");
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    server.HandleMessage(line);
    // The stand-in finishes at once; every call ends with its response before the next line.
    for (int i = 0; server.call_active(); ++i) {
      if (i > 100000) std::abort();
      server.PollActiveCall();
      if (server.call_active()) std::this_thread::yield();
    }
  }
  CheckLines(out.str());
  return 0;
}
