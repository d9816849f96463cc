// Small file operations shared by the roles: read-only marks, quiet deletes, renames that never
// replace a file, case-only renames, and the one check that every path from outside passes
// before it is joined to a local root.
#pragma once

#include <filesystem>
#include <string_view>

#include "foundation/text/log_manager.h"
#include "foundation/values/result.h"

namespace vscm::Utils {

// Gives the owner write permission back when the file exists and lacks it. A failure is logged
// at WARN when a logger is given (may be null) and otherwise dropped.
void RemoveReadOnlyFromFileIfPresent(const std::filesystem::path& path,
                                     const LogManager::AotLog* logger);

// Deletes the file if it exists; errors are dropped.
void RemoveFileIfPresent(const std::filesystem::path& path);

// Renames `from` to `to`, failing (and changing nothing) when `to` already exists.
Status RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames a file within its directory, also when only the letter case changes: through a
// temporary name (a new GUID plus the new name's extension), then to the target. Neither step
// replaces an existing file; when the second fails the file is put back under its old name.
Status AttemptRenameFileCasing(const std::filesystem::path& path, std::string_view new_file_name);

// Whether a path has a whole segment "." or ".." (segments split at '/' and '\'): such a path
// may leave the folder it is joined to. "a..b.txt" is a plain name.
bool HasDotSegment(std::string_view path);

// A rooted name that joins under any root: "/" then segments that are neither empty, "." nor
// "..", with no NUL and no backslash. Repository paths, stashed workspace files and the names a
// server sends for a workspace's files all follow this rule.
bool IsSafeRootedPath(std::string_view path);

// Joins a relative path that came from a peer, a stored record or a user to a local root. The
// path must be non-empty, relative, '/'-separated, free of NUL and backslash, and have no empty,
// "." or ".." segment, so the result always lies under the root.
Result<std::filesystem::path> JoinPathUnderRoot(const std::filesystem::path& root,
                                                std::string_view relative);

}  // namespace vscm::Utils
