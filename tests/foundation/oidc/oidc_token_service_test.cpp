// The protocol operations of the sign-in client: query texts, scopes, the authorize URL, PKCE
// values, identity-token claims, user checks, and the token endpoint's and discovery
// document's answers (from the test provider on loopback).
#include "foundation/oidc/oidc_token_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/text/text.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/oidc_test_provider.h"

namespace vscm {
namespace {

using testing::OidcTestProvider;
using Canned = OidcTestProvider::CannedResponse;
// Limit for the calls that should finish promptly, with either an answer or a refusal. The silent
// peer test sets its own limits, because there the limit itself is under test.
constexpr auto kTimeout = std::chrono::seconds(10);

// An unsigned token with the given payload.
std::string Jwt(const boost::json::object& payload) {
  // Both parts go through the service's own encoder, so the payload carries no padding. The third
  // part is the plain text sig, since the claim tests need nothing but a payload they can read.
  auto b64 = [](const std::string& s) {
    return OIDCTokenService::Base64UrlEncode(
        {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  };
  return b64(R"({"alg":"none"})") + "." + b64(boost::json::serialize(payload)) + ".sig";
}

TEST(OidcQueryTest, ParseQueryKeepsOnlyNamedPartsDecoded) {
  // Leading question marks are stripped and the empty part between the two ampersands is skipped.
  // "=nameless" has no name and "flag" has no equals sign, so both drop out and just code and
  // state remain.
  const auto q = OIDCTokenService::ParseQuery("??code=a%20b&&=nameless&flag&state=x&STATE=y");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.at("code"), "a b");
  EXPECT_EQ(q.at("state"), "y");  // names ignore case; the later one wins
  // %zz has no hex digits and %4 is one digit short, so both are kept as typed instead of failing
  // the whole query.
  EXPECT_EQ(OIDCTokenService::ParseQuery("a=%zz%4").at("a"), "%zz%4");  // broken escapes stay
}

TEST(OidcQueryTest, AppendQueryEncodesDataStrings) {
  // Letters, digits and - . _ ~ pass unchanged, a blank becomes %20 rather than a plus sign, and a
  // slash becomes %2F. A value of nullopt still writes its name, giving "n=".
  EXPECT_EQ(OIDCTokenService::AppendQuery("https://h/a", {{"s", "a b/c~-._"}, {"n", std::nullopt}}),
            "https://h/a?s=a%20b%2Fc~-._&n=");
  // The URL already has a query, so the new part is joined with an ampersand. The é is two UTF-8
  // bytes, C3 and A9, and each is escaped on its own.
  EXPECT_EQ(OIDCTokenService::AppendQuery("https://h/a?x=1", {{"u", "\xC3\xA9"}}),
            "https://h/a?x=1&u=%C3%A9");
}

TEST(OidcQueryTest, BuildScopes) {
  // Null or blank scopes fall back to "openid profile email"; other text is kept as given, double
  // blanks included. The offline flag appends offline_access unless that word is already there in
  // any letter case, so the second row gains nothing.
  struct Case {
    std::optional<std::string> scopes;
    bool offline;
    std::string expected;
  } cases[] = {
      {"openid", true, "openid offline_access"},
      {"openid OFFLINE_ACCESS", true, "openid OFFLINE_ACCESS"},
      {"openid  email", false, "openid  email"},
      {std::nullopt, false, "openid profile email"},
      {"  ", true, "openid profile email offline_access"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scopes.value_or("<null>"));
    EXPECT_EQ(OIDCTokenService::BuildScopes(c.scopes, c.offline), c.expected);
  }
}

TEST(OidcQueryTest, BuildAuthorizeUrl) {
  // The tenant query of the endpoint must survive, with the protocol fields following it. The
  // redirect address is escaped as a whole, so its colons and slashes cannot be taken for parts of
  // the outer URL.
  EXPECT_EQ(OIDCTokenService::BuildAuthorizeUrl("https://idp/auth?tenant=1", "cli",
                                                "http://127.0.0.1:5000/cb/", "openid email", "st",
                                                "nn", "cc", true, "login", "alice"),
            "https://idp/auth?tenant=1&response_type=code&client_id=cli&redirect_uri=http%3A%2F%2F"
            "127.0.0.1%3A5000%2Fcb%2F&scope=openid%20email&state=st&nonce=nn&prompt=login&"
            "login_hint=alice&code_challenge=cc&code_challenge_method=S256");
  // Without PKCE no challenge; blank nonce, prompt and hint are left out.
  EXPECT_EQ(OIDCTokenService::BuildAuthorizeUrl("https://idp/auth", "cli", "http://127.0.0.1/cb/",
                                                "openid", "st", "", "cc", false, " ", ""),
            "https://idp/auth?response_type=code&client_id=cli&redirect_uri=http%3A%2F%2F"
            "127.0.0.1%2Fcb%2F&scope=openid&state=st");
}

TEST(OidcPkceTest, Base64UrlAndS256) {
  // RFC 7636, appendix B.
  EXPECT_EQ(OIDCTokenService::GenerateCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // These bytes hit both characters in which base64url differs from plain base64: the first 24
  // bits split into 62, 63, 63, 62, which gives "-__-". The last byte, 0x01, fills two characters,
  // "AQ", and the usual "==" padding is left out.
  const std::vector<uint8_t> bytes = {0xfb, 0xff, 0xfe, 0x01};
  EXPECT_EQ(OIDCTokenService::Base64UrlEncode(bytes), "-__-AQ");
  EXPECT_EQ(OIDCTokenService::Base64UrlDecode("-__-AQ"), bytes);
  // A single character holds six bits, too few for a byte. The others use the plain base64
  // alphabet, padding or a blank, and decoding refuses them instead of skipping the odd
  // characters.
  for (std::string_view bad : {"A", "AB+C", "AB/C", "AA==", "A B"}) {
    EXPECT_FALSE(OIDCTokenService::Base64UrlDecode(bad)) << bad;
  }
  // The argument counts random bytes, not characters. 16 bytes are 128 bits, which need 22
  // characters of six bits; 32 bytes are 256 bits and need 43, the shortest PKCE verifier the
  // standard allows.
  const std::string state = OIDCTokenService::GenerateBase64UrlToken(16);
  const std::string verifier = OIDCTokenService::GenerateBase64UrlToken(32);
  EXPECT_EQ(state.size(), 22u);
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_NE(verifier, OIDCTokenService::GenerateBase64UrlToken(32));
  EXPECT_EQ(OIDCTokenService::EnsureTrailingSlash("http://a/cb"), "http://a/cb/");
  EXPECT_EQ(OIDCTokenService::EnsureTrailingSlash("http://a/cb/"), "http://a/cb/");
  // An empty address stays empty, so a missing redirect address does not turn into "/".
  EXPECT_EQ(OIDCTokenService::EnsureTrailingSlash(""), "");
}

TEST(OidcJwtTest, ClaimsAndExpiry) {
  const std::string token = Jwt(
      {{"name", "Alice"}, {"num", 42}, {"blank", " "}, {"obj", {{"a", 1}}}, {"exp", 1700000000}});
  std::string value;
  ASSERT_TRUE(OIDCTokenService::TryGetJwtStringClaim(token, "name", &value));
  EXPECT_EQ(value, "Alice");
  // Claims that are not strings come back as their JSON text: the number as 42 and the object in
  // compact form. A string comes back without its quotes.
  ASSERT_TRUE(OIDCTokenService::TryGetJwtStringClaim(token, "num", &value));
  EXPECT_EQ(value, "42");
  ASSERT_TRUE(OIDCTokenService::TryGetJwtStringClaim(token, "obj", &value));
  EXPECT_EQ(value, R"({"a":1})");
  // A blank string counts as a missing claim, so callers need no blank check of their own after a
  // true result.
  EXPECT_FALSE(OIDCTokenService::TryGetJwtStringClaim(token, "blank", &value));
  EXPECT_FALSE(OIDCTokenService::TryGetJwtStringClaim(token, "Name", &value));  // exact names
  DateTimeOffset exp;
  ASSERT_TRUE(OIDCTokenService::TryGetJwtExpiry(token, &exp));
  // exp counts seconds since 1970 in UTC, hence the +00:00 offset in the result.
  EXPECT_EQ(exp.ToIsoString(), "2023-11-14T22:13:20+00:00");

  // A token without dots and a payload with characters outside the alphabet are refused. So is an
  // exp that is a fraction or a string: it has to be a whole JSON number.
  for (const std::string& bad :
       {std::string("no-dots"), std::string("a.!!!.c"), std::string("a.") + "bm90IGpzb24",
        Jwt({{"exp", 1.5}}), Jwt({{"exp", "1700000000"}})}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(OIDCTokenService::TryGetJwtExpiry(bad, &exp));
  }
  EXPECT_FALSE(OIDCTokenService::TryGetJwtStringClaim("a.bm90IGpzb24", "x", &value));
}

TEST(OidcJwtTest, IsTokenForUser) {
  OIDCChallenge challenge;
  // Names are compared trimmed and without regard to case, so "Alice " matches " alice". A null or
  // empty claim name means preferred_username, and a numeric claim is compared as text, 1001 with
  // "1001". If the named claim is absent, no other claim stands in for it: the email in the fourth
  // row does not help.
  struct Case {
    std::optional<std::string> id_token;
    std::optional<std::string> claim;
    std::string user;
    bool ok;
    std::string detail;
  } cases[] = {
      {Jwt({{"preferred_username", "Alice "}}), std::nullopt, " alice", true, ""},
      {Jwt({{"preferred_username", "bob"}}), "", "alice", false,
       "Claim 'preferred_username'='bob', expected 'alice'."},
      {Jwt({{"uid", 1001}}), "uid", "1001", true, ""},
      {Jwt({{"email", "a@x"}}), "upn", "alice", false, "Token is missing claim 'upn'."},
      {std::nullopt, std::nullopt, "alice", false, "Token is missing id_token."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    OIDCTokenResult r;
    // Marked as successful so that the token and the claim alone decide the row.
    r.Success = true;
    r.IdToken = c.id_token;
    // One challenge serves all rows, so the claim name is set anew each time, null included.
    challenge.UserNameClaim = c.claim;
    std::string detail;
    EXPECT_EQ(OIDCTokenService::IsTokenForUser(&r, c.user, challenge, &detail), c.ok);
    if (!c.ok) EXPECT_EQ(detail, c.detail);
  }
}

TEST(OidcJwtTest, IsInteractionRequiredError) {
  // If a code is present it decides alone, compared without regard to case. The error text is
  // searched just when the code is null, which is why the same "login_required" counts in the
  // third row and not in the fourth and fifth.
  struct Case {
    std::optional<std::string> code, error;
    bool expected;
  } cases[] = {
      {"invalid_grant", "whatever", true},
      {"INTERACTION_REQUIRED", std::nullopt, true},
      {std::nullopt, "AADSTS50058: login_required", true},
      {"", "login_required", false},  // an empty code is still the code
      {"invalid_client", "login_required", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    OIDCTokenResult r;
    r.ErrorCode = c.code;
    r.Error = c.error;
    EXPECT_EQ(OIDCTokenService::IsInteractionRequiredError(&r), c.expected)
        << c.code.value_or("<null>") << " / " << c.error.value_or("<null>");
  }
  EXPECT_FALSE(OIDCTokenService::IsInteractionRequiredError(nullptr));
}

TEST(OidcJsonTest, MemberReaders) {
  const auto v = boost::json::parse(R"({"s":"x","n":7,"big":4294967296,"f":1.0,"neg":-3})");
  const auto& o = v.as_object();
  EXPECT_EQ(OIDCTokenService::GetJsonString(&o, "s"), "x");
  EXPECT_EQ(OIDCTokenService::GetJsonString(&o, "n"), std::nullopt);
  EXPECT_EQ(OIDCTokenService::GetJsonInt(&o, "n"), 7);
  EXPECT_EQ(OIDCTokenService::GetJsonInt(&o, "neg"), -3);
  // 4294967296 is 2 to the power of 32, beyond a 32-bit integer, and reads as 0. So do a number
  // written with a fraction and a null object, which means a caller cannot tell these cases from a
  // real 0.
  EXPECT_EQ(OIDCTokenService::GetJsonInt(&o, "big"), 0);
  EXPECT_EQ(OIDCTokenService::GetJsonInt(&o, "f"), 0);
  EXPECT_EQ(OIDCTokenService::GetJsonInt(nullptr, "n"), 0);
}

// GoogleTest builds a new fixture for each test, so every test gets its own provider: canned
// answers do not carry over and the request counters start at zero.
class OidcProviderRequestTest : public ::testing::Test {
 protected:
  // The tests compare message texts word for word, so the language is fixed before each one.
  void SetUp() override { Text::SetCurrentUICulture("en-US"); }
  // The canned answer has to be in place before the exchange, which blocks until the provider has
  // answered and the answer has been parsed.
  Result<OIDCTokenResult> Answer(Canned canned) {
    provider_.SetTokenResponse(std::move(canned));
    return OIDCTokenService::ExchangeCodeForToken(provider_.base_url() + "/token", "cli",
                                                  "http://127.0.0.1/cb/", "c", std::nullopt, {},
                                                  kTimeout);
  }
  OidcTestProvider provider_;
};

TEST_F(OidcProviderRequestTest, TokenEndpointAnswers) {
  const std::string with_exp = Jwt({{"exp", 1700000000}});
  // The error text is the description if there is one, then the error code, then the status by
  // name, or by number as with 418. An error member outweighs both status 200 and an id_token, and
  // a 200 without an id_token is a failure too. For the expiry, the token's own exp goes before
  // expires_in, and an expires_in sent as a string is ignored.
  struct Case {
    Canned canned;
    bool success;
    std::optional<std::string> error, code;
    std::string expires;  // "" unset, "exp", "hour"
  } cases[] = {
      {{400, "{}"}, false, "Token endpoint error: BadRequest", std::nullopt, ""},
      {{401, R"({"error":"invalid_client","error_description":"No such client."})"},
       false,
       "No such client.",
       "invalid_client",
       ""},
      {{500, "oops", "text/plain"},
       false,
       "Token endpoint error: InternalServerError",
       std::nullopt,
       ""},
      {{418, "{}"}, false, "Token endpoint error: 418", std::nullopt, ""},
      {{200, R"({"access_token":"a"})"},
       false,
       "Token endpoint response did not contain id_token.",
       std::nullopt,
       ""},
      {{200, R"({"error":"invalid_grant","id_token":"x.y"})"},
       false,
       "invalid_grant",
       "invalid_grant",
       ""},
      // A failure of our own carries an empty code, not none.
      {{200, "[1]"}, false, "Invalid token response.", std::string(), ""},
      {{200, R"({"id_token":"a.e30","expires_in":3600})"},
       true,
       std::nullopt,
       std::nullopt,
       "hour"},
      {{200, R"({"id_token":"a.e30","expires_in":"3600"})"}, true, std::nullopt, std::nullopt, ""},
      {{200, R"({"id_token":")" + with_exp + R"(","expires_in":5})"},
       true,
       std::nullopt,
       std::nullopt,
       "exp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.canned.body);
    // Taken before the request so that the computed expiry can be bracketed: it must lie between
    // this time and the time after the call, each plus 3600 seconds.
    const int64_t before = DateTime::UtcNow().ticks;
    auto r = Answer(c.canned);
    // Any HTTP answer, even status 500 or an unusable body, gives an ok result; the refusal is
    // told through Success, Error and ErrorCode.
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r->Success, c.success);
    EXPECT_EQ(r->Error, c.error);
    EXPECT_EQ(r->ErrorCode, c.code);
    if (c.expires.empty()) {
      EXPECT_TRUE(r->ExpiresAt.IsZero());
    } else if (c.expires == "hour") {
      EXPECT_GE(r->ExpiresAt.UtcTicks(), before + 3600 * kTicksPerSecond);
      EXPECT_LE(r->ExpiresAt.UtcTicks(), DateTime::UtcNow().ticks + 3600 * kTicksPerSecond);
    } else {
      EXPECT_EQ(r->ExpiresAt.ToIsoString(), "2023-11-14T22:13:20+00:00");
    }
  }
}

TEST_F(OidcProviderRequestTest, RefreshNeedsAToken) {
  auto r = OIDCTokenService::ExchangeRefreshTokenForToken(provider_.base_url() + "/token", "cli",
                                                          " ", {}, kTimeout);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Error, "Missing refresh token.");
  // The blank token is turned down before anything is sent, so the provider counts no refresh
  // request.
  EXPECT_EQ(provider_.token_requests("refresh_token"), 0);
}

TEST_F(OidcProviderRequestTest, TransportFailuresAreErrors) {
  // A port nobody listens on: the provider's own, once it is gone, is not reliable; port 1 is.
  auto r = OIDCTokenService::ExchangeCodeForToken(
      "https://127.0.0.1:1/token", "cli", "http://127.0.0.1/cb/", "c", std::nullopt, {}, kTimeout);
  // With no HTTP answer at all, the failure is in the result's status and there is no token result
  // to look at.
  EXPECT_FALSE(r.ok());
  CancellationSource cancel;
  // Cancelled before the call starts, so the request must not reach the provider; the zero count
  // below confirms it.
  cancel.Cancel();
  r = OIDCTokenService::ExchangeCodeForToken(provider_.base_url() + "/token", "cli",
                                             "http://127.0.0.1/cb/", "c", std::nullopt,
                                             cancel.Token(), kTimeout);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(provider_.token_requests("authorization_code"), 0);
}

TEST_F(OidcProviderRequestTest, Discovery) {
  const std::string base = provider_.base_url();
  // The bare base address and the full document address, each with or without a final slash, must
  // lead to the same document, without the well-known path being added twice.
  for (const std::string& authority : {base, base + "/", base + "/.well-known/openid-configuration",
                                       base + "/.well-known/openid-configuration/"}) {
    SCOPED_TRACE(authority);
    auto m = OIDCTokenService::FetchOidcMetadata(authority, {}, kTimeout);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->AuthorizationEndpoint, base + "/authorize");
    EXPECT_EQ(m->TokenEndpoint, base + "/token");
  }
  provider_.SetDiscoveryResponse(Canned{200, "<html>not json</html>", "text/html"});
  EXPECT_FALSE(OIDCTokenService::FetchOidcMetadata(base, {}, kTimeout));
  // A member of the wrong type reads as absent, but the document itself is still accepted, so
  // callers must check each endpoint before using it.
  provider_.SetDiscoveryResponse(Canned{200, R"({"token_endpoint":7})"});
  auto m = OIDCTokenService::FetchOidcMetadata(base, {}, kTimeout);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->TokenEndpoint, std::nullopt);
  provider_.SetDiscoveryResponse(Canned{404, "{}"});
  EXPECT_FALSE(OIDCTokenService::FetchOidcMetadata(base, {}, kTimeout));
  EXPECT_FALSE(OIDCTokenService::FetchOidcMetadata(" ", {}, kTimeout));
  // Plain http is refused before any connection unless the host is this machine.
  EXPECT_FALSE(OIDCTokenService::FetchOidcMetadata("http://idp.example", {}, kTimeout));
}

TEST_F(OidcProviderRequestTest, TlsIsVerified) {
  HttpRequest get{"GET", provider_.base_url() + "/.well-known/openid-configuration", "", "", {}};
  auto ok = OidcHttpClient::Shared().Send(get, kTimeout);
  EXPECT_TRUE(ok.ok()) << ok.status().message();
  // A client that does not trust the provider's certificate refuses it.
  OidcHttpClient untrusting;
  EXPECT_FALSE(untrusting.Send(get, kTimeout).ok());
  // The certificate names localhost, not 127.0.0.1.
  get.url = "https://127.0.0.1:" + std::to_string(provider_.port()) + "/";
  EXPECT_FALSE(OidcHttpClient::Shared().Send(get, kTimeout).ok());
  get.url = "http://example.invalid/";
  auto refused = OidcHttpClient::Shared().Send(get, kTimeout);
  ASSERT_FALSE(refused.ok());
  // The name would not resolve anyway, so failure alone proves little. The message shows that the
  // plain http rule refused it and not a failed lookup.
  EXPECT_NE(refused.status().message().find("loopback"), std::string::npos);
}

TEST(OidcHttpClientTest, SilentPeerTimesOutOrIsCancelled) {
  // The kernel accepts the connection; nobody ever answers.
  const auto silent = testing::LoopbackSocket::Listening();
  const HttpRequest get{
      "GET", "http://127.0.0.1:" + std::to_string(silent.port()) + "/", "", "", {}};
  // Connecting succeeds at once, so the 300 milliseconds have to cover the wait for the answer as
  // well.
  auto r = OidcHttpClient::Shared().Send(get, std::chrono::milliseconds(300));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), ResultCode::Timeout);

  CancellationSource cancel;
  std::thread canceller([&] {
    // The pause lets the request below get under way, so that the cancellation interrupts a
    // waiting call.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  r = OidcHttpClient::Shared().Send(get, std::chrono::seconds(30), cancel.Token());
  // Joined before the assertion: ASSERT returns from the test on failure, and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.status().code(), ResultCode::Timeout);
  // Five seconds lies well between the cancellation at 100 milliseconds and the limit of 30
  // seconds, so a call that merely ran out its time would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(OidcBrowserTest, StartsTheProgramWithoutAShell) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "vscm-browser-XXXXXX").string();
  // mkdtemp writes the unique name over the X characters in place, so it needs the string's own
  // writable buffer.
  const fs::path dir = mkdtemp(tmpl.data());
  // A shell would run the substitution and split at the blank and the semicolon.
  const fs::path target = dir / "a b;$(touch injected)&";
  // The variable names the program to start, which gets the address as its argument. touch creates
  // a file of exactly that name, so the file shows that the argument arrived unchanged.
  setenv("VSCM_OIDC_BROWSER", "touch", 1);
  EXPECT_TRUE(OIDCTokenService::OpenBrowserUrl(target.string()));
  // The program runs on its own after the call returns, so the file is awaited for up to 5
  // seconds, 100 times 50 milliseconds.
  for (int i = 0; i < 100 && !fs::exists(target); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fs::exists(target));
  // Had the argument been split at the blank, a file named "a" would be in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  setenv("VSCM_OIDC_BROWSER", (dir / "no-such-browser").c_str(), 1);
  // A program that cannot be started is reported to the caller.
  EXPECT_FALSE(OIDCTokenService::OpenBrowserUrl("https://idp.example/authorize"));
  // The environment belongs to the whole process, so a value left behind would reach later tests.
  unsetenv("VSCM_OIDC_BROWSER");
  fs::remove_all(dir);
}

// A descriptor left inheritable (a pipe, a socket) still does not reach the browser: it would
// keep the redirect listener or the server connection open after the sign-in closed them.
TEST(OidcBrowserTest, TheBrowserGetsOnlyTheStandardDescriptors) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "vscm-browser-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  int ends[2];
  // Plain pipe and socket calls set no close-on-exec flag, so a child process would inherit these
  // three descriptors by default.
  ASSERT_EQ(::pipe(ends), 0);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  const fs::path script = dir / "browser.sh";
  {
    // The inner block closes the stream before the script is run; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream out(script);
    // The script looks up each number under its own /proc entry. It writes to a temporary name and
    // renames it at the end, so the wait below cannot see a half-written report.
    out << "#!/bin/sh\nfor fd in " << ends[0] << " " << ends[1] << " " << socket
        << "; do [ -e /proc/$$/fd/$fd ] && echo \"$fd open\"; done > \"$1.tmp\"\n"
        << "[ -e /proc/$$/fd/1 ] && echo \"1 open\" >> \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\n";
  }
  // A file made by ofstream has no execute permission, and the script is started directly as a
  // program.
  fs::permissions(script, fs::perms::owner_all);
  const fs::path report = dir / "report";
  setenv("VSCM_OIDC_BROWSER", script.c_str(), 1);
  EXPECT_TRUE(OIDCTokenService::OpenBrowserUrl(report.string()));
  unsetenv("VSCM_OIDC_BROWSER");
  for (int i = 0; i < 200 && !fs::exists(report); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::ifstream in(report);
  const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The line for descriptor 1 is the control: it shows that the script ran and that its check can
  // find an open descriptor. Any of the other three would add a line before it.
  EXPECT_EQ(seen, "1 open\n");
  ::close(ends[0]);
  ::close(ends[1]);
  ::close(socket);
  fs::remove_all(dir);
}

TEST(OidcUrlTest, Parse) {
  // Scheme and host are lowered, and the fragment is dropped because it is not part of a request.
  auto u = HttpUrl::Parse("HTTP://LocalHost:8080/cb?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "localhost");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->Target(), "/cb?x=1");
  EXPECT_TRUE(u->IsLoopback());
  u = HttpUrl::Parse("https://[::1]");
  ASSERT_TRUE(u);
  // A missing path becomes "/", the default port is not written out, and the IPv6 host keeps its
  // brackets.
  EXPECT_EQ(u->WithoutQuery(), "https://[::1]/");
  EXPECT_TRUE(u->IsLoopback());
  EXPECT_TRUE(HttpUrl::Parse("http://127.5.0.1/")->IsLoopback());
  EXPECT_FALSE(HttpUrl::Parse("http://128.0.0.1/")->IsLoopback());
  EXPECT_FALSE(HttpUrl::Parse("http://localhost.example/")->IsLoopback());
  // Among the refused are user information before the host, a blank within it, and port 65536, one
  // above the highest possible.
  for (std::string_view bad : {"ftp://a/", "http://", "http://u@h/", "http://h:-1/",
                               "http://h:65536/", "http://h x/", "/relative", "http://[zz]/"}) {
    EXPECT_FALSE(HttpUrl::Parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace vscm
