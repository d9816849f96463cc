#include "workspace/workspace_contracts.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/json/contract_set.h"

namespace vscm {

void RegisterWorkspaceContracts() {
  auto& ws = WorkspaceJsonContext::Default();
  ws.Add<std::set<uint64_t>>();
  ws.Add<std::map<uint64_t, std::vector<uint64_t>>>();      // FolderHistory.json
  ws.Add<std::map<std::string, std::vector<uint64_t>>>();   // ChangelistTags.json
}

}  // namespace vscm
