/*
 * Prints the command line help to the console, either the global summary or the stored text of a
 * single command. The global help is driven by two constant tables, one of command groups and one
 * of option groups; PrintGroups walks a table and hands each row to a printer that fixes the
 * column width. A command's own help comes from CommandHelpTexts instead and is cut into lines by
 * PrintHelpText. The two sources are not linked: a command listed here gets detailed help only if
 * it also has an entry there.
 */
#include "cli/help/help_printer.h"

#include <string>
#include <vector>

#include "cli/console/console.h"
#include "cli/help/command_help_texts.h"
#include "foundation/values/version.h"

namespace vscm::Help {

namespace {

// One line of a help table. Both members are views, which suits the string literals below because
// literals live as long as the program; a row filled from a temporary string would be left
// pointing at freed memory.
struct Row {
  std::string_view name;
  std::string_view description;
};
// A heading with the rows printed under it. The heading carries its own two-blank indent because
// PrintGroups writes it unchanged, while the rows hold bare names and get their indent from
// PrintRow.
struct Group {
  std::string_view heading;
  std::vector<Row> rows;
};

// The global help's command groups, in the order shown.
const Group kCommandGroups[] = {
    {"  Auth & Session:",
     {{"login", "Authenticate and save a binding"},
      {"logout", "Remove saved login"},
      {"show-oidc", "Show server OpenID Connect (OIDC) configuration"},
      {"edit-oidc", "Edit server OpenID Connect (OIDC) configuration"},
      {"status", "Show login/workspace status"},
      {"host-server", "Host a Vorlen server process"},
      {"host-file-server", "Host a standalone Vorlen file server process"},
      {"mcp", "Run vscm as a stdio MCP server"}}},
    {"  Users & Groups:",
     {{"list-users", "List all user accounts"},
      {"show-user", "Show one user account"},
      {"create-user", "Create a user account"},
      {"edit-user", "Edit a user account"},
      {"edit-user-groups", "Edit a user's group memberships"},
      {"delete-user", "Delete a user account"},
      {"list-user-groups", "List all user groups"},
      {"create-user-group", "Create a user group"}}},
    {"  Repository:",
     {{"create-repo", "Create a repository"},
      {"delete-branch", "Delete a repository branch"},
      {"list-repos", "List repositories and branches"},
      {"create-repomap", "Create a repository map"},
      {"edit-repomap", "Edit a repository map"},
      {"list-repomaps", "List repository maps"}}},
    {"  Workspace:",
     {{"create-workspace", "Create a workspace"},
      {"delete-workspace", "Delete a workspace (local)"},
      {"list-workspaces", "List available workspaces"},
      {"edit-workspace-settings", "Edit workspace settings (local)"},
      {"show-workspace-settings", "Show workspace settings (local)"},
      {"refresh", "Refresh a workspace"},
      {"reconcile", "Reconcile and list modified/missing/extra/not-latest files"},
      {"sync", "Sync files to a revision"},
      {"clean-workspace", "Clean workspace to a revision"},
      {"host-workspace", "Turn vscm into a long-lived process"}}},
    {"  History & Inspection:",
     {{"history", "List revision history"},
      {"show-revision", "Show a revision changelist"},
      {"undo-revision", "Create inverse workspace operations for a revision changelist"}}},
    {"  File Operations:",
     {{"add", "Mark files and directories for add"},
      {"edit", "Mark files and directories for edit"},
      {"delete", "Mark files and directories for delete"},
      {"move", "Move a file or directory"},
      {"revert", "Revert file and directory operations"},
      {"list-ops", "List active file operations"}}},
    {"  Changelists:",
     {{"create-workspace-cl", "Create a workspace changelist"},
      {"list-workspace-cls", "List workspace changelists"},
      {"show-workspace-cl", "Show changelist details"},
      {"edit-workspace-cl", "Edit a workspace changelist"},
      {"delete-workspace-cl", "Delete a workspace changelist"}}},
    {"  Stashes:",
     {{"list-stashes", "List stashed changelists"},
      {"stash-changelist", "Stash a workspace changelist"},
      {"show-stash", "Show stash details and operations"},
      {"edit-stash", "Edit a stash description and access lists"},
      {"delete-stash", "Delete a stash by numeric ID"},
      {"retrieve-stash", "Retrieve a stashed changelist"}}},
    {"  Attachments:",
     {{"list-attachments", "List attachments by target"},
      {"upload-attachment", "Upload an attachment by target"},
      {"download-attachment", "Download an attachment by target"},
      {"delete-attachment", "Delete an attachment by target"}}},
    {"  Submit:",
     {{"submit-changelist", "Submit a workspace changelist"},
      {"submit-files", "Submit specified files"}}},
    {"  Agents & Skills:",
     {{"hello-agents", "Show AI agent onboarding guidance"},
      {"export-skills", "Export embedded skill files to a directory"}}},
};

// The global help's option groups, in the order shown.
const Group kOptionGroups[] = {
    {"  Global:",
     {{"--help / --h", "Show help (or: <command> --help for command help)"},
      {"--workspace:<name>",
       "Workspace name (if omitted, inferred from current directory when possible)"}}},
    {"  Common:",
     {{"--file:<path>", "Single file path"},
      {"--files:<list>", R"(File list: JSON (["a","b"]) or CSV (a,b) (braces allowed))"},
      {"--description:<text>", "Description"}}},
    {"  Auth (when no saved binding exists):",
     {{"--server:<host:port>", "Server address"},
      {"--user:<username>", "Username"},
      {"--pass:<password>", "Password"},
      {"--trustedservercert:true|false", "Require server to provide a trusted certificate"},
      {"--servercertthumbprint:<sha256>", "Server certificate SHA-256 thumbprint"},
      {"--certthumbprint:<thumbprint>", "Client certificate thumbprint"},
      {"--certpfx:<path>", "Client certificate PFX path"},
      {"--certpfxpwd:<password>", "Client certificate PFX password"}}},
};

// Builds the whole line before writing it, so a row reaches the console in one call. With width
// 23, "login" has 5 characters and gets 18 blanks, and its description starts after 4 + 23 + 2 =
// 29 characters.
void PrintRow(size_t width, std::string_view name, std::string_view description) {
  std::string line = "    ";
  line += name;
  // The test guards an unsigned subtraction: for a name longer than the width the difference would
  // wrap to a huge count. Such a name is printed in full, with only the two blanks below before
  // its description.
  if (name.size() < width) line.append(width - name.size(), ' ');
  line += "  ";
  line += description;
  Console::OutLine(line);
}

// Takes the row printer as a parameter so that commands and options share this loop but keep their
// own column widths. The callers get the count from std::size, so a new group needs no change
// outside its table.
template <class PrintOne>
void PrintGroups(const Group* groups, size_t count, PrintOne print) {
  for (size_t i = 0; i < count; ++i) {
    // The empty line goes between groups only, so the first heading directly follows the caller's
    // "Commands:" or "Options:" line. Three option groups give two empty lines.
    if (i > 0) Console::OutLine("");
    Console::OutLine(groups[i].heading);
    for (const Row& row : groups[i].rows) print(row.name, row.description);
  }
}

}  // namespace

void PrintGlobalCommand(std::string_view name, std::string_view description) {
  // 23 is the length of edit-workspace-settings and show-workspace-settings, the longest names in
  // the command table. A longer name needs a larger width here, or its description falls out of
  // the column.
  PrintRow(23, name, description);
}

void PrintGlobalOption(std::string_view name, std::string_view description) {
  // 31 is the length of --servercertthumbprint:<sha256>, the longest entry in the option table.
  PrintRow(31, name, description);
}

// PrintGroups writes no empty line before its first group or after its last, so the ones that set
// off the two sections are written here.
void PrintGlobalHelp() {
  Console::OutLine("");
  Console::OutLine("VSCM - Vorlen SCM command line client");
  Console::OutLine("Version: " + Version::Current().ToString());
  Console::OutLine("");
  Console::OutLine("Usage:");
  Console::OutLine("  VSCM <command> [options]");
  Console::OutLine("");
  Console::OutLine("Commands:");
  PrintGroups(kCommandGroups, std::size(kCommandGroups), PrintGlobalCommand);
  Console::OutLine("");
  Console::OutLine("Options:");
  PrintGroups(kOptionGroups, std::size(kOptionGroups), PrintGlobalOption);
  Console::OutLine("");
  Console::OutLine("Options accept: --key:value (values may be quoted). Flags: --help / --h.");
  // The two adjacent literals form one string, so this is a single output line.
  Console::OutLine(
      "If you need to pass a path that begins with '-', use the `--` terminator then provide it "
      "as a positional.");
  Console::OutLine("");
}

// Cuts the text at each "\n" without copying, as substr of a view is again a view. For "a\nb" the
// first pass finds the break at 1 and writes "a"; the second starts at 2, finds none and writes
// "b". An empty text still gives one empty line before the closing one.
void PrintHelpText(std::string_view text) {
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    // On the last line npos is passed on as the length, which substr takes as the rest of the
    // text.
    Console::OutLine(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    // If the text ends in "\n", start becomes text.size(), which find and substr still accept; the
    // result is one more empty line.
    start = end + 1;
  }
  Console::OutLine("");
}

// Stops at the first matching entry. The comparison is case-sensitive and takes no prefixes, so
// neither "Login" nor "log" finds "login". Nothing is printed when the result is false, which
// leaves any message to the caller.
bool PrintCommandHelp(std::string_view command) {
  for (const CommandHelpText& help : CommandHelpTexts()) {
    if (help.command == command) {
      PrintHelpText(help.text);
      return true;
    }
  }
  return false;
}

}  // namespace vscm::Help
