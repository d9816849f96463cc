// The workspace's preferred primary and secondary file servers, and the rules for editing them:
// a named server must be known to the file-server database; an endpoint left out is taken from
// the description, or from the first endpoint the database lists for the server; a secondary
// name that is blank or "none" clears the secondary.
#pragma once

#include "protocol/model/file_server_database.h"
#include "protocol/model/workspace_desc.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

// The primary's name when the description sets none.
inline constexpr std::string_view kDefaultPrimaryFileServer = "FS-DEFAULT";

// True when the request names nothing to change (all four texts null or blank).
bool IsEmptyFileServerEdit(const RequestEditWorkspaceSettings& request);

// Applies the edit to `desc`. On a failure (InvalidParameters with a Workspace_Error_* key and
// its arguments) `desc` is left as it was; on Ok the caller saves it.
VorlenResult ApplyFileServerPreferences(const RequestEditWorkspaceSettings& request,
                                        const FileServerDatabase& database, WorkspaceDesc& desc);

}  // namespace vscm
