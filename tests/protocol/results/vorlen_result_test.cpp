/*
 * Pins down the text and JSON forms of VorlenResult. A table compares ToString for several
 * results, and the other tests write results to JSON or read them back, comparing codes, messages
 * and argument lists exactly. Unset and empty members are checked as different states in both
 * forms.
 */
#include "protocol/results/vorlen_result.h"

#include <gtest/gtest.h>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"

namespace vscm {
namespace {

TEST(VorlenResultTest, ToString) {
  VorlenResult keyed(ResultCode::Failed);
  keyed.MsgKey = "OIDC_TokenHandlerNotConfigured";
  // The copy is taken while Msg is still unset, so the two results differ in Msg alone: unset
  // falls back to MsgKey, while an empty string counts as a message and hides the key.
  VorlenResult empty_msg = keyed;
  empty_msg.Msg = "";
  VorlenResult blank_key(ResultCode::Timeout);
  blank_key.MsgKey = "  ";
  struct Case {
    VorlenResult result;
    const char* want;
  } cases[] = {
      {VorlenResult(), "Ok"},
      {keyed, "Failed: OIDC_TokenHandlerNotConfigured"},
      {empty_msg, "Failed: "},
      {blank_key, "Timeout"},
      {VorlenResult(ResultCode::Timeout, "late"), "Timeout: late"},
      {VorlenResult(static_cast<ResultCode>(7)), "7"},
      {VorlenResult(static_cast<ResultCode>(0x82000017)), "2181038103"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result.ToString(), c.want);
}

TEST(VorlenResultTest, JsonWritesCodeUnsigned) {
  VorlenResult r(ResultCode::Failed);
  r.MsgArgs = MsgArgList{"a"};
  // Failed is written as 4294967295, all 32 bits set, and not as -1. Ok is left out, so a default
  // result is an empty object.
  EXPECT_EQ(*Utils::SerializeObjectToJsonString(r), R"({"Code":4294967295,"MsgArgs":["a"]})");
  EXPECT_EQ(*Utils::SerializeObjectToJsonString(VorlenResult()), "{}");

  // The member name is in lower case here and must still fill Code.
  auto back = Utils::DeserializeFromJsonString<VorlenResult>(
      R"({"code":2197815299,"Msg":"m","MsgKey":"K","MsgArgs":[]})");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Code, ResultCode::InvalidCredentials);
  EXPECT_EQ(back->Msg, "m");
  EXPECT_EQ(back->MsgKey, "K");
  EXPECT_EQ(back->MsgArgs, MsgArgList{});
  EXPECT_NE(AotTypeRegistry::Resolve("VorlenSCM.VorlenResult, VorlenSCM"), nullptr);
}

// A null argument is kept null, read and written: a result passed on stays as it came.
TEST(VorlenResultTest, MsgArgsKeepNullArguments) {
  struct Case {
    const char* json;
    std::optional<MsgArgList> args;
  };
  const Case cases[] = {
      {R"({"MsgArgs":[null]})", MsgArgList{std::nullopt}},
      {R"({"MsgArgs":["a",null,""]})", MsgArgList{"a", std::nullopt, ""}},
      {R"({"MsgArgs":[]})", MsgArgList{}},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto back = Utils::DeserializeFromJsonString<VorlenResult>(c.json);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->MsgArgs, c.args);
    EXPECT_EQ(Utils::SerializeObjectToJsonString(*back), c.json);
  }
  // A number among the arguments is not turned into text; it fails the whole read.
  EXPECT_FALSE(Utils::DeserializeFromJsonString<VorlenResult>(R"({"MsgArgs":[1]})").has_value());
}

}  // namespace
}  // namespace vscm
