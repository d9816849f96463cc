/*
 * Checks how result codes become text keys, display strings and messages, in English and in other
 * languages. One test walks the full code list to prove that the numeric values differ and the
 * keys follow one naming pattern, while the others pin exact strings for chosen codes. An
 * unrecognised code has to yield a fallback message built from its number. The last test covers
 * the result object that carries a message key and its arguments.
 */
#include "protocol/results/error_code_translator.h"

#include <gtest/gtest.h>

#include <set>

#include "foundation/text/text.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {
namespace {

using T = ErrorCodeTranslator;

TEST(ErrorCodeTranslatorTest, EveryCodeHasItsOwnKeyWithAText) {
  std::set<uint32_t> values;
  for (ResultCode code : AllResultCodes()) {
    // The insert reports false when the number is already in the set, so two codes sharing a value
    // fail at the later one.
    EXPECT_TRUE(values.insert(static_cast<uint32_t>(code)).second) << ResultCodeToString(code);
    const UserTextId id = T::ResultTextId(code);
    EXPECT_EQ(ToString(id), "Result_" + ResultCodeToString(code));
    // This code is exempt from the text lookup alone; its uniqueness and key name are still
    // checked above.
    if (code != ResultCode::BackupServerAccessDenied) {
      EXPECT_TRUE(Text::LookupUserTemplate(ToString(id), "en-US").has_value())
          << ResultCodeToString(code);
    }
  }
  // Adding or removing a listed code means changing this count too.
  EXPECT_EQ(values.size(), 80u);
  EXPECT_EQ(T::ResultTextId(static_cast<ResultCode>(7)), UserTextId::Result_UnknownWithCode_Format);
}

TEST(ErrorCodeTranslatorTest, DisplayAndEnglishMessages) {
  // Unknown codes print as unsigned decimal, so 0x82000017 gives 2181038103 rather than a negative
  // number. A run of capitals is not split from the word after it: InvalidFTContractId reads
  // "Invalid FTContract Id".
  struct Case {
    ResultCode code;
    const char* display;
    const char* message;
  } cases[] = {
      {ResultCode::Ok, "Ok (0x00000000)", "Ok"},
      {ResultCode::Timeout, "Timeout (0xFFFFFFFA)", "Timeout"},
      {ResultCode::ConnectionRefused, "ConnectionRefused (0xFFFFFFEF)", "Connection Refused"},
      {ResultCode::BackupServerAccessDenied, "BackupServerAccessDenied (0x83000008)",
       "Backup Server Access Denied"},
      {ResultCode::FailedParameterValidation_Severe,
       "FailedParameterValidation_Severe (0x84000003)", "Failed Parameter Validation Severe"},
      {ResultCode::InvalidMD5OnFile, "InvalidMD5OnFile (0x8500000E)", "Invalid MD5 On File"},
      {ResultCode::InvalidFTContractId, "InvalidFTContractId (0x85000001)",
       "Invalid FTContract Id"},
      {static_cast<ResultCode>(7), "7 (0x00000007)", "Unexpected error: 7 (0x00000007)"},
      {static_cast<ResultCode>(0x82000017), "2181038103 (0x82000017)",
       "Unexpected error: 2181038103 (0x82000017)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(T::FormatCodeForDisplay(c.code), c.display);
    EXPECT_EQ(T::GetMessage(c.code), c.message);
  }
  EXPECT_EQ(T::HumanizeTextId(UserTextId::Result_UserNotLoggedIn), "User Not Logged In");
  // The Result_ prefix vanishes from the words, whereas OIDC_ stays, its underscore turned into a
  // space.
  EXPECT_EQ(T::HumanizeTextId(UserTextId::OIDC_TokenUserMismatch), "OIDC Token User Mismatch");
}

TEST(ErrorCodeTranslatorTest, LocalizedMessages) {
  EXPECT_EQ(T::GetLocalizedMessage(ResultCode::NoStashAccess, std::string_view("fr-FR")),
            "Vous n'avez pas accès à cette remise");
  EXPECT_EQ(T::GetLocalizedMessage(ResultCode::Timeout, std::string_view("es-ES")),
            "Se agotó el tiempo de espera de la operación");
  // The es-AR request gets the English text even though es-ES has its own, so regions do not
  // borrow from each other here.
  EXPECT_EQ(T::GetLocalizedMessage(ResultCode::Timeout, std::string_view("es-AR")),
            "Operation has timed out");
  EXPECT_EQ(T::GetLocalizedMessage(static_cast<ResultCode>(7), std::string_view("ja-JP")),
            "予期しないエラー: 7 (0x00000007)");
}

TEST(ErrorCodeTranslatorTest, ResultMessageKeys) {
  VorlenResult r(ResultCode::Timeout, UserTextId::OIDC_LoginCancelledOrTimedOut, {});
  EXPECT_EQ(r.MsgKey, "OIDC_LoginCancelledOrTimedOut");
  EXPECT_EQ(r.MsgArgs, MsgArgList{});
  EXPECT_EQ(r.ToString(), "Timeout: OIDC_LoginCancelledOrTimedOut");
  // Clearing the key must clear the arguments as well, leaving them absent rather than an empty
  // list as above.
  r.SetMessage(UserTextId::None, std::nullopt);
  EXPECT_FALSE(r.MsgKey.has_value());
  EXPECT_FALSE(r.MsgArgs.has_value());
}

}  // namespace
}  // namespace vscm
