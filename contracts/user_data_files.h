// The stored files whose loss would drop user data and that this library gives a form to: a
// workspace's changelists ("workspacecls/cls.json") and a file server's status ("fs.json").
// They are saved atomically (a temporary file swapped in, the old one kept as ".backup" during
// the swap) and read with the backup fallback; a file that exists but does not read is moved
// aside as "<file>.corrupt-<time>" and reported, never silently replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "contracts/file_server_status.h"
#include "foundation/values/result.h"
#include "protocol/model/workspace_cl.h"

namespace vscm {

// Relative to the workspace's metadata folder, and to the file server's base folder.
inline constexpr std::string_view kWorkspaceChangeListsFile = "workspacecls/cls.json";
inline constexpr std::string_view kFileServerStatusFile = "fs.json";

Status SaveWorkspaceChangeLists(const WorkspaceCLList& cls, const std::filesystem::path& path);
// None when there is no file; a failure when it does not read (it has been moved aside, so
// the caller may start afresh without losing it).
Result<std::optional<WorkspaceCLList>> LoadWorkspaceChangeLists(const std::filesystem::path& path);

Status SaveFileServerStatus(const FileServerStatus& status, const std::filesystem::path& path);
Result<std::optional<FileServerStatus>> LoadFileServerStatus(const std::filesystem::path& path);

}  // namespace vscm
