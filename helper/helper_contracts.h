// RegisterWorkspaceHelperContracts: the helper library's share of the process start-up, called
// by cli/startup before the sets are registered in AotJsonMetadata.
#pragma once

namespace vscm {

// Adds every record of the helper's messages to WorkspaceHelperJsonContext. Safe to call more
// than once.
void RegisterWorkspaceHelperContracts();

}  // namespace vscm
