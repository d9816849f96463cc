// Identity-token validation against a key-set issuer on loopback that signs tokens of any
// shape: the checks in their order with their reason texts, the metadata faults, and the
// per-address cache of discovery documents.
#include "server/identity/oidc_token_validator.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "tests/support/child_process_test_util.h"
#include "tests/support/jwt_test_issuer.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

namespace json = boost::json;
using testing::JwtTestIssuer;

// Each test gets its own key-set issuer, so the request counters it asserts on start from zero.
// Tests sign a set of claims with issuer_, adjust settings_ where the case needs it, and compare
// the single string that Check returns.
class OidcTokenValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.Authority = issuer_.issuer();
    settings_.ClientId = JwtTestIssuer::kClientId;
  }

  // The reason of a refusal, or "valid".
  std::string Check(const std::string& token, const std::string& requester = "alice",
                    const std::string& nonce = "") {
    // Starts with a text so that a success has to clear it; a validator that left the caller's old
    // reason in place would fail the comparison below.
    std::optional<std::string> reason = "not reset";
    const bool ok =
        OIDCTokenValidator::ValidateIdToken(token, &settings_, requester, nonce, &reason);
    // Ties the two outputs together: a refusal must give a reason and a success must give none.
    EXPECT_EQ(ok, !reason.has_value());
    return ok ? "valid" : reason.value_or("");
  }

  JwtTestIssuer issuer_;
  OIDCConfiguration settings_;
};

// Surrounding blanks and all trailing slashes go before the well-known path is added. An authority
// that already ends in that path, in whatever case, is kept as written, and a blank one has no
// address.
TEST(OidcTokenValidatorAddressTest, MetadataAddressOfAnAuthority) {
  const struct {
    const char* authority;
    std::optional<std::string> address;
  } cases[] = {
      {"https://idp.example/realm", "https://idp.example/realm/.well-known/openid-configuration"},
      {"https://idp.example/realm///",
       "https://idp.example/realm/.well-known/openid-configuration"},
      {"  https://idp.example  ", "https://idp.example/.well-known/openid-configuration"},
      {"https://idp.example/r/.WELL-KNOWN/OpenID-Configuration",
       "https://idp.example/r/.WELL-KNOWN/OpenID-Configuration"},
      {" \t ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    EXPECT_EQ(OIDCTokenValidator::MetadataAddress(c.authority), c.address);
  }
}

// Managers are shared through a static lookup keyed by the metadata address, not by the authority
// text. The issuer, the issuer with a slash and the full discovery address therefore lead to one
// and the same object.
TEST(OidcTokenValidatorAddressTest, OneManagerPerExactAddressCreatedWithoutFetching) {
  JwtTestIssuer issuer;
  auto a = OIDCTokenValidator::GetOidcManager(issuer.issuer());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, OIDCTokenValidator::GetOidcManager(issuer.issuer() + "/"));
  EXPECT_EQ(a, OIDCTokenValidator::GetOidcManager(issuer.discovery_url()));
  EXPECT_EQ(a->metadata_address(), issuer.discovery_url());
  // Capitals make another address, and so another manager.
  auto upper = OIDCTokenValidator::GetOidcManager("HTTP://127.0.0.1:1/x");
  EXPECT_NE(upper, OIDCTokenValidator::GetOidcManager("http://127.0.0.1:1/x"));
  // A blank authority has no metadata address, so there is no manager to hand out and callers get
  // null.
  EXPECT_EQ(OIDCTokenValidator::GetOidcManager("   "), nullptr);
  // Zero on both sides: neither the provider saw a request nor did the manager count an attempt,
  // so the first fetch is left to the first use.
  EXPECT_EQ(issuer.discovery_requests(), 0);
  EXPECT_EQ(a->fetch_count(), 0);
}

// These refusals come from the arguments alone. A blank string counts as missing, for the token as
// well as for the client id, and so does an Authority without a value.
TEST_F(OidcTokenValidatorTest, SettingsThatCannotValidate) {
  const std::string token = issuer_.Sign(issuer_.Claims("alice"));
  std::optional<std::string> reason;
  EXPECT_FALSE(OIDCTokenValidator::ValidateIdToken(token, nullptr, "alice", "", &reason));
  EXPECT_EQ(reason, "Missing token or configuration.");
  EXPECT_EQ(Check("  "), "Missing token or configuration.");
  settings_.ClientId = " ";
  EXPECT_EQ(Check(token), "OIDC configuration missing Authority/ClientId.");
  settings_.ClientId = JwtTestIssuer::kClientId;
  settings_.Authority = std::nullopt;
  EXPECT_EQ(Check(token), "OIDC configuration missing Authority/ClientId.");
  // The valid token was offered with broken settings, yet the provider was not contacted: the
  // settings are checked before the metadata is loaded.
  EXPECT_EQ(issuer_.discovery_requests(), 0);
}

TEST_F(OidcTokenValidatorTest, SignaturesOfEachKindAndTheRefusedAlgorithms) {
  // One set of claims serves the whole table, so a differing result can come only from the header,
  // the algorithm or the shape of the token.
  const json::object claims = issuer_.Claims("alice");
  const struct {
    std::string token;
    const char* expected;
  } cases[] = {
      {issuer_.Sign(claims, "RS256"), "valid"},
      {issuer_.Sign(claims, "RS512"), "valid"},
      {issuer_.Sign(claims, "PS256"), "valid"},
      {issuer_.Sign(claims, "ES256", "ec-1"), "valid"},
      // No kid: every key of the algorithm's type is tried.
      {issuer_.SignWithHeader({{"alg", "ES256"}}, claims), "valid"},
      {issuer_.SignWithHeader({{"alg", "none"}}, claims),
       "Token validation failed: UnsupportedAlgorithmError"},
      {issuer_.Sign(claims, "HS256"), "Token validation failed: UnsupportedAlgorithmError"},
      {issuer_.SignWithHeader({{"kid", "rsa-1"}}, claims),
       "Token validation failed: UnsupportedAlgorithmError"},
      // A header that marks an extension critical.
      {issuer_.SignWithHeader({{"alg", "ES256"}, {"kid", "ec-1"}, {"crit", json::array{"x"}}},
                              claims),
       "Token validation failed: MalformedTokenError"},
      {"not.a-token", "Token validation failed: MalformedTokenError"},
      {"e30.e30.e30.e30", "Token validation failed: MalformedTokenError"},
  };
  // The tokens without an alg and with "none" end in the same reason as HS256. The last two rows
  // have two and four dot-separated parts where a signed token has three, and are malformed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 60));
    EXPECT_EQ(Check(c.token), c.expected);
  }
  // The discovery document and keys were fetched once for all of them.
  EXPECT_EQ(issuer_.discovery_requests(), 1);
  // Eleven tokens with RSA and EC signatures went through, and the one cached key set served them.
  EXPECT_EQ(issuer_.key_set_requests(), 1);
}

TEST_F(OidcTokenValidatorTest, TamperedTokensAreRefused) {
  const std::string token = issuer_.Sign(issuer_.Claims("alice"));
  // Shows that the untouched token passes, so the refusals below are due to the changes made to
  // it.
  ASSERT_EQ(Check(token), "valid");
  const size_t dot1 = token.find('.'), dot2 = token.rfind('.');
  // Another user's claims under alice's signature.
  const std::string bob_claims = issuer_.Sign(issuer_.Claims("bob"));
  // Header of alice's token, then bob's claims with the dot before them, then alice's signature
  // with its dot. The substring lengths leave exactly two dots, so the result is well formed and
  // reaches the signature check.
  const std::string swapped =
      token.substr(0, dot1) +
      bob_claims.substr(bob_claims.find('.'), bob_claims.rfind('.') - bob_claims.find('.')) +
      token.substr(dot2);
  std::string flipped = token;
  // Fifth character of the signature, well away from the last one, whose unused bits might hide a
  // change.
  flipped[dot2 + 5] = flipped[dot2 + 5] == 'A' ? 'B' : 'A';
  // The same claims with the signature of the EC key under an RSA header.
  const std::string ec = issuer_.Sign(issuer_.Claims("alice"), "ES256", "ec-1");
  // The third one is cut just after the last dot. It still has three parts, the last of them
  // empty, and is refused as a bad signature, not as malformed.
  for (const std::string& bad : {swapped, flipped, token.substr(0, dot2 + 1)}) {
    // Asked as bob, the swapped token would satisfy the user check, so only the signature stands
    // in its way. The other two still name alice, and their reason shows that the signature is
    // judged before the user.
    EXPECT_EQ(Check(bad, "bob"), "Token validation failed: InvalidSignatureError");
  }
  // Only the refusal is checked here, not which reason it carries.
  EXPECT_NE(Check(token.substr(0, dot2) + ec.substr(ec.rfind('.'))), "valid");
}

TEST_F(OidcTokenValidatorTest, IssuerAudienceAndLifetime) {
  // Signs alice's claims with some of them changed. A null value removes the claim instead of
  // writing a JSON null, so {"aud", nullptr} gives a token without an audience, and an empty list
  // gives the claims unchanged.
  auto with = [&](std::initializer_list<std::pair<std::string, json::value>> changes) {
    json::object claims = issuer_.Claims("alice");
    for (const auto& [k, v] : changes) {
      if (v.is_null()) {
        claims.erase(k);
      } else {
        claims[k] = v;
      }
    }
    return issuer_.Sign(claims);
  };
  // Seconds since the epoch, the unit of exp and nbf. Taken once for the table, whose accepted
  // cases leave room for a slow run: an exp of now - 60 with a skew of 120 is good until now + 60.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The skew works on both ends of the lifetime. With 120, an nbf of now + 60 is already reached,
  // while now + 600 is still 480 seconds off. A negative skew gives no extra time: an exp of now -
  // 5 is refused with -5 as with 0.
  const struct {
    std::string token;
    int32_t skew;
    std::string audience, issuer;
    const char* expected;
  } cases[] = {
      {with({{"aud", "someone-else"}}), 120, "", "",
       "Token validation failed: InvalidAudienceError"},
      {with({{"aud", json::array{"x", JwtTestIssuer::kClientId}}}), 120, "", "", "valid"},
      {with({{"aud", nullptr}}), 120, "", "", "Token validation failed: InvalidAudienceError"},
      // A set Audience replaces the client id.
      {with({}), 120, "api://vscm", "", "Token validation failed: InvalidAudienceError"},
      {with({{"aud", "api://vscm"}}), 120, "api://vscm", "", "valid"},
      {with({{"iss", "http://127.0.0.1:1"}}), 120, "", "",
       "Token validation failed: InvalidIssuerError"},
      {with({{"iss", nullptr}}), 120, "", "", "Token validation failed: InvalidIssuerError"},
      // A set Issuer replaces the discovery document's.
      {with({}), 120, "", "https://other.example", "Token validation failed: InvalidIssuerError"},
      {with({{"iss", "https://other.example"}}), 120, "", "https://other.example", "valid"},
      {with({{"exp", now - 60}}), 120, "", "", "valid"},
      {with({{"exp", now - 60}}), 30, "", "", "Token validation failed: TokenExpiredError"},
      {with({{"exp", now - 5}}), -5, "", "", "Token validation failed: TokenExpiredError"},
      {with({{"exp", now - 5}}), 0, "", "", "Token validation failed: TokenExpiredError"},
      {with({{"exp", nullptr}}), 120, "", "", "Token validation failed: MissingExpirationError"},
      {with({{"exp", "tomorrow"}}), 120, "", "", "Token validation failed: MissingExpirationError"},
      {with({{"nbf", now + 600}}), 120, "", "", "Token validation failed: TokenNotYetValidError"},
      {with({{"nbf", now + 60}}), 120, "", "", "valid"},
  };
  for (const auto& c : cases) {
    // The parentheses make the right-hand operand a std::string first; two plain character
    // pointers could not be added.
    SCOPED_TRACE(c.expected + (" skew " + std::to_string(c.skew)) + " " + c.audience + c.issuer);
    // All three settings are written for every case, so nothing carries over from the row before.
    // Empty Audience and Issuer mean unset, which brings back the client id and the issuer from
    // the discovery document.
    settings_.ClockSkewSeconds = c.skew;
    settings_.Audience = c.audience;
    settings_.Issuer = c.issuer;
    EXPECT_EQ(Check(c.token), c.expected);
  }
}

// The nonce is compared exactly, so "N-1" does not pass for "n-1", while the user name is compared
// without regard to case. A claim that holds only a blank is reported as missing.
TEST_F(OidcTokenValidatorTest, NonceAndUserClaim) {
  auto token = [&](const std::string& user, const std::string& nonce) {
    return issuer_.Sign(issuer_.Claims(user, nonce));
  };
  json::object no_user = issuer_.Claims("alice", "n-1");
  no_user.erase("preferred_username");
  json::object blank_user = issuer_.Claims("alice", "n-1");
  blank_user["preferred_username"] = " ";
  const struct {
    std::string token, requester, nonce, claim;
    std::string expected;
  } cases[] = {
      {token("alice", "n-1"), "alice", "n-1", "", "valid"},
      {token("alice", "n-1"), "alice", "n-2", "", "Invalid nonce."},
      {token("alice", ""), "alice", "n-1", "", "Invalid nonce."},
      {token("alice", "N-1"), "alice", "n-1", "", "Invalid nonce."},
      // No nonce expected (a session refresh): a token without one passes.
      {token("alice", ""), "alice", "", "", "valid"},
      {token("Alice", "n-1"), "ALICE", "n-1", "", "valid"},
      {token("bob", "n-1"), "alice", "n-1", "", "Token user does not match requester."},
      {issuer_.Sign(no_user), "alice", "n-1", "", "Token missing 'preferred_username' claim."},
      {issuer_.Sign(blank_user), "alice", "n-1", "", "Token missing 'preferred_username' claim."},
      {token("alice", "n-1"), "alice", "n-1", "email", "Token missing 'email' claim."},
      {token("alice", "n-1"), "id-alice", "n-1", "sub", "valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected + " " + c.requester + " " + c.nonce + " " + c.claim);
    // Empty falls back to preferred_username. With "sub" the requester must equal that claim, here
    // "id-alice", and a claim the token lacks is named in the reason.
    settings_.UserNameClaim = c.claim;
    EXPECT_EQ(Check(c.token, c.requester, c.nonce), c.expected);
  }
}

TEST_F(OidcTokenValidatorTest, MetadataFaultsNameTheirKind) {
  const std::string token = issuer_.Sign(issuer_.Claims("alice"));
  const std::string base = issuer_.issuer();
  // Each row replaces one of the two answers; std::nullopt leaves the issuer's normal one in
  // place. A key-set row thus gets past a good discovery document first.
  const struct {
    std::optional<JwtTestIssuer::CannedResponse> discovery, keys;
    const char* expected;
  } cases[] = {
      {JwtTestIssuer::CannedResponse{500, "{}"}, std::nullopt, "MetadataFetchError"},
      {JwtTestIssuer::CannedResponse{200, "<html>"}, std::nullopt, "MetadataFormatError"},
      {JwtTestIssuer::CannedResponse{200, R"({"issuer":"x"})"}, std::nullopt,
       "MetadataFormatError"},
      {JwtTestIssuer::CannedResponse{200, R"({"issuer":"x","jwks_uri":"http://192.0.2.1/k"})"},
       std::nullopt, "InsecureEndpointError"},
      {std::nullopt, JwtTestIssuer::CannedResponse{404, "{}"}, "KeySetFetchError"},
      {std::nullopt, JwtTestIssuer::CannedResponse{200, R"({"keys":[]})"}, "KeySetFormatError"},
      {std::nullopt,
       JwtTestIssuer::CannedResponse{200, R"({"keys":[{"kty":"oct","k":"c2VjcmV0"}]})"},
       "KeySetFormatError"},
      {std::nullopt, JwtTestIssuer::CannedResponse{200, std::string(600 * 1024, ' ') + "{}"},
       "KeySetFetchError"},
  };
  // The last row sends 614,400 blanks before an empty object. Blanks are legal JSON, so parsing
  // alone would end in a format error; the fetch error shows that the size of the answer is
  // limited. A key set whose only key is symmetric fares like an empty one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // A fresh authority for each case, since a manager keeps what it fetched.
    JwtTestIssuer issuer;
    issuer.SetDiscoveryResponse(c.discovery);
    issuer.SetKeySetResponse(c.keys);
    settings_.Authority = issuer.issuer();
    EXPECT_EQ(Check(issuer.Sign(issuer.Claims("alice"))),
              std::string("Failed to load OIDC metadata: ") + c.expected);
  }
  // Plain http to another host, or a provider whose certificate nothing trusts.
  settings_.Authority = "http://192.0.2.1/realm";
  EXPECT_EQ(Check(token), "Failed to load OIDC metadata: InsecureEndpointError");
  testing_util::TempDir dir;
  // Held until the end of the test, since the check below needs the server to be listening when
  // the TLS handshake is refused.
  auto tls = testing::UntrustedTlsServer::Start(dir.path());
  ASSERT_TRUE(tls) << "openssl s_server did not start";
  settings_.Authority = "https://127.0.0.1:" + std::to_string(tls->port);
  EXPECT_EQ(Check(token), "Failed to load OIDC metadata: MetadataFetchError");
}

// Eight threads meet a manager that has fetched nothing yet. They share settings_ read-only and
// each has its own reason; no assertion stands between start and join, so the test cannot leave
// while a thread still runs.
TEST_F(OidcTokenValidatorTest, ConcurrentFirstValidationsShareOneFetch) {
  const std::string token = issuer_.Sign(issuer_.Claims("alice"));
  std::vector<std::thread> threads;
  std::atomic<int> valid{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      std::optional<std::string> reason;
      if (OIDCTokenValidator::ValidateIdToken(token, &settings_, "alice", "", &reason)) ++valid;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(valid, 8);
  EXPECT_EQ(issuer_.discovery_requests(), 1);
  // Asks the shared lookup for the manager the threads used: it counted one fetch for eight
  // validations.
  EXPECT_EQ(OIDCTokenValidator::GetOidcManager(*settings_.Authority)->fetch_count(), 1);
}

TEST(OidcConfigurationManagerTest, RefreshKeepsTheLastGoodConfiguration) {
  JwtTestIssuer issuer;
  OidcConfigurationManager::Options options;
  // With no minimum interval each RequestRefresh below takes effect at once; otherwise the
  // requests would fall inside the waiting time and the counts would stay at 1.
  options.minimum_refresh_interval = std::chrono::milliseconds(0);
  OidcConfigurationManager manager(issuer.discovery_url(), options);
  auto first = manager.GetConfiguration();
  ASSERT_TRUE(first.ok()) << first.status().message();
  EXPECT_EQ((*first)->issuer, issuer.issuer());
  EXPECT_EQ((*first)->signing_keys.size(), 2u);
  // Compares the pointers, so a second copy with the same contents would not pass.
  EXPECT_EQ(manager.GetConfiguration().value(), *first);  // served from the cache
  EXPECT_EQ(manager.fetch_count(), 1);

  // A rotated key appears after a refresh.
  issuer.AddRotatedKey();
  manager.RequestRefresh();
  auto rotated = manager.GetConfiguration();
  ASSERT_TRUE(rotated.ok());
  EXPECT_EQ((*rotated)->signing_keys.size(), 3u);
  EXPECT_EQ(manager.fetch_count(), 2);

  // A failed refresh leaves the last good configuration in place.
  issuer.SetDiscoveryResponse(JwtTestIssuer::CannedResponse{503, ""});
  manager.RequestRefresh();
  auto kept = manager.GetConfiguration();
  ASSERT_TRUE(kept.ok());
  // Still the same object as before the failure, with its three keys.
  EXPECT_EQ(*kept, *rotated);
  // The failed attempt counts too. This proves that the refresh was really tried and its result
  // dropped, not skipped.
  EXPECT_EQ(manager.fetch_count(), 3);
}

TEST(OidcConfigurationManagerTest, RefreshIsRateLimitedAndFetchesAreBounded) {
  JwtTestIssuer issuer;
  OidcConfigurationManager::Options options;
  // An hour has not passed since the first fetch, so the refresh request below is ignored and the
  // count stays at 1.
  options.minimum_refresh_interval = std::chrono::hours(1);
  OidcConfigurationManager manager(issuer.discovery_url(), options);
  ASSERT_TRUE(manager.GetConfiguration().ok());
  manager.RequestRefresh();
  ASSERT_TRUE(manager.GetConfiguration().ok());
  EXPECT_EQ(manager.fetch_count(), 1);

  // A provider that accepts and never answers costs one time limit, not a hang.
  JwtTestIssuer silent;
  silent.SetSilent(true);
  OidcConfigurationManager::Options quick;
  // Keeps the test short; the silent provider holds the call for about this long before it gives
  // up.
  quick.fetch_timeout = std::chrono::milliseconds(300);
  OidcConfigurationManager stalled(silent.discovery_url(), quick);
  auto r = stalled.GetConfiguration();
  ASSERT_FALSE(r.ok());
  // A timeout carries the same message as other fetch failures.
  EXPECT_EQ(r.status().message(), OidcConfigurationManager::kFetchError);
}

TEST_F(OidcTokenValidatorTest, KeyFromAnotherIssuerIsRefused) {
  JwtTestIssuer other;
  // The claims come from the expected issuer, so iss and aud are right and the signing key is the
  // one thing wrong.
  json::object claims = issuer_.Claims("alice");
  // Signed by another issuer's key that carries the same kid.
  EXPECT_EQ(Check(other.Sign(claims)), "Token validation failed: InvalidSignatureError");
  // Under another kid the reason is the same as under the matching one.
  EXPECT_EQ(Check(other.Sign(claims, "RS256", "rsa-2")),
            "Token validation failed: InvalidSignatureError");
}

}  // namespace
}  // namespace vscm
