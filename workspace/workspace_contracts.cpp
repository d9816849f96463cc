#include "workspace/workspace_contracts.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/json/contract_set.h"

namespace vscm {

void RegisterWorkspaceContracts() {
  // The engine's own set holds only the refresh cache and the per-file sorted maps (contracts
  // library); these sets and maps are shared forms and live in the shared set.
  auto& shared = AotJsonContext::Default();
  shared.Add<std::set<uint64_t>>("HashSetUInt64");  // oodf.json
  shared.Add<std::map<uint64_t, std::vector<uint64_t>>>(
      "DictionaryUInt64ListUInt64");  // FolderHistory.json
  shared.Add<std::map<std::string, std::vector<uint64_t>>>(
      "DictionaryStringListUInt64");  // ChangelistTags.json
  shared.Add<std::map<uint64_t, std::vector<int64_t>>>(
      "DictionaryUInt64ListInt64");  // Submitted.json
}

}  // namespace vscm
