// RegisterWorkspaceContracts: adds the forms that only the workspace engine stores to the
// workspace's contract set (the files-not-at-latest set of "oodf.json"). Called once at
// start-up, before the contract sets are registered.
#pragma once

namespace vscm {

void RegisterWorkspaceContracts();

}  // namespace vscm
