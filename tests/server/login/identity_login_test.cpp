// An identity-provider login over the wire: the real client answers the server's challenge with
// the token its sign-in handler returns, and later resumes its session without a new nonce. The
// token check itself is a stand-in here (a token is "token:<nonce>"); the validation of real
// identity tokens has tests of its own.
#include <gtest/gtest.h>

#include <mutex>

#include "protocol/client/vorlen_client.h"
#include "tests/server/intake_test_util.h"

namespace vscm {
namespace {
using testing_util::StartedServer;
using testing_util::TempDir;

TEST(IdentityLoginTest, TokenCarriesTheNonceUntilTheSessionIsResumed) {
  TempDir dir;
  OIDCConfiguration provider;
  provider.Authority = "https://id.example";
  provider.ClientId = "vscm";
  testing_util::SeedServer(
      dir.path(), {{"carol", "", "Staff", "Sso"}, {"dan.d", "", "Staff", "Sso"}}, provider);
  std::mutex mu;
  std::vector<std::string> nonces;  // as the server asked the validator
  VorlenServerOptions options;
  options.TokenValidator = [&](std::string_view token, const OIDCConfiguration* settings,
                               std::string_view requester, std::string_view nonce,
                               std::optional<std::string>*) {
    std::lock_guard lock(mu);
    nonces.emplace_back(nonce);
    return settings != nullptr && settings->ClientId == "vscm" && token.starts_with("token:") &&
           (nonce.empty() || token == "token:" + std::string(nonce));
  };
  StartedServer s(testing_util::TestServerParams(dir.path()), options);
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);

  std::vector<LoginResult::OIDCChallenge> challenges;
  bool tamper = false;
  auto sign_in = [&](const std::string& user) {
    VorlenClient client;
    client.Initialize("test", "127.0.0.1:" + std::to_string(s.Server->ListenerPort()));
    auto result = client.Login(
        user, VorlenKey(), false, nullptr,
        [&](const LoginResult::OIDCChallenge& c, const OIDCTokenAcquireContext&,
            const CancellationToken&) -> Result<OIDCTokenResult> {
          challenges.push_back(c);
          OIDCTokenResult token;
          token.Success = true;
          token.IdToken = "token:" + (tamper ? std::string("other") : c.Nonce.value_or(""));
          return token;
        },
        {}, 10'000, s.Server->certificate()->Sha256Thumbprint(), nullptr);
    return result ? result->Code : ResultCode::Failed;
  };

  ASSERT_EQ(sign_in("carol"), ResultCode::Ok);
  ASSERT_EQ(challenges.size(), 1u);
  EXPECT_EQ(challenges[0].Audience, "vscm");
  EXPECT_FALSE(challenges[0].SessionId);
  EXPECT_EQ(nonces.back(), *challenges[0].Nonce);

  // The second sign-in proves the session: no nonce is required, even of a foreign token.
  tamper = true;
  ASSERT_EQ(sign_in("carol"), ResultCode::Ok);
  ASSERT_EQ(challenges.size(), 2u);
  EXPECT_TRUE(challenges[1].SessionId);
  EXPECT_TRUE(challenges[1].SessionRefreshChallenge);
  EXPECT_NE(challenges[1].Nonce, challenges[0].Nonce);
  EXPECT_EQ(nonces.back(), "");

  // Without a session the nonce is required.
  EXPECT_EQ(sign_in("dan.d"), ResultCode::InvalidCredentials);
  EXPECT_EQ(nonces.back(), *challenges.back().Nonce);
}

}  // namespace
}  // namespace vscm
