/*
 * Presents the command table as tools and checks a call's arguments against the option table. The
 * specs are built anew on each request from the commands, the description rows and the option
 * table, and nothing is cached. The tool list turns the invokable specs into JSON schemas, while
 * the argument check goes back to the option table directly. Both rest on the same option types,
 * so a change to how a type is described must be matched in how its values are tested.
 */
#include "cli/mcp/mcp_tool_catalogue.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "cli/app/vscm.h"
#include "cli/args/arg_text.h"
#include "cli/args/option_table.h"

namespace vscm {

namespace {

using ArgText::EqualsIgnoreCase;

// One row of the table below, joined to a command by its word.
struct Description {
  std::string_view tool;
  std::string_view text;
};

// Rows are matched by word ignoring case, so their order carries no meaning. A row whose word is
// no command has no effect, and if two rows shared a word the later one would win.
const Description kDescriptions[] = {
    {"add", "Mark files and directories for add."},
    {"clean-workspace", "Clean workspace to a revision."},
    {"create-repo", "Create a repository."},
    {"create-repomap", "Create a repository map."},
    {"create-user",
     "Create a user account. requirecert enables trusted-chain validation; usercertthumbprint "
     "requires an exact SHA-256 certificate match independently of chain trust."},
    {"create-user-group", "Create a user group."},
    {"create-workspace", "Create a workspace."},
    {"create-workspace-cl", "Create a workspace changelist."},
    {"delete", "Mark files and directories for delete."},
    {"delete-attachment", "Delete attachment for target."},
    {"delete-stash", "Delete a stash."},
    {"delete-user", "Delete a user account."},
    {"delete-workspace", "Delete a local workspace."},
    {"delete-workspace-cl", "Delete a workspace changelist."},
    {"download-attachment", "Download attachment for target."},
    {"edit", "Mark files and directories for edit."},
    {"edit-oidc", "Edit server OpenID Connect (OIDC) configuration."},
    {"edit-repomap", "Edit a repository map."},
    {"edit-stash", "Edit stash description/access/tags."},
    {"edit-user",
     "Edit a user account's login name, authentication method, password, or certificate "
     "settings. requirecert changes chain validation; usercertthumbprint independently sets or "
     "clears the exact SHA-256 certificate pin. The display name and group memberships stay "
     "unchanged."},
    {"edit-user-groups", "Edit a user's group memberships."},
    {"edit-workspace-cl", "Edit workspace changelist description."},
    {"edit-workspace-settings", "Edit local workspace settings."},
    {"export-skills", "Export embedded VSCM skill files to a directory."},
    {"hello-agents", "Show onboarding guidance for AI agents using VSCM."},
    {"history", "List revision history."},
    {"list-attachments", "List attachments for target."},
    {"list-ops", "List active file operations."},
    {"list-repomaps", "List repository maps."},
    {"list-repos", "List repositories and branches."},
    {"list-stashes", "List stashed changelists."},
    {"list-user-groups", "List user groups."},
    {"list-users", "List user accounts."},
    {"list-workspace-cls", "List workspace changelists."},
    {"list-workspaces", "List available workspaces."},
    {"login", "Authenticate and save a binding."},
    {"logout", "Remove saved login."},
    {"move", "Move one file or directory."},
    {"reconcile", "Reconcile workspace file state."},
    {"refresh", "Refresh a workspace."},
    {"retrieve-stash", "Retrieve a stashed changelist."},
    {"revert", "Revert file and directory operations."},
    {"show-oidc", "Show server OpenID Connect (OIDC) configuration."},
    {"show-revision", "Show revision changelist details."},
    {"show-stash", "Show stash details."},
    {"show-user", "Show one user account."},
    {"show-workspace-cl", "Show workspace changelist details."},
    {"show-workspace-settings", "Show local workspace settings."},
    {"stash-changelist", "Stash a workspace changelist."},
    {"status", "Show login/workspace status."},
    {"submit-changelist", "Submit a workspace changelist."},
    {"submit-files", "Submit specified files."},
    {"sync", "Sync files to a revision."},
    {"undo-revision", "Create inverse workspace operations for a revision changelist."},
    {"upload-attachment", "Upload attachment for target."},
};

// The JSON type of an option as the command reads it; a list may also be given as one text.
boost::json::object TypeSchema(OptionType type) {
  switch (type) {
    case OptionType::kBoolean:
      return {{"type", "boolean"}};
    case OptionType::kInteger:
      return {{"type", "integer"}};
    case OptionType::kText:
      return {{"type", "string"}};
    case OptionType::kList:
      // Two type names mean that either is accepted; "items" then applies to the array form only.
      return {{"type", boost::json::array{"array", "string"}}, {"items", {{"type", "string"}}}};
  }
  // Reached only for a value outside the enumerators.
  return {{"type", "string"}};
}

// Builds the schema object of one tool: the call's own members first, then a property for each
// option. An option without a help line gets no description member.
boost::json::object InputSchema(const McpToolSpec& spec) {
  boost::json::object properties;
  properties["cwd"] = {{"type", "string"},
                       {"description", "Optional working directory for the command."}};
  properties["_meta"] = {{"type", "object"},
                         {"description", "Optional MCP metadata (for example, progressToken)."}};
  properties["options"] = {
      {"type", "object"},
      {"description", "Optional option map using command option names as keys."}};
  boost::json::array required;
  for (const OptionSpec& option : spec.OptionSpecs) {
    boost::json::object property = TypeSchema(option.type);
    const std::string description = OptionTable::Description(spec.Name, option.key);
    if (!description.empty()) property["description"] = description;
    // Assigned by key, so an option named like one of the members above would replace its entry.
    properties[option.key] = std::move(property);
    if (option.required) required.push_back(boost::json::string(option.key));
  }
  boost::json::object schema;
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // Left out when no option is required, rather than sent as an empty list.
  if (!required.empty()) schema["required"] = std::move(required);
  // Tells clients that other members are not accepted; CheckMembers refuses unknown keys when a
  // call arrives.
  schema["additionalProperties"] = false;
  return schema;
}

// Members of a call's arguments that are the call's own, not options.
bool IsReservedMember(std::string_view name) {
  // AddOptions, on the calling side, skips the same four names, and the two lists must stay in
  // step. A name only there would be refused here as an unknown option; a name only here would
  // pass the check and reach the command as an option.
  return EqualsIgnoreCase(name, "cwd") || EqualsIgnoreCase(name, "options") ||
         EqualsIgnoreCase(name, "positionals") || EqualsIgnoreCase(name, "_meta");
}

// Tests the JSON value as parsed, without conversion: the string "true" is no boolean and "5" is
// no integer.
bool HasType(const boost::json::value& value, OptionType type) {
  switch (type) {
    case OptionType::kBoolean:
      return value.is_bool();
    // Both kinds are needed, because Boost.JSON stores a positive number too large for int64 as
    // uint64.
    case OptionType::kInteger:
      // A number written with a fraction or an exponent would reach the command in that form.
      return value.is_int64() || value.is_uint64();
    case OptionType::kText:
      return value.is_string();
    case OptionType::kList:
      if (value.is_string()) return true;
      if (!value.is_array()) return false;
      // An empty array passes, as all_of is true for no items.
      return std::all_of(value.get_array().begin(), value.get_array().end(),
                         [](const boost::json::value& item) { return item.is_string(); });
  }
  return false;
}

// Words for the end of a refusal line. Null never gets this far, since CheckMembers skips it, so
// what remains after the tests is an object.
std::string_view JsonKindName(const boost::json::value& value) {
  if (value.is_bool()) return "a boolean";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  return "an object";
}

// What a refusal says a value of each type must be, in the order of OptionType.
constexpr std::string_view kExpected[] = {"true or false", "an integer", "a string",
                                          "a list of strings"};

// Adds one line for each member that does not fit and goes on, so the client sees all the problems
// of a call at once. A null is skipped because it counts as not given when the options are built.
void CheckMembers(const std::vector<OptionSpec>& options, const boost::json::object& members,
                  bool skip_reserved, std::vector<std::string>* refusals) {
  for (const auto& member : members) {
    const std::string_view key = member.key();
    if (member.value().is_null() || (skip_reserved && IsReservedMember(key))) continue;
    const OptionSpec* spec = OptionTable::FindOption(options, key);
    if (spec == nullptr) {
      refusals->push_back("Unknown option: --" + std::string(key));
    } else if (!HasType(member.value(), spec->type)) {
      // The type's number is the index into kExpected, so a new OptionType needs an entry there.
      // For an integer option named count, the value "5" gives: Invalid value for: count (expected
      // an integer, not a string).
      refusals->push_back("Invalid value for: " + std::string(key) + " (expected " +
                          std::string(kExpected[static_cast<int>(spec->type)]) + ", not " +
                          std::string(JsonKindName(member.value())) + ")");
    }
  }
}

}  // namespace

// Copies the option lists into the specs, so the result does not depend on the command map, which
// ends with this function.
std::vector<McpToolSpec> McpToolCatalogue::GetMcpToolSpecs() {
  const VSCM::CommandMap commands = VSCM::BuildCommandMap();  // ordered ignoring case
  std::vector<McpToolSpec> specs;
  for (const auto& [word, command] : commands) {
    // Left out altogether, so a call to either is answered as an unknown tool.
    if (EqualsIgnoreCase(word, "host-server") || EqualsIgnoreCase(word, "host-file-server")) {
      continue;
    }
    McpToolSpec spec;
    spec.Name = word;
    // Stays in place when no description row matches the word.
    spec.Description = "Run '" + word + "'.";
    for (const Description& d : kDescriptions) {
      if (EqualsIgnoreCase(d.tool, word)) spec.Description = std::string(d.text);
    }
    // A command without an entry in the option table keeps an empty option list and is still a
    // tool.
    if (const std::vector<OptionSpec>* options = OptionTable::Find(word)) {
      spec.OptionSpecs = *options;
    }
    // These two keep their specs, so that a call to them is told the tool is not invokable instead
    // of unknown. The tool list leaves them out.
    spec.Invokable = !EqualsIgnoreCase(word, "mcp") && !EqualsIgnoreCase(word, "host-workspace");
    specs.push_back(std::move(spec));
  }
  return specs;
}

boost::json::object McpToolCatalogue::BuildMcpToolsListResult() {
  boost::json::array tools;
  for (const McpToolSpec& spec : GetMcpToolSpecs()) {
    if (!spec.Invokable) continue;
    boost::json::object tool;
    tool["name"] = spec.Name;
    tool["description"] = spec.Description;
    tool["inputSchema"] = InputSchema(spec);
    tools.push_back(std::move(tool));
  }
  return {{"tools", std::move(tools)}};
}

std::vector<std::string> McpToolCatalogue::CheckArguments(std::string_view tool,
                                                          const boost::json::object& arguments) {
  std::vector<std::string> refusals;
  const std::vector<OptionSpec>* options = OptionTable::Find(tool);
  // Without an option table entry there is nothing to compare with, so no member is refused here.
  // An empty result therefore does not prove that the command has such options.
  if (options == nullptr) return refusals;
  if (const auto nested = arguments.find("options");
      nested != arguments.end() && nested->value().is_object()) {
    // Reserved names are not skipped at this level: a "cwd" inside "options" is looked up as an
    // option key like any other.
    CheckMembers(*options, nested->value().get_object(), false, &refusals);
  }
  // The top level comes second, so its refusals follow those from "options". A key that is wrong
  // in both places is reported twice.
  CheckMembers(*options, arguments, true, &refusals);
  return refusals;
}

// The result points into the caller's vector and is valid only while that vector lives unchanged.
const McpToolSpec* McpToolCatalogue::Find(const std::vector<McpToolSpec>& specs,
                                          std::string_view name) {
  for (const McpToolSpec& spec : specs) {
    if (EqualsIgnoreCase(spec.Name, name)) return &spec;
  }
  return nullptr;
}

}  // namespace vscm
