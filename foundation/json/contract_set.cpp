#include "foundation/json/contract_set.h"

#include "foundation/values/result.h"

namespace vscm {

void ContractSet::Add(const TypeInfo& info, std::string name) {
  std::unique_lock lock(mu_);
  types_[info.type()] = &info;
  const auto [it, added] = names_.emplace(std::move(name), info.type());
  // A name stands for one type: a second type under it would be a registration slip.
  VSCM_CHECK(added || it->second == info.type());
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
}

JsonContractLookup AotJsonMetadata::GetTypeInfo(std::type_index type) {
  Registry& reg = TheRegistry();
  std::shared_lock lock(reg.mu);
  for (auto it = reg.sets.rbegin(); it != reg.sets.rend(); ++it) {
    if (const TypeInfo* info = (*it)->GetTypeInfo(type)) return {info, *it};
  }
  return {};
}

std::vector<const ContractSet*> AotJsonMetadata::RegisteredSets() {
  Registry& reg = TheRegistry();
  std::shared_lock lock(reg.mu);
  return reg.sets;
}

}  // namespace vscm
