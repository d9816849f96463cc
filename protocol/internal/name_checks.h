// The name and text checks the data model applies itself (user names, login names, map entries).
// They follow the request validation rules: lengths count UTF-16 code units, control characters
// are refused, and the user-name pattern allows ASCII letters, digits and "._@-".
#pragma once

#include <cstddef>
#include <string_view>

namespace vscm::model_internal {

enum class NamePattern { kNone, kUserName, kName };

bool IsValidString(std::string_view text, size_t min, size_t max);
bool IsValidName(std::string_view text, size_t min, size_t max, NamePattern pattern);
inline bool IsValidUsername(std::string_view text) {
  return IsValidName(text, 4, 64, NamePattern::kUserName);
}
inline bool IsValidLoginName(std::string_view text) {
  return IsValidName(text, 4, 256, NamePattern::kNone);
}
// Absent, empty or white space only.
bool IsBlank(const std::string_view* text);

}  // namespace vscm::model_internal
