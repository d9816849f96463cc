// RegisterWorkspaceContracts: adds the forms of the workspace engine's stored sets and maps
// ("oodf.json", "FolderHistory.json", "ChangelistTags.json") to the shared contract set; the
// engine's own set holds only the refresh cache. Called once at start-up, before the contract
// sets are registered.
#pragma once

namespace vscm {

void RegisterWorkspaceContracts();

}  // namespace vscm
