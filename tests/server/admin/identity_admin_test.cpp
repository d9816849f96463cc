// The identity-provider settings through the real client against a real server: read and
// replaced by administrators only, stored with the values that equal a type's default, and put
// back to the defaults by an update that carries none.
#include <gtest/gtest.h>

#include "protocol/records/server_info_records.h"
#include "protocol/records/upload_records.h"
#include "tests/server/admin/admin_test_util.h"

namespace vscm {
namespace {

class IdentityAdminTest : public testing_util::SettingsAdminTest {
 protected:
  static OIDCConfiguration Provider() {
    OIDCConfiguration c;
    c.Authority = "https://id.example/realm";
    c.ClientId = "vscm-cli";
    c.Scopes = "openid profile";
    c.RequirePkce = false;
    c.UserNameClaim = "email";
    c.ClockSkewSeconds = 0;
    return c;
  }
  std::optional<OIDCConfiguration> Read(VorlenClient& client, ResultCode* code) {
    auto r = client.GetOpenIdConnectConfiguration();
    *code = r ? r->Code : ResultCode::Failed;
    return r ? r->Configuration : std::nullopt;
  }
  static void ExpectSame(const OIDCConfiguration& a, const OIDCConfiguration& b) {
    EXPECT_EQ(a.Authority, b.Authority);
    EXPECT_EQ(a.ClientId, b.ClientId);
    EXPECT_EQ(a.Scopes, b.Scopes);
    EXPECT_EQ(a.RequirePkce, b.RequirePkce);
    EXPECT_EQ(a.UserNameClaim, b.UserNameClaim);
    EXPECT_EQ(a.ClockSkewSeconds, b.ClockSkewSeconds);
  }
};

TEST_F(IdentityAdminTest, OnlyServerAdministratorsReadOrChangeTheSettings) {
  const std::string before = Text(paths_.Configuration);
  ResultCode code = ResultCode::Ok;
  EXPECT_FALSE(Read(*alice_, &code).has_value());
  EXPECT_EQ(code, ResultCode::AdminError);
  EXPECT_EQ(CodeOf(alice_->UpdateOpenIdConnectConfiguration(Provider())), ResultCode::AdminError);
  EXPECT_EQ(Text(paths_.Configuration), before);
}

TEST_F(IdentityAdminTest, SettingsAreReplacedStoredAndKeptOverARestart) {
  ResultCode code = ResultCode::Failed;
  std::optional<OIDCConfiguration> current = Read(*root_, &code);
  ASSERT_EQ(code, ResultCode::Ok);
  ASSERT_TRUE(current);
  ExpectSame(*current, OIDCConfiguration());

  ASSERT_EQ(CodeOf(root_->UpdateOpenIdConnectConfiguration(Provider())), ResultCode::Ok);
  current = Read(*root_, &code);
  ASSERT_TRUE(current);
  ExpectSame(*current, Provider());
  // false and 0 are written, so that they are not read back as true and 120.
  const std::string stored = Text(paths_.Configuration);
  EXPECT_NE(stored.find("\"RequirePkce\": false"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"ClockSkewSeconds\": 0"), std::string::npos) << stored;
  EXPECT_NE(LogText().find("User 'root' updated OIDC configuration"), std::string::npos);

  Restart();
  current = Read(*root_, &code);
  ASSERT_TRUE(current);
  ExpectSame(*current, Provider());
}

TEST_F(IdentityAdminTest, AnUpdateWithoutSettingsRestoresTheDefaults) {
  ASSERT_EQ(CodeOf(root_->UpdateOpenIdConnectConfiguration(Provider())), ResultCode::Ok);
  // A client cannot send an update without settings; the server's own callers can.
  EXPECT_EQ(Send(*root_, UpdateOpenIdConnectConfigurationRequest(std::nullopt)),
            ResultCode::FailedParameterValidation);
  EXPECT_EQ(SendInternal(std::make_unique<UpdateOpenIdConnectConfigurationRequest>(std::nullopt)),
            ResultCode::Ok);
  ResultCode code = ResultCode::Failed;
  std::optional<OIDCConfiguration> current = Read(*root_, &code);
  ASSERT_TRUE(current);
  ExpectSame(*current, OIDCConfiguration());
  // Without an authority, identity-provider users cannot sign in.
  ResultCode login = ResultCode::Ok;
  testing_util::LogInClient(server(), "sso-sam", "unused", &login);
  EXPECT_EQ(login, ResultCode::NotImplemented);
}

}  // namespace
}  // namespace vscm
