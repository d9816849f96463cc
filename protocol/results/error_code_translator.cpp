/*
 * Finds a display text for a result code by way of its name, which is prefixed with "Result_" and
 * parsed as a catalogue key. The English message is made from the spelling of that key, taken from
 * a cached table; the localized one looks the key up afresh and fetches its catalogue text.
 * Result_UnknownWithCode_Format marks a failed lookup, and both paths then work the formatted code
 * into their answer.
 */
#include "protocol/results/error_code_translator.h"

#include <cstdio>
#include <unordered_map>

#include "foundation/text/text.h"

namespace vscm {
namespace {

UserTextId LookUpResultTextId(ResultCode code) {
  const std::optional<std::string_view> name = ResultCodeName(code);
  if (!name) return UserTextId::Result_UnknownWithCode_Format;
  const std::optional<UserTextId> id = ParseUserTextId("Result_" + std::string(*name));
  return id.value_or(UserTextId::Result_UnknownWithCode_Format);
}

// Every member to its catalogue key, built once.
const std::unordered_map<uint32_t, UserTextId>& CodeTable() {
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static const std::unordered_map<uint32_t, UserTextId> table = [] {
    std::unordered_map<uint32_t, UserTextId> t;
    for (ResultCode code : AllResultCodes()) {
      t.emplace(static_cast<uint32_t>(code), LookUpResultTextId(code));
    }
    return t;
  }();
  return table;
}

}  // namespace

UserTextId ErrorCodeTranslator::ResultTextId(ResultCode code) { return LookUpResultTextId(code); }

std::string ErrorCodeTranslator::FormatCodeForDisplay(ResultCode code) {
  char hex[16];
  // Eight digits and the terminator take 9 of the 16 bytes; code 10 gives 0000000A.
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
  return ResultCodeToString(code) + " (0x" + hex + ")";
}

std::string ErrorCodeTranslator::GetFallbackMessage(ResultCode code) {
  return "Unexpected error: " + FormatCodeForDisplay(code);
}

std::string ErrorCodeTranslator::GetMessage(ResultCode code) {
  const auto& table = CodeTable();
  auto it = table.find(static_cast<uint32_t>(code));
  // Two cases end here: a value outside AllResultCodes, and a listed code whose name has no key.
  if (it == table.end() || it->second == UserTextId::Result_UnknownWithCode_Format) {
    return GetFallbackMessage(code);
  }
  return HumanizeTextId(it->second);
}

std::string ErrorCodeTranslator::HumanizeTextId(UserTextId id) {
  std::string_view name;
  const std::string text = ToString(id);
  // The view points into text, which must therefore outlive it.
  name = text;
  if (name.size() > 6 && name.starts_with("Result_")) name.remove_prefix(7);
  std::string out;
  out.reserve(name.size() + 8);
  bool after_lower_or_digit = false;
  for (char c : name) {
    if (c == '_') {
      out.push_back(' ');
      after_lower_or_digit = false;
      continue;
    }
    // Only a capital after a lower-case letter or a digit starts a new word: "Http2Error" becomes
    // "Http2 Error", while "SQLError" stays whole.
    if (c >= 'A' && c <= 'Z' && after_lower_or_digit) out.push_back(' ');
    out.push_back(c);
    after_lower_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  }
  return out;
}

std::string ErrorCodeTranslator::GetLocalizedMessage(ResultCode code,
                                                     std::optional<std::string_view> culture) {
  const UserTextId id = ResultTextId(code);
  const std::string key = ToString(id);
  if (id == UserTextId::Result_UnknownWithCode_Format) {
    const FormatArg arg(FormatCodeForDisplay(code));
    return Text::GetByKey(key, culture, FormatArgs(&arg, 1));
  }
  return Text::GetByKey(key, culture);
}

}  // namespace vscm
