// TypeInfo: the JSON contract of one type, type-erased, as the contract sets and the text
// operations hold it. Records get theirs from RecordContract; every other kind (numbers, lists,
// maps) from ValueContract around its JsonTraits.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <typeindex>

#include "foundation/json/json_traits.h"
#include "foundation/json/record.h"

namespace vscm {

class TypeInfo {
 public:
  TypeInfo(std::type_index type, std::string name, std::string full_name, std::string component)
      : type_(type),
        name_(std::move(name)),
        full_name_(std::move(full_name)),
        component_(std::move(component)) {}
  virtual ~TypeInfo() = default;
  TypeInfo(const TypeInfo&) = delete;
  TypeInfo& operator=(const TypeInfo&) = delete;

  std::type_index type() const { return type_; }
  // The contract's own name ("LoginResult", "ListString").
  const std::string& name() const { return name_; }
  // The type's full name ("VorlenSCM.LoginResult") and the component that defines it.
  const std::string& full_name() const { return full_name_; }
  const std::string& component() const { return component_; }
  // "<full name>, <component>": the ObjectType of a typed envelope.
  std::string ObjectTypeName() const { return full_name_ + ", " + component_; }

  // Writes the value at `value`, which points to an object of exactly this type.
  virtual void WriteValue(JsonWriter& w, const void* value) const = 0;
  // Reads into the constructed object at `value`, of exactly this type.
  virtual void ReadValue(JsonReader& r, void* value) const = 0;
  // Reads a new record of this type; null for JSON null. Fails for types that are no Record.
  virtual std::unique_ptr<Record> ReadRecord(JsonReader& r) const {
    r.Fail("The type " + full_name_ + " is not a record.");
  }

  // The length of the last text written at the top level, to size the next one's buffer.
  size_t size_hint() const { return size_hint_.load(std::memory_order_relaxed); }
  void set_size_hint(size_t n) const { size_hint_.store(n, std::memory_order_relaxed); }

 private:
  std::type_index type_;
  std::string name_;
  std::string full_name_;
  std::string component_;
  mutable std::atomic<size_t> size_hint_{0};
};

// The contract of a non-record type, built from its JsonTraits.
template <class V>
class ValueContract final : public TypeInfo {
 public:
  explicit ValueContract(std::string name)
      : TypeInfo(typeid(V), name, "System." + name, "System.Private.CoreLib") {}
  void WriteValue(JsonWriter& w, const void* value) const override {
    JsonTraits<V>::Write(w, *static_cast<const V*>(value));
  }
  void ReadValue(JsonReader& r, void* value) const override {
    JsonTraits<V>::Read(r, *static_cast<V*>(value));
  }
};

// The one contract of type V: a record's own, or a value contract made on first use.
template <class V>
const TypeInfo& ContractOf() {
  if constexpr (json_internal::HasContract<V>) {
    return V::JsonContract();
  } else {
    static const ValueContract<V> contract(typeid(V).name());
    return contract;
  }
}

}  // namespace vscm
