// McpToolCall: one "tools/call" of the MCP server. The call's arguments become a command line,
// the command's handler runs inside the server process with the console captured (and the
// working directory changed when the call names one), and the outcome becomes structured
// content: exit code, both streams and the JSON result the command printed, if any.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "cli/args/parsed_args.h"
#include "cli/mcp/mcp_server.h"

namespace vscm {

class VSCM;

class McpToolCall {
 public:
  // Never throws for a failing command: failures are in the result.
  static McpToolResult ExecuteMcpToolCall(VSCM& vscm, const std::string& name,
                                          const boost::json::object& arguments,
                                          std::stop_token cancel);
  // The command line of a call: "options" first, then the top-level members over them, then
  // "positionals"; never a help flag.
  static ParsedArgs BuildParsedArgsForMcpTool(const std::string& name,
                                              const boost::json::object* arguments);
  // "" for null; a string's characters; any other value's compact JSON text.
  static std::string TokenToOptionValue(const boost::json::value* value);
  // The last line of the output that parses as JSON: an object as it is, anything else as
  // {"value": ...}; none when no line does.
  static std::optional<boost::json::object> TryExtractJsonFromOutput(std::string_view text);
};

}  // namespace vscm
