// An identity-provider login end to end with the server's own token check: the real client
// against a real server on loopback, answering the challenge with identity tokens the npm
// oidc-provider issued through its sign-in pages.
#include <gtest/gtest.h>

#include "protocol/client/vorlen_client.h"
#include "tests/server/intake_test_util.h"
#include "tests/support/npm_oidc_provider.h"

namespace vscm {
namespace {
using testing::NpmOidcProvider;
using testing_util::StartedServer;
using testing_util::TempDir;

TEST(IdentityProviderLoginTest, ServerAcceptsOnlyTheProvidersTokenForTheUserAndNonce) {
  auto started = NpmOidcProvider::Start();
  ASSERT_TRUE(started.ok()) << started.status().message();
  std::unique_ptr<NpmOidcProvider> provider = std::move(*started);

  TempDir dir;
  OIDCConfiguration settings;
  settings.Authority = provider->issuer();
  settings.ClientId = NpmOidcProvider::kClientId;
  testing_util::SeedServer(dir.path(), {{"alice", "", "Staff", "Sso"}}, settings);
  StartedServer s(testing_util::TestServerParams(dir.path()));  // the program's own options
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);

  // Signs in as alice with a token the provider issued for `token_user`; `nonce` replaces the
  // challenge's nonce when set.
  auto sign_in = [&](const std::string& token_user, std::optional<std::string> nonce) {
    VorlenClient client;
    client.Initialize("test", "127.0.0.1:" + std::to_string(s.Server->ListenerPort()));
    std::string issue_error;
    auto result = client.Login(
        "alice", VorlenKey(), false, nullptr,
        [&](const LoginResult::OIDCChallenge& c, const OIDCTokenAcquireContext&,
            const CancellationToken&) -> Result<OIDCTokenResult> {
          auto token = provider->IssueIdToken(NpmOidcProvider::kClientId, token_user,
                                              nonce.value_or(c.Nonce.value_or("")));
          OIDCTokenResult r;
          r.Success = token.ok();
          if (token.ok()) r.IdToken = *token;
          if (!token.ok()) issue_error = token.status().message();
          return r;
        },
        {}, 60'000, s.Server->certificate()->Sha256Thumbprint(), nullptr);
    EXPECT_EQ(issue_error, "");
    return result ? result->Code : ResultCode::Failed;
  };

  EXPECT_EQ(sign_in("bob", std::nullopt), ResultCode::InvalidCredentials);
  EXPECT_EQ(sign_in("alice", "a-nonce-the-server-never-sent"), ResultCode::InvalidCredentials);
  EXPECT_EQ(sign_in("alice", std::nullopt), ResultCode::Ok);
}

}  // namespace
}  // namespace vscm
