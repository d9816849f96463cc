/*
 * Prints a fixed onboarding text and exports embedded skill files to a folder on disk. The export
 * runs in two phases: it first settles the destination and loads each embedded file into a plan
 * held in memory, checking each target path on the way, and then walks that plan to create folders
 * and write. A refusal in the first phase therefore leaves the disk untouched. Writing goes
 * through a temporary sibling that is flushed and then renamed over the target, with exceptions
 * carrying failures up to the export, which turns them into an exit code.
 */
#include "cli/agents/agent_commands.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "cli/agents/embedded_skill_files.h"
#include "cli/args/arg_text.h"
#include "cli/console/console.h"
#include "foundation/values/guid.h"

namespace vscm {

namespace fs = std::filesystem;

namespace {

// One entry per printed line, with "" giving a blank line. Adjacent literals join, so a long line
// may span several source lines, and the comma alone ends an entry: dropping one merges two
// printed lines.
constexpr std::string_view kOnboarding[] = {
    "Hello, AI agent.",
    "",
    "VSCM gives you direct command-line access to Vorlen SCM repositories, workspaces, file "
    "operations, change lists, stashes, history, attachments, and submit workflows.",
    "",
    "Choose an integration mode:",
    "  Direct CLI: if you have shell access, run one-shot commands directly and inspect their "
    "output.",
    "  MCP: if you need persistent tool access, ask the user to make VSCM available as an MCP "
    "server by configuring their MCP client to launch:",
    "    vscm mcp",
    "  The MCP server is long-lived and exposes VSCM commands as tools. Do not run `vscm mcp` as "
    "a normal one-shot command.",
    "",
    "Start with these direct CLI commands:",
    "  vscm status                         Show login and workspace context",
    "  vscm --help                         List commands and global options",
    "  vscm <command> --help               Show command-specific help",
    "  vscm login --help                   Show authentication options",
    "  vscm export-skills --destination:<dir>  Export the embedded VSCM agent skill files",
    "",
    "Useful workflows include:",
    "  Inspect:  list-workspaces, list-repos, history, show-revision, reconcile, list-ops, "
    "list-workspace-cls",
    "  Workspace: refresh, sync, clean-workspace",
    "  Files:    add, edit, delete, move, revert",
    "  Change lists: create-workspace-cl, show-workspace-cl, edit-workspace-cl, "
    "delete-workspace-cl, submit-changelist",
    "  Recovery: list-stashes, show-stash, retrieve-stash, undo-revision",
    "  Sharing:  list-attachments, upload-attachment, download-attachment",
    "  Administration: users, groups, repositories, repository maps, and workspaces",
    "",
    "CLI conventions:",
    "  - Commands are flat: use `vscm <command> [options]`.",
    "  - Options use `--key:value`; `--help` and `--h` are the only flags.",
    "  - Workspace commands infer a workspace from the current directory when possible; otherwise "
    "pass `--workspace:<name>`.",
    "  - Most server operations reuse saved login context. Use `vscm login --help` and `vscm "
    "status` when auth context is unclear.",
    "  - Read command help and inspect state before mutating files, change lists, or server data.",
};

// One file to write, with its content already loaded, so that the writing phase no longer depends
// on reading embedded data.
struct PlanItem {
  fs::path DestinationPath;
  std::string Content;
};

// Why `text` cannot be a path here; none when it can.
std::optional<std::string> InvalidPathReason(std::string_view text) {
  // System calls take C strings, which end at the first NUL, so the rest of such a path would be
  // silently cut off.
  if (text.find('\0') != std::string_view::npos) return "the path holds a NUL character";
  // PATH_MAX counts the terminating NUL, hence `>=`: with a limit of 4096, 4095 characters pass
  // and 4096 do not.
  if (text.size() >= PATH_MAX) return "the path is too long";
  return std::nullopt;
}

// The name stays in the target's own folder, because a rename cannot cross file systems. The fresh
// GUID keeps parallel exports from sharing a temporary file.
std::string TemporaryName(const fs::path& target) {
  std::string id = Guid::NewGuid().ToString();
  std::erase(id, '-');
  return target.string() + "." + id + ".tmp";
}

void WriteAll(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    throw fs::filesystem_error("cannot create", path,
                               std::error_code(errno, std::generic_category()));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close() may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw fs::filesystem_error("cannot write", path,
                                 std::error_code(error, std::generic_category()));
    }
    // A write may take fewer bytes than asked: if 4096 of 10000 go out, the next pass offers the
    // remaining 5904 from offset 4096.
    written += static_cast<size_t>(n);
  }
  // Flushed before the caller renames the file, so that the final name is not given to content
  // still waiting in memory.
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  if (::close(fd) != 0 || !synced) {
    throw fs::filesystem_error("cannot write", path,
                               std::error_code(error, std::generic_category()));
  }
}

}  // namespace

int AgentCommands::ExecuteHelloAgents(const ParsedArgs& parsed) {
  for (std::string_view line : kOnboarding) Console::OutLine(line);
  return 0;
}

void AgentCommands::WriteFileAtomically(const fs::path& path, std::string_view bytes) {
  const std::string temporary = TemporaryName(path);
  try {
    WriteAll(temporary, bytes);
    // Replaces an existing target in one step: a reader opens either the old file or the complete
    // new one.
    fs::rename(temporary, path);
  } catch (...) {
    // The error_code overload does not throw on a failed removal, so the original exception is the
    // one rethrown below.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

bool AgentCommands::IsPathUnderDirectory(const fs::path& path, const fs::path& directory) {
  std::string dir = fs::absolute(directory).lexically_normal().string();
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  // The single closing slash makes the prefix end at a folder boundary: "/dest/" matches "/dest/x"
  // but not "/dest2/x", nor "/dest" itself. For the root, the loop leaves an empty string and this
  // restores "/".
  dir += '/';
  // Case matters to this file system: "/Dest" does not hold "/dest/x".
  return fs::absolute(path).lexically_normal().string().starts_with(dir);
}

int AgentCommands::ExecuteExportSkills(const ParsedArgs& parsed) {
  std::string given;
  if (!parsed.TryGetOption("destination", &given) || ArgText::IsBlank(given)) {
    Console::ErrLine("Missing required option: destination");
    return 2;
  }
  // A view into `given`, which must stay alive and unchanged while this is used.
  const std::string_view trimmed = ArgText::Trim(given);
  fs::path destination;
  std::optional<std::string> invalid = InvalidPathReason(trimmed);
  if (!invalid.has_value()) {
    std::error_code ec;
    destination = fs::absolute(fs::path(trimmed), ec).lexically_normal();
    if (ec) invalid = ec.message();
  }
  if (invalid.has_value()) {
    Console::ErrLine("Invalid option value: destination (" + *invalid + ")");
    return 2;
  }
  // A trailing separator would make the joined targets read ".../dest//skill".
  if (destination.has_relative_path() && destination.filename().empty()) {
    // "/tmp/dest/" has an empty filename and becomes "/tmp/dest"; "/" has no relative part and
    // stays as it is.
    destination = destination.parent_path();
  }
  std::error_code ec;
  if (fs::exists(destination, ec) && !fs::is_directory(destination, ec)) {
    Console::ErrLine("Destination is a file: " + destination.string());
    return 2;
  }

  std::vector<PlanItem> plan;
  for (const EmbeddedSkillFile& file : EmbeddedSkillFiles::List()) {
    PlanItem item;
    std::string error;
    if (!EmbeddedSkillFiles::TryReadEmbeddedSkillFile(file, &item.Content, &error)) {
      Console::ErrLine(error);
      return 1;
    }
    item.DestinationPath = destination / file.SkillName / file.RelativePath;
    // Joining with an absolute path discards the destination, and ".." parts can climb out of it,
    // so the joined result is what gets checked.
    if (!IsPathUnderDirectory(item.DestinationPath, destination)) {
      Console::ErrLine("Embedded skill path escapes destination: " + file.SkillName + "/" +
                       file.RelativePath);
      return 1;
    }
    // A rename cannot put a file in a directory's place, so this is refused before writing starts.
    // A target that does not exist yet passes.
    if (fs::is_directory(item.DestinationPath, ec)) {
      Console::ErrLine("Destination path is a directory: " + item.DestinationPath.string());
      return 2;
    }
    plan.push_back(std::move(item));
  }

  // Atomicity holds per file, not for the whole export: if the third item fails, the first two
  // stay written and the result is 1.
  try {
    fs::create_directories(destination);
    for (const PlanItem& item : plan) {
      const fs::path parent = item.DestinationPath.parent_path();
      if (parent.empty()) {
        throw std::runtime_error("Could not determine parent directory for " +
                                 item.DestinationPath.string());
      }
      fs::create_directories(parent);
      WriteFileAtomically(item.DestinationPath, item.Content);
      Console::OutLine("Exported " + item.DestinationPath.string());
    }
  } catch (const std::exception& e) {
    Console::ErrLine(std::string("Failed to export skills: ") + e.what());
    return 1;
  }
  return 0;
}

}  // namespace vscm
