// The shared text operations of Utils that turn records into JSON text and back through the
// contract registry. SerializeJson/DeserializeJson report errors; SerializeObjectToJsonString
// and DeserializeFromJsonString turn every error into nothing, for callers that only need to
// know whether it worked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "foundation/json/contract_set.h"
#include "foundation/values/result.h"

namespace vscm::Utils {

namespace internal {
// The contract registered for `type`, or the failure that names the type.
Result<JsonContractLookup> FindContract(std::type_index type, const std::string& full_name);
Result<std::string> Write(const JsonContractLookup& found, const void* value, bool indented);
// Writes the text after what `*out` holds; on failure `*out` may hold part of it.
Status WriteTo(const JsonContractLookup& found, const void* value, bool indented, std::string* out);
// Reads `text` into `out` (of the found type); *is_null reports the JSON literal null.
Status Read(const JsonContractLookup& found, std::string_view text, void* out, bool* is_null);
bool IsNullLiteral(std::string_view text);
}  // namespace internal

// Re-indents compact JSON text: two blanks per level, "\n" line ends, ": " after names; strings
// are copied as they are, escapes included.
std::string IndentJson(std::string_view compact);
// Appends the indented form of `compact` to `out` as IndentJson lays it out, for a value that
// sits `level` levels deep in a larger document (its inner lines indented from there).
void AppendIndentedJson(std::string& out, std::string_view compact, int level);

// The JSON text of `value`, through the contract of its own (most derived) type.
template <class T>
Result<std::string> SerializeJson(const T& value, bool indented = false) {
  if constexpr (std::is_base_of_v<Record, T>) {
    const TypeInfo& info = value.GetTypeInfo();
    VSCM_ASSIGN_OR_RETURN(auto found, internal::FindContract(info.type(), info.full_name()));
    return internal::Write(found, dynamic_cast<const void*>(&value), indented);
  } else {
    VSCM_ASSIGN_OR_RETURN(auto found,
                          internal::FindContract(typeid(T), ContractOf<T>().full_name()));
    return internal::Write(found, &value, indented);
  }
}

// The compact text of `record` appended to `*out`, whose storage serves again: for a caller
// that writes many records, one after another, through one buffer.
Status AppendJson(const Record& record, std::string* out);

template <class T>
std::optional<std::string> SerializeObjectToJsonString(const T& value, bool indented = false) {
  auto text = SerializeJson(value, indented);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

// Reads a T; the JSON literal null gives an empty optional.
template <class T>
Result<std::optional<T>> DeserializeJson(std::string_view text) {
  VSCM_ASSIGN_OR_RETURN(auto found, internal::FindContract(typeid(T), ContractOf<T>().full_name()));
  if (internal::IsNullLiteral(text)) return std::optional<T>();
  T value{};
  bool is_null = false;
  VSCM_RETURN_IF_ERROR(internal::Read(found, text, &value, &is_null));
  if (is_null) return std::optional<T>();
  return std::optional<T>(std::move(value));
}

// Reads a T; nothing on any failure and for the JSON literal null.
template <class T>
std::optional<T> DeserializeFromJsonString(std::string_view text) {
  auto value = DeserializeJson<T>(text);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

// Reads a record of a type known only at run time (a resolved envelope type name).
Result<std::unique_ptr<Record>> DeserializeJson(std::string_view text, const TypeInfo& type);
std::unique_ptr<Record> DeserializeFromJsonString(const TypeInfo& type, std::string_view text);

}  // namespace vscm::Utils
