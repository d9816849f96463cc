#include "protocol/results/vorlen_result.h"

#include <gtest/gtest.h>

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/json_text.h"

namespace vscm {
namespace {

TEST(VorlenResultTest, ToString) {
  VorlenResult keyed(ResultCode::Failed);
  keyed.MsgKey = "OIDC_TokenHandlerNotConfigured";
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
  r.MsgArgs = std::vector<std::string>{"a"};
  EXPECT_EQ(*Utils::SerializeObjectToJsonString(r), R"({"Code":4294967295,"MsgArgs":["a"]})");
  EXPECT_EQ(*Utils::SerializeObjectToJsonString(VorlenResult()), "{}");

  auto back = Utils::DeserializeFromJsonString<VorlenResult>(
      R"({"code":2197815299,"Msg":"m","MsgKey":"K","MsgArgs":[]})");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Code, ResultCode::InvalidCredentials);
  EXPECT_EQ(back->Msg, "m");
  EXPECT_EQ(back->MsgKey, "K");
  EXPECT_EQ(back->MsgArgs, std::vector<std::string>{});
  EXPECT_NE(AotTypeRegistry::Resolve("VorlenSCM.VorlenResult, VorlenSCM"), nullptr);
}

}  // namespace
}  // namespace vscm
