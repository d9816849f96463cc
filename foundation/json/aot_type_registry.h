// AotTypeRegistry: turns the type name carried by a typed envelope back into a record type. It
// holds the fixed vocabulary of records that may travel in an envelope or an encrypted object;
// each library adds its records at start-up, and lookups are exact and case-sensitive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/type_info.h"

namespace vscm {

class AotTypeRegistry {
 public:
  // Adds a record type under its full name; start-up only.
  static void Add(const TypeInfo& type);
  template <class T>
  static void Add() {
    Add(ContractOf<T>());
  }
  // A name's part before its first comma, trimmed, looked up exactly; null for a missing,
  // empty or blank name and for an unknown one.
  static const TypeInfo* Resolve(std::string_view name);
  static size_t size();
  // Every registered full name, sorted; for checks over the whole vocabulary.
  static std::vector<std::string> Names();
};

}  // namespace vscm
