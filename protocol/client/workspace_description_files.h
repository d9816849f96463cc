// The workspace description files of the per-user data directory: one "workspaces/<name>.json"
// per workspace, a plain data file holding its WorkspaceDesc.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/model/workspace_desc.h"

namespace vscm::Utils {

// The description of the workspace `name`; none when missing or unreadable, or when the name is
// not a valid workspace name (it becomes a file name).
std::optional<WorkspaceDesc> GetWorkspaceDescription(std::string_view name);
// No description file of that name exists (false for a name that is not a valid workspace name).
bool IsWorkspaceNameAvailable(std::string_view name);
// Every description in "workspaces/" that loads and names both its user and its server GUID, in
// the order the folder lists them; empty when the folder is missing.
std::vector<WorkspaceDesc> GetAllWorkspacesDescriptions();

}  // namespace vscm::Utils
