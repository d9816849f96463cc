// DiagTextId and UserTextId: the keys of the diagnostic and user message catalogues. Both are
// made from the catalogue tables under resources/localization, so a key cannot exist in code
// without a row in its table. The numeric values are internal (declaration order, None = 0);
// only member names are stored or sent (a result's MsgKey carries the name).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vscm {

enum class DiagTextId : uint32_t {
  None = 0,
#define VSCM_DIAG_TEXT(key, text) key,
#include "resources/localization/diag_text.def"
#undef VSCM_DIAG_TEXT
};

enum class UserTextId : uint32_t {
  None = 0,
#define VSCM_USER_TEXT(key, text) key,
#define VSCM_USER_NO_TEXT(key) key,
#include "resources/localization/user_text.en.def"
#undef VSCM_USER_TEXT
#undef VSCM_USER_NO_TEXT
};

// Members including None.
inline constexpr uint32_t kDiagTextIdCount = 1
#define VSCM_DIAG_TEXT(key, text) +1
#include "resources/localization/diag_text.def"
#undef VSCM_DIAG_TEXT
    ;
inline constexpr uint32_t kUserTextIdCount = 1
#define VSCM_USER_TEXT(key, text) +1
#define VSCM_USER_NO_TEXT(key) +1
#include "resources/localization/user_text.en.def"
#undef VSCM_USER_TEXT
#undef VSCM_USER_NO_TEXT
    ;

// The member name ("None" for None), or nothing for a value that is no member.
std::optional<std::string_view> DiagTextIdName(DiagTextId id);
std::optional<std::string_view> UserTextIdName(UserTextId id);
// The member name, or the decimal number for a value that is no member.
std::string ToString(DiagTextId id);
std::string ToString(UserTextId id);
// The member of exactly this name (case-sensitive).
std::optional<UserTextId> ParseUserTextId(std::string_view name);

}  // namespace vscm
