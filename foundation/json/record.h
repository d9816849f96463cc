// Record: the polymorphic root of every record that can travel in a typed envelope or be read by
// a type name resolved at run time. Plain nested records need not derive from it.
#pragma once

namespace vscm {

class TypeInfo;

class Record {
 public:
  virtual ~Record() = default;
  // The contract of the most derived record type; every record declaration overrides it
  // (VSCM_RECORD does), so a record held through a base writes all of its own members.
  virtual const TypeInfo& GetTypeInfo() const = 0;

 protected:
  Record() = default;
  Record(const Record&) = default;
  Record& operator=(const Record&) = default;
};

}  // namespace vscm
