// The checks the requests' Validate operations are built from: the shared validation rules and
// a few shapes the request tables repeat (lists that must be present, stash GUIDs that become
// file names).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/text/unicode_text.h"
#include "foundation/values/guid.h"
#include "protocol/results/validation.h"

namespace vscm::request_checks {

// A list that must be present and hold at least one entry.
template <class T>
bool IsPresentAndNotEmpty(const std::optional<std::vector<T>>& list) {
  return list.has_value() && !list->empty();
}

// Every entry of a present list passes `check`; an absent list passes.
template <class T, class Check>
bool EachIfPresent(const std::optional<std::vector<T>>& list, Check check) {
  if (!list) return true;
  for (const T& e : *list) {
    if (!check(e)) return false;
  }
  return true;
}

// A stash GUID: the rule of the request tables (a text of 1 to 64 characters) and, because the
// server and the file servers name files after it, the 36-character GUID form.
inline bool IsValidStashGuid(const std::optional<std::string>& text) {
  return Validation::IsValidString(text, 1, 64) && IsGuidText(*text);
}

// Null, empty or white space only.
inline bool IsBlank(const std::optional<std::string>& text) {
  if (!text) return true;
  size_t pos = 0;
  while (pos < text->size()) {
    if (!Utils::IsWhiteSpace(Utils::DecodeUtf8(*text, pos))) return false;
  }
  return true;
}

// "Password" or "Sso", compared exactly.
inline bool IsKnownAuthMethod(const std::optional<std::string>& method) {
  return method == "Password" || method == "Sso";
}

}  // namespace vscm::request_checks
