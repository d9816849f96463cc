// The per-user data directory every client-side role keeps its state under (saved login,
// workspace descriptions, token cache, session keys, logs), and the small path conversions
// between full paths and workspace-relative names.
#pragma once

#include <string>
#include <string_view>

#include "foundation/values/result.h"

namespace vscm::Utils {

// The data directory: a full path with '/' separators ending in '/', created (mode 0700) if
// missing. Resolved once: an override, else VORLEN_SCM_APPDATA (trimmed, relative to the current
// directory), else the default root; later changes of the environment have no effect.
Result<std::string> GetApplicationDataPath();
// Replaces the data directory for the rest of the process. False with `error` set when the path
// is blank (nothing changes) or cannot be created (the path is cleared, so the next
// GetApplicationDataPath resolves it again).
bool SetApplicationDataPathPathOverride(std::string_view path, std::string* error);
// $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with "VorlenSCM"; not created.
Result<std::string> GetDefaultApplicationDataRoot();
// Creates the current data directory; on failure clears it and reports why.
Status EnsureApplicationDataPathExists();

// `name` with '/' separators, without as many leading characters as `root` has (unchanged when
// the root is at least as long). Only the root's length counts: callers pass a prefix.
std::string ConvertFullFilenameToWorkspaceFilename(std::string_view name, std::string_view root);
// The same for a directory path (a trailing '/' dropped); a root longer than the path fails.
Result<std::string> ConvertFullPathToWorkspacePath(std::string_view path, std::string_view root);
// Full path, '/' separators, no doubled or trailing '/'; blank input gives "".
std::string NormalizePathForWorkspaceInference(std::string_view path);
// The path equals the root or lies below it, compared by whole segments.
bool IsPathWithinRootForWorkspaceInference(std::string_view path, std::string_view root);

}  // namespace vscm::Utils
