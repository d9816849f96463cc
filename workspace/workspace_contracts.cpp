#include "workspace/workspace_contracts.h"

#include <cstdint>
#include <set>

#include "foundation/json/contract_set.h"

namespace vscm {

void RegisterWorkspaceContracts() { WorkspaceJsonContext::Default().Add<std::set<uint64_t>>(); }

}  // namespace vscm
