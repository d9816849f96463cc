// McpToolCatalogue: the commands of the command table as tools of the MCP server: one spec per
// command word with its description and the options its input schema lists, and the
// "tools/list" result built from them. The specs follow the command table, so a command added
// there is a tool without a change here (with a generic description until it gets a row).
#pragma once

#include <boost/json.hpp>
#include <string>
#include <vector>

namespace vscm {

struct McpOptionSpec {
  std::string Name;  // the option key of `--key:value`
  bool Required = false;
};

struct McpToolSpec {
  std::string Name;  // the command word
  std::string Description;
  std::vector<McpOptionSpec> OptionSpecs;
  bool Invokable = true;  // false for the hosts that cannot run inside a tool call
};

class McpToolCatalogue {
 public:
  // Every command word except host-server and host-file-server, ordered ignoring case.
  static std::vector<McpToolSpec> GetMcpToolSpecs();
  // {"tools": [...]} with every invokable spec's name, description and input schema.
  static boost::json::object BuildMcpToolsListResult();
  // The first spec whose name equals `name` ignoring case; null when none.
  static const McpToolSpec* Find(const std::vector<McpToolSpec>& specs, std::string_view name);
};

}  // namespace vscm
