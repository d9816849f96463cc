// ContractSet: one component's set of JSON contracts with its options, and AotJsonMetadata, the
// process-wide registry that asks the registered sets, newest first, for a type's contract.
// Each library adds the types it owns to a set at start-up; cli/startup registers the five sets
// in their fixed order before any JSON is written or read.
#pragma once

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "foundation/json/type_info.h"

namespace vscm {

class ContractSet {
 public:
  ContractSet(std::string name, bool case_sensitive_names)
      : name_(std::move(name)), case_sensitive_names_(case_sensitive_names) {}
  ContractSet(const ContractSet&) = delete;
  ContractSet& operator=(const ContractSet&) = delete;

  const std::string& name() const { return name_; }
  // Only WorkspaceJsonContext matches member names exactly.
  bool case_sensitive_names() const { return case_sensitive_names_; }

  // Adds a covered type under its contract name in this set; done at start-up only, before the
  // first lookup. A record is named by its contract ("LoginResult") unless the set gives it a
  // name of its own; every other type needs one ("ListString", "DictionaryUInt64UInt64").
  // One C++ type may carry two names where two shapes share it ("StringArray", "ListString").
  template <class V>
  requires json_internal::HasContract<V>
  void Add() { Add(ContractOf<V>()); }
  template <class V>
  void Add(std::string name) {
    Add(ContractOf<V>(), std::move(name));
  }
  void Add(const TypeInfo& info) { Add(info, info.name()); }
  void Add(const TypeInfo& info, std::string name);

  // The contract of exactly this type, or null when the set does not cover it.
  const TypeInfo* GetTypeInfo(std::type_index type) const;
  // The number of contract names the set holds.
  size_t size() const;
  // Every contract name, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string name_;
  bool case_sensitive_names_;
  // Read by every thread after start-up; shared locking keeps lookups from queueing.
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, const TypeInfo*> types_;
  std::map<std::string, std::type_index> names_;
};

// The shared set: protocol records, stored records and the transport envelope.
struct AotJsonContext {
  static ContractSet& Default();
};
// The file server's status file and attachment maps.
struct VorlenFileServerJsonContext {
  static ContractSet& Default();
};
// The workspace engine's refresh cache; member names match exactly.
struct WorkspaceJsonContext {
  static ContractSet& Default();
};
// The workspace helper's parameter and result records.
struct WorkspaceHelperJsonContext {
  static ContractSet& Default();
};
// The front end's host-command envelope and version.
struct VscmJsonContext {
  static ContractSet& Default();
};

// A type's contract together with the set that answered for it.
struct JsonContractLookup {
  const TypeInfo* contract = nullptr;
  const ContractSet* set = nullptr;
  explicit operator bool() const { return contract != nullptr; }
};

class AotJsonMetadata {
 public:
  // Appends a set unless this same instance is already registered; null is ignored.
  static void RegisterContext(const ContractSet* set);
  // Asks the registered sets from the newest to the oldest; empty when none covers the type.
  static JsonContractLookup GetTypeInfo(std::type_index type);
  static std::vector<const ContractSet*> RegisteredSets();
};

}  // namespace vscm
