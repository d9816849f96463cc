#include "cli/mcp/mcp_tool_catalogue.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "cli/app/vscm.h"
#include "cli/args/arg_text.h"

namespace vscm {

namespace {

using ArgText::EqualsIgnoreCase;
using Names = std::vector<std::string_view>;

// The options every command that signs in reads, in the order the schemas list them.
const Names kSignInSet = {
    "server",         "user",    "pass",      "trustedservercert", "servercertthumbprint",
    "certthumbprint", "certpfx", "certpfxpwd"};

struct Description {
  std::string_view tool;
  std::string_view text;
};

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

enum class Workspace { kNone, kOptional, kRequired };

// One group of tools with the same schema options: the sign-in set (with the named ones
// required), then `workspace` where asked, then the tools' own options.
struct OptionRow {
  Names tools;
  bool sign_in;
  Names sign_in_required;
  Workspace workspace;
  Names own;
  Names own_required;
};

const std::vector<OptionRow>& OptionRows() {
  using enum Workspace;
  static const std::vector<OptionRow> rows = {
      {{"add", "delete"}, true, {}, kOptional, {"file", "files", "directory", "clid"}, {}},
      {{"clean-workspace"}, true, {}, kOptional, {"clid"}, {}},
      {{"create-repo"}, true, {}, kNone, {"repository"}, {"repository"}},
      {{"create-repomap"},
       true,
       {},
       kNone,
       {"name", "path", "repository", "branch", "overwrite"},
       {"name", "path", "repository", "branch"}},
      {{"create-user"},
       true,
       {},
       kNone,
       {"username", "loginname", "auth", "group", "groups", "password", "requirecert",
        "usercertthumbprint"},
       {"username", "loginname", "auth", "group"}},
      {{"create-user-group"}, true, {}, kNone, {"group"}, {"group"}},
      {{"create-workspace"},
       true,
       {},
       kNone,
       {"name", "path", "repomap", "primaryfsname", "primaryfsendpoint", "secondaryfsname",
        "secondaryfsendpoint"},
       {"name", "path", "repomap"}},
      {{"create-workspace-cl"}, true, {}, kOptional, {"description"}, {"description"}},
      {{"delete-attachment"},
       true,
       {},
       kOptional,
       {"target", "clid", "id", "stash-scope", "key"},
       {"target", "key"}},
      {{"hello-agents", "logout"}, false, {}, kNone, {}, {}},
      {{"delete-stash"}, true, {}, kOptional, {"id", "scope"}, {"id"}},
      {{"delete-user", "show-user"}, true, {}, kNone, {"username"}, {"username"}},
      {{"delete-workspace"}, true, {}, kRequired, {}, {}},
      {{"delete-workspace-cl", "show-revision", "show-workspace-cl"},
       true,
       {},
       kOptional,
       {"clid"},
       {"clid"}},
      {{"download-attachment"},
       true,
       {},
       kOptional,
       {"target", "clid", "id", "stash-scope", "key", "out", "output"},
       {"target", "key"}},
      {{"edit"}, true, {}, kOptional, {"file", "files", "directory", "clid", "lock"}, {}},
      {{"edit-oidc"},
       true,
       {},
       kNone,
       {"authority", "clientid", "audience", "scopes", "authorizeendpoint", "tokenendpoint",
        "redirecturi", "requirepkce", "usernameclaim", "issuer", "clockskewseconds", "clear"},
       {}},
      {{"edit-repomap"},
       true,
       {},
       kNone,
       {"name", "path", "repository", "branch", "delete-path"},
       {"name"}},
      {{"edit-stash"},
       true,
       {},
       kOptional,
       {"id", "description", "replace-tag", "tag-value", "scope", "owners", "viewers"},
       {"id"}},
      {{"edit-user"},
       true,
       {},
       kNone,
       {"username", "loginname", "auth", "password", "requirecert", "usercertthumbprint"},
       {"username"}},
      {{"edit-user-groups"},
       true,
       {},
       kNone,
       {"username", "add-groups", "remove-groups"},
       {"username"}},
      {{"edit-workspace-cl", "submit-changelist"},
       true,
       {},
       kOptional,
       {"clid", "description"},
       {"clid", "description"}},
      {{"edit-workspace-settings"},
       true,
       {},
       kRequired,
       {"primaryfsname", "primaryfsendpoint", "secondaryfsname", "secondaryfsendpoint"},
       {}},
      {{"export-skills"}, false, {}, kNone, {"destination"}, {"destination"}},
      {{"history"}, true, {}, kOptional, {"file", "files", "directory", "count"}, {}},
      {{"list-attachments"},
       true,
       {},
       kOptional,
       {"target", "clid", "id", "stash-scope"},
       {"target"}},
      {{"list-ops"}, true, {}, kOptional, {"user", "users", "contains"}, {}},
      {{"list-repomaps", "list-repos", "list-user-groups", "list-users", "list-workspaces",
        "show-oidc", "status"},
       true,
       {},
       kNone,
       {},
       {}},
      {{"list-stashes"}, true, {}, kOptional, {"scope", "createdby", "repomap", "tags"}, {}},
      {{"list-workspace-cls"}, true, {}, kOptional, {"tags"}, {}},
      {{"login"}, true, {"server", "user"}, kNone, {}, {}},
      {{"move"},
       true,
       {},
       kOptional,
       {"file", "directory", "destination", "clid"},
       {"destination"}},
      {{"reconcile"}, true, {}, kOptional, {"modified", "missing", "extra", "notlatest"}, {}},
      {{"refresh", "show-workspace-settings"}, true, {}, kOptional, {}, {}},
      {{"retrieve-stash"},
       true,
       {},
       kOptional,
       {"id", "boundcl", "conflicts", "scope", "revision"},
       {"id", "boundcl", "conflicts"}},
      {{"revert"}, true, {}, kOptional, {"file", "files", "directory", "unchanged"}, {}},
      {{"show-stash"}, true, {}, kOptional, {"id", "scope", "revision"}, {"id"}},
      {{"stash-changelist"},
       true,
       {},
       kOptional,
       {"clid", "description", "scope", "id", "owners", "viewers"},
       {"clid", "description"}},
      {{"submit-files"}, true, {}, kOptional, {"file", "files", "description"}, {"description"}},
      {{"sync"}, true, {}, kOptional, {"clid", "clfiles", "directory", "destination"}, {}},
      {{"undo-revision"}, true, {}, kOptional, {"clid", "target-clid", "description"}, {"clid"}},
      {{"upload-attachment"},
       true,
       {},
       kOptional,
       {"target", "clid", "id", "stash-scope", "file", "key"},
       {"target", "file"}},
  };
  return rows;
}

bool Holds(const Names& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [name](std::string_view n) { return EqualsIgnoreCase(n, name); });
}

// The sign-in set with the named options required.
std::vector<McpOptionSpec> AuthOptions(const Names& required) {
  std::vector<McpOptionSpec> specs;
  for (std::string_view name : kSignInSet) {
    specs.push_back({std::string(name), Holds(required, name)});
  }
  return specs;
}

// The list with `workspace` appended, unless it holds one already.
std::vector<McpOptionSpec> WithWorkspace(std::vector<McpOptionSpec> specs, bool required) {
  const bool present = std::any_of(specs.begin(), specs.end(), [](const McpOptionSpec& s) {
    return EqualsIgnoreCase(s.Name, "workspace");
  });
  if (!present) specs.push_back({"workspace", required});
  return specs;
}

using OptionSpecTable = std::map<std::string, std::vector<McpOptionSpec>, ArgText::IgnoreCaseLess>;

OptionSpecTable BuildMcpOptionSpecs() {
  OptionSpecTable table;
  for (const OptionRow& row : OptionRows()) {
    std::vector<McpOptionSpec> specs;
    if (row.sign_in) specs = AuthOptions(row.sign_in_required);
    if (row.workspace != Workspace::kNone) {
      specs = WithWorkspace(std::move(specs), row.workspace == Workspace::kRequired);
    }
    for (std::string_view own : row.own)
      specs.push_back({std::string(own), Holds(row.own_required, own)});
    for (std::string_view tool : row.tools) table[std::string(tool)] = specs;
  }
  return table;
}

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
  for (const McpOptionSpec& option : spec.OptionSpecs) {
    // A repeated name keeps its place; object assignment replaces in place.
    properties[option.Name] = {
        {"type", boost::json::array{"string", "number", "boolean", "array", "object"}}};
    if (option.Required) required.push_back(boost::json::string(option.Name));
  }
  boost::json::object schema;
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

}  // namespace

std::vector<McpToolSpec> McpToolCatalogue::GetMcpToolSpecs() {
  const VSCM::CommandMap commands = VSCM::BuildCommandMap();  // ordered ignoring case
  const OptionSpecTable options = BuildMcpOptionSpecs();
  std::vector<McpToolSpec> specs;
  for (const auto& [word, command] : commands) {
    if (EqualsIgnoreCase(word, "host-server") || EqualsIgnoreCase(word, "host-file-server")) {
      continue;
    }
    McpToolSpec spec;
    spec.Name = word;
    spec.Description = "Run '" + word + "'.";
    for (const Description& d : kDescriptions) {
      if (EqualsIgnoreCase(d.tool, word)) spec.Description = std::string(d.text);
    }
    if (auto found = options.find(word); found != options.end()) spec.OptionSpecs = found->second;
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

const McpToolSpec* McpToolCatalogue::Find(const std::vector<McpToolSpec>& specs,
                                          std::string_view name) {
  for (const McpToolSpec& spec : specs) {
    if (EqualsIgnoreCase(spec.Name, name)) return &spec;
  }
  return nullptr;
}

}  // namespace vscm
