// The path rules of the helper's commands: caller paths made absolute against the workspace
// root, the test that a path lies inside the workspace, and the conversion to workspace names
// and UIDs. The root is the loaded workspace's root as the engine normalised it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vscm::HelperPaths {

// The path trimmed of surrounding blanks, joined under the root when it does not begin with
// "/", with "." and ".." resolved and every trailing "/" removed. Backslashes stay as they are.
std::string NormalizeFullPath(std::string_view root, std::string_view path);
// The path (trailing "/" ignored) is the root or lies below it, letter case ignored; whole
// segments only, so /wsx/a is not under /ws.
bool IsUnderWorkspace(std::string_view root, std::string_view path);
// The workspace name of the path (absolute, or relative to the root), or none when it lies
// outside the workspace.
std::optional<std::string> NormalizeWorkspacePath(std::string_view root, std::string_view path);

// The WUID of a file given by its path inside the workspace.
uint64_t FileWUID(std::string_view root, std::string_view full_path);
// The UID of a directory given by its path inside the workspace: 0 for the root itself.
uint64_t DirectoryUID(std::string_view root, std::string_view full_path);

}  // namespace vscm::HelperPaths
