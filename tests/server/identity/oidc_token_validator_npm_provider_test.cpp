// Identity-token validation against a real OpenID provider (the npm package oidc-provider on
// loopback): tokens it issues through its own sign-in pages are accepted, and the refusals
// keep their reasons.
#include <gtest/gtest.h>

#include <thread>

#include "server/identity/oidc_token_validator.h"
#include "tests/support/npm_oidc_provider.h"

namespace vscm {
namespace {

using testing::NpmOidcProvider;

// A provider is started for each test and the settings point at it. Check hands the settings over
// by address, so a test can change them between two calls and the next call works with the change.
class OidcTokenValidatorNpmProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test meets a null
    // provider_.
    auto started = NpmOidcProvider::Start();
    ASSERT_TRUE(started.ok()) << started.status().message();
    provider_ = std::move(*started);
    settings_.Authority = provider_->issuer();
    settings_.ClientId = NpmOidcProvider::kClientId;
  }

  // Gives an empty string when the provider issues no token. ASSERT cannot be used in a function
  // that returns a value, so callers assert that the token is not empty.
  std::string Issue(const char* client, const std::string& user, const std::string& nonce) {
    auto token = provider_->IssueIdToken(client, user, nonce);
    EXPECT_TRUE(token.ok()) << token.status().message();
    return token.ok() ? *token : std::string();
  }

  // A refusal that leaves no reason comes back as an empty string, which matches none of the
  // expected texts and so fails the test.
  std::string Check(const std::string& token, const std::string& requester,
                    const std::string& nonce) {
    std::optional<std::string> reason;
    const bool ok =
        OIDCTokenValidator::ValidateIdToken(token, &settings_, requester, nonce, &reason);
    return ok ? "valid" : reason.value_or("");
  }

  std::unique_ptr<NpmOidcProvider> provider_;
  OIDCConfiguration settings_;
};

TEST_F(OidcTokenValidatorNpmProviderTest, IssuedTokensPassAndFaultsKeepTheirReasons) {
  const std::string rs256 = Issue(NpmOidcProvider::kClientId, "alice", "n-1");
  // Issued for "Alice" while the case below asks as "alice", so its pass also shows that user
  // names match without regard to case.
  const std::string es256 = Issue(NpmOidcProvider::kEs256ClientId, "Alice", "n-2");
  ASSERT_FALSE(rs256.empty());
  ASSERT_FALSE(es256.empty());
  std::string tampered = rs256;
  // Tenth character of the signature. The last one may carry unused base64url bits, so changing it
  // could leave the decoded signature as it was.
  char& c = tampered[tampered.rfind('.') + 10];
  c = c == 'A' ? 'B' : 'A';
  const struct {
    std::string name, token, client_id, issuer, requester, nonce, expected;
  } cases[] = {
      {"rs256", rs256, NpmOidcProvider::kClientId, "", "alice", "n-1", "valid"},
      {"es256", es256, NpmOidcProvider::kEs256ClientId, "", "alice", "n-2", "valid"},
      {"set issuer", rs256, NpmOidcProvider::kClientId, provider_->issuer(), "alice", "n-1",
       "valid"},
      {"no nonce asked", rs256, NpmOidcProvider::kClientId, "", "alice", "", "valid"},
      {"wrong nonce", rs256, NpmOidcProvider::kClientId, "", "alice", "n-2", "Invalid nonce."},
      {"wrong audience", rs256, NpmOidcProvider::kEs256ClientId, "", "alice", "n-1",
       "Token validation failed: InvalidAudienceError"},
      {"wrong issuer", rs256, NpmOidcProvider::kClientId, "http://127.0.0.1:1", "alice", "n-1",
       "Token validation failed: InvalidIssuerError"},
      {"tampered", tampered, NpmOidcProvider::kClientId, "", "alice", "n-1",
       "Token validation failed: InvalidSignatureError"},
      {"other user", rs256, NpmOidcProvider::kClientId, "", "bob", "n-1",
       "Token user does not match requester."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.ClientId = c.client_id;
    // An empty Issuer counts as unset; the token's issuer is then held against the provider's own.
    settings_.Issuer = c.issuer;
    EXPECT_EQ(Check(c.token, c.requester, c.nonce), c.expected);
  }
}

TEST_F(OidcTokenValidatorNpmProviderTest, ExpiredTokenIsRefusedBeyondTheClockSkew) {
  settings_.ClientId = NpmOidcProvider::kShortLivedClientId;
  const std::string token = Issue(NpmOidcProvider::kShortLivedClientId, "alice", "n-1");
  ASSERT_FALSE(token.empty());
  // The token lives for one second; past that only the tolerance keeps it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // By now the token is about 1.5 seconds past its end, so a tolerance of 0 refuses it and 120
  // accepts the very same token.
  settings_.ClockSkewSeconds = 0;
  EXPECT_EQ(Check(token, "alice", "n-1"), "Token validation failed: TokenExpiredError");
  settings_.ClockSkewSeconds = 120;
  EXPECT_EQ(Check(token, "alice", "n-1"), "valid");
}

}  // namespace
}  // namespace vscm
