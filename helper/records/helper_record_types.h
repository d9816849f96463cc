// The records of the workspace helper's contract set by the set's own names, for code that
// knows a record only by name (an editor host's generic paths, diagnostics, the tests): how a
// fresh record is made, and each member read and stored by name as its JSON value. Everything
// here is driven by the records' member tables; RegisterWorkspaceHelperRecordContracts adds
// the same records, with the collections and values they carry, to WorkspaceHelperJsonContext.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "foundation/json/type_info.h"
#include "foundation/values/result.h"

namespace vscm {

class HelperRecordType;

// One record of the helper's set, owned, of a type known at run time.
class HelperRecord {
 public:
  HelperRecord(const HelperRecordType& type, std::unique_ptr<void, void (*)(void*)> value)
      : type_(&type), value_(std::move(value)) {}

  const HelperRecordType& type() const { return *type_; }
  const void* get() const { return value_.get(); }
  void* get() { return value_.get(); }
  // The record as a T, or null when it is of another type.
  template <class T>
  T* As();

 private:
  const HelperRecordType* type_;  // one of the catalogue's, which live as long as the process
  std::unique_ptr<void, void (*)(void*)> value_;
};

// A member as the catalogue names it.
struct HelperMemberInfo {
  std::string name;  // also its JSON name
  bool settable;     // false for the computed members, which are written and never read
};

class HelperRecordType {
 public:
  // How a reader makes the record: its parameterless constructor, a constructor with one
  // parameter (the result code, or the record a view wraps), or not at all.
  enum class Creation { kParameterless, kOneArgument, kNone };

  HelperRecordType(std::string name, Creation creation)
      : name_(std::move(name)), creation_(creation) {}
  virtual ~HelperRecordType() = default;
  HelperRecordType(const HelperRecordType&) = delete;
  HelperRecordType& operator=(const HelperRecordType&) = delete;

  // The set's name for the record ("MarkForAddParams", "WorkspaceHelperChangeListOperation").
  const std::string& name() const { return name_; }
  Creation creation() const { return creation_; }
  virtual const TypeInfo& contract() const = 0;

  // A new record as the reader starts one: by the parameterless constructor, or by the
  // one-argument constructor given the parameter type's default (Ok, a new operation or
  // changelist). Fails for the record without a creator.
  virtual Result<HelperRecord> Create() const = 0;
  // The members in JSON order.
  virtual std::vector<HelperMemberInfo> Members() const = 0;
  // The member's current value as compact JSON, written even when it holds its default.
  virtual Result<std::string> GetMember(const HelperRecord& record,
                                        std::string_view member) const = 0;
  // Stores the value that `json` holds, read by the member's own rules. Fails for an unknown
  // or computed member and for a value of the wrong kind; a failed store leaves the record as
  // it was.
  virtual Status SetMember(HelperRecord& record, std::string_view member,
                           std::string_view json) const = 0;
  // The whole record as compact JSON, through its contract.
  virtual Result<std::string> Write(const HelperRecord& record) const = 0;

 private:
  std::string name_;
  Creation creation_;
};

template <class T>
T* HelperRecord::As() {
  return type_->contract().type() == std::type_index(typeid(T)) ? static_cast<T*>(value_.get())
                                                                : nullptr;
}

// Every record of the set, in the set's order; built once.
std::span<const HelperRecordType* const> AllHelperRecordTypes();
// The record the set knows by `name` (exact), or null.
const HelperRecordType* FindHelperRecordType(std::string_view name);

// Adds every record of the catalogue and the collections and values they carry to
// WorkspaceHelperJsonContext. Safe to call more than once.
void RegisterWorkspaceHelperRecordContracts();

}  // namespace vscm
