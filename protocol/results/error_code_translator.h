// ErrorCodeTranslator: turns a ResultCode into texts for display: its catalogue key, its name with
// the hexadecimal value, an English message made from the key's name, or the user-catalogue text
// in the user's language. Safe from any thread; the code table is built once on first use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/text/text_id.h"
#include "foundation/values/result_code.h"

namespace vscm {

class ErrorCodeTranslator {
 public:
  // "Result_" + the code's name as a UserTextId member, else Result_UnknownWithCode_Format.
  static UserTextId ResultTextId(ResultCode code);
  // The code's name (its unsigned number when it is no member), " (0x", eight upper-case
  // hexadecimal digits, ")": "Timeout (0xFFFFFFFA)".
  static std::string FormatCodeForDisplay(ResultCode code);
  // "Unexpected error: " + FormatCodeForDisplay(code).
  static std::string GetFallbackMessage(ResultCode code);
  // English words made from the code's catalogue key, whatever the user's language; the
  // fallback message for codes without a key of their own.
  static std::string GetMessage(ResultCode code);
  // "UserNotLoggedIn" -> "User Not Logged In"; a leading "Result_" is dropped.
  static std::string HumanizeTextId(UserTextId id);
  // The user-catalogue text of the code in the given culture (the current one when absent);
  // codes without a key of their own get the unknown-code text with FormatCodeForDisplay.
  static std::string GetLocalizedMessage(ResultCode code,
                                         std::optional<std::string_view> culture = std::nullopt);
};

}  // namespace vscm
