// McpToolCatalogue: the commands of the command table as tools of the MCP server: one spec per
// command word with its description and the options of the option table, and the "tools/list"
// result built from them: each option typed as the command reads it, described by its help
// line, no other member allowed. The specs follow the command table, so a command added there is
// a tool without a change here (with a generic description until it gets a row).
#pragma once

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "cli/args/option_table.h"

namespace vscm {

struct McpToolSpec {
  std::string Name;  // the command word
  std::string Description;
  std::vector<OptionSpec> OptionSpecs;  // the command's options from the option table
  bool Invokable = true;                // false for the hosts that cannot run inside a tool call
};

class McpToolCatalogue {
 public:
  // Every command word except host-server and host-file-server, ordered ignoring case.
  static std::vector<McpToolSpec> GetMcpToolSpecs();
  // {"tools": [...]} with every invokable spec's name, description and input schema.
  static boost::json::object BuildMcpToolsListResult();
  // What a call's arguments break of the tool's schema, one line each: "Unknown option: --<key>"
  // for a member it does not list (in "options" too), "Invalid value for: <key> (expected ...)"
  // for a value of another type. Empty when the arguments fit.
  static std::vector<std::string> CheckArguments(std::string_view tool,
                                                 const boost::json::object& arguments);
  // The first spec whose name equals `name` ignoring case; null when none.
  static const McpToolSpec* Find(const std::vector<McpToolSpec>& specs, std::string_view name);
};

}  // namespace vscm
