#include "foundation/json/contract_set.h"

#include <atomic>
#include <cstdint>

#include "foundation/values/result.h"

namespace vscm {
namespace {

// Bumped by every change to a set or to the registry: the lookups each thread keeps are good
// while it stands still (after start-up, always).
std::atomic<uint64_t>& ContractsGeneration() {
  static std::atomic<uint64_t> generation{0};
  return generation;
}

}  // namespace

void ContractSet::Add(const TypeInfo& info, std::string name) {
  std::unique_lock lock(mu_);
  types_[info.type()] = &info;
  const auto [it, added] = names_.emplace(std::move(name), info.type());
  // A name stands for one type: a second type under it would be a registration slip.
  VSCM_CHECK(added || it->second == info.type());
  ContractsGeneration().fetch_add(1, std::memory_order_release);
}

const TypeInfo* ContractSet::GetTypeInfo(std::type_index type) const {
  std::shared_lock lock(mu_);
  auto it = types_.find(type);
  return it == types_.end() ? nullptr : it->second;
}

size_t ContractSet::size() const {
  std::shared_lock lock(mu_);
  return names_.size();
}

std::vector<std::string> ContractSet::Names() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(names_.size());
  for (const auto& [name, type] : names_) out.push_back(name);
  return out;
}

ContractSet& AotJsonContext::Default() {
  static ContractSet set("AotJsonContext", false);
  return set;
}

ContractSet& VorlenFileServerJsonContext::Default() {
  static ContractSet set("VorlenFileServerJsonContext", false);
  return set;
}

ContractSet& WorkspaceJsonContext::Default() {
  static ContractSet set("WorkspaceJsonContext", true);
  return set;
}

ContractSet& WorkspaceHelperJsonContext::Default() {
  static ContractSet set("WorkspaceHelperJsonContext", false);
  return set;
}

ContractSet& VscmJsonContext::Default() {
  static ContractSet set("VscmJsonContext", false);
  return set;
}

namespace {

struct Registry {
  std::shared_mutex mu;
  std::vector<const ContractSet*> sets;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void AotJsonMetadata::RegisterContext(const ContractSet* set) {
  if (set == nullptr) return;
  Registry& reg = TheRegistry();
  std::unique_lock lock(reg.mu);
  for (const ContractSet* s : reg.sets) {
    if (s == set) return;
  }
  reg.sets.push_back(set);
  ContractsGeneration().fetch_add(1, std::memory_order_release);
}

JsonContractLookup AotJsonMetadata::GetTypeInfo(std::type_index type) {
  // Every record written or read asks here, from every connection's thread: each thread keeps
  // what it found, so that the shared locks (and the cache lines they bounce between cores)
  // are taken once per type and thread.
  struct Found {
    uint64_t generation = ~uint64_t{0};
    std::unordered_map<std::type_index, JsonContractLookup> by_type;
  };
  thread_local Found found;
  const uint64_t generation = ContractsGeneration().load(std::memory_order_acquire);
  if (found.generation != generation) {
    found.by_type.clear();
    found.generation = generation;
  }
  if (auto it = found.by_type.find(type); it != found.by_type.end()) return it->second;
  JsonContractLookup lookup;
  {
    Registry& reg = TheRegistry();
    std::shared_lock lock(reg.mu);
    for (auto it = reg.sets.rbegin(); it != reg.sets.rend(); ++it) {
      if (const TypeInfo* info = (*it)->GetTypeInfo(type)) {
        lookup = {info, *it};
        break;
      }
    }
  }
  // A change after `generation` was read empties this thread's lookups on its next call.
  found.by_type.emplace(type, lookup);
  return lookup;
}

std::vector<const ContractSet*> AotJsonMetadata::RegisteredSets() {
  Registry& reg = TheRegistry();
  std::shared_lock lock(reg.mu);
  return reg.sets;
}

}  // namespace vscm
