// The sign-in flow end to end: the client against the test OpenID provider on loopback, and
// against a real one (the npm oidc-provider), each with a scripted browser that logs in through
// the provider's own pages. Each test checks that the
// progress log it produced holds none of the secrets the provider handed out or received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/oidc/oidc_token_service.h"
#include "foundation/text/log_manager.h"
#include "foundation/text/text.h"
#include "tests/support/child_process_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/npm_oidc_provider.h"
#include "tests/support/oidc_test_provider.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing::OidcTestProvider;
using testing::TestBrowser;

using testing::FreeLoopbackPort;
using testing::LoopbackSocket;

// The lookup's own result is ignored; a claim that cannot be read shows up as a mismatch in the
// caller's comparison.
std::string Claim(const OIDCTokenResult& r, const char* name) {
  std::string value;
  OIDCTokenService::TryGetJwtStringClaim(r.IdToken.value_or(""), name, &value);
  return value;
}

// Connects the client, the test provider and the scripted browser. Tests change options_,
// challenge_ and the browser's script, call SignIn, and then check the result, the provider's
// counters and the log lines. TearDown adds the check for leaked values to every test.
class OidcSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Text::SetCurrentUICulture("en-US");
    // The options point at the fixture's own store, so each test starts with an empty cache and
    // can inspect it directly.
    options_.SessionStore = &store_;
    options_.BrowserLauncher = browser_.Launcher();
    options_.InteractiveTimeout = std::chrono::seconds(20);
    options_.HttpTimeout = std::chrono::seconds(10);
    // As a caller would, the progress lines go to the process's log.
    options_.Log = [this](const std::string& line) {
      // lines_ is touched only under mu_, here and in Logged and ClearLog.
      std::lock_guard lock(mu_);
      lines_.push_back(line);
      LogManager::GetLogger("OIDC").Info(line);
    };
    challenge_.Authority = provider_.base_url();
    challenge_.ClientId = OidcTestProvider::kClientId;
    challenge_.Audience = OidcTestProvider::kClientId;
    challenge_.Scopes = "openid profile";
    // The path has no trailing slash on purpose: the flow adds one, and the tests compare against
    // RedirectWithSlash().
    challenge_.RedirectUri = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/cb";
  }

  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time from sharing one log file.
    log_file_ = fs::temp_directory_path() / ("vscm-oidc-" + std::to_string(getpid()) + ".log");
    // The first configuration of the process wins; the test greps whichever file that is.
    (void)LogManager::Configure(log_file_.string(), false);
  }
  static void TearDownTestSuite() { fs::remove(log_file_); }

  // Asks the sink for its path instead of using log_file_, because an earlier configuration in the
  // process may have won. The result covers everything logged so far, including by earlier tests.
  static std::string ProcessLog() {
    const auto path = LogManager::Sink().path();
    if (!path) return "";
    std::ifstream in(*path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  void TearDown() override {
    // The browser has to finish first, so that the exchange with the provider is over before its
    // secrets are collected and searched for.
    browser_.Wait();
    ASSERT_TRUE(LogManager::Sink().path());
    const std::string log = ProcessLog();
    // Guards the search below, which would pass trivially on an empty log. It follows that a test
    // in this fixture must run at least one sign-in that gets as far as the cache lookup.
    EXPECT_NE(log.find("OIDC: session token found="), std::string::npos);
    for (const std::string& secret : provider_.secrets()) {
      EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret";
    }
  }

  // A refused sign-in still comes back as an ok Result; the refusal is in the Error and ErrorCode
  // of the token result inside. So r.ok() is expected here even in the tests of failures.
  OIDCTokenResult SignIn(const std::string& user = "alice") {
    auto r = OIDCTokenService::AcquireToken(user, &challenge_, cancel_.Token(), &options_);
    // Waiting before the caller checks anything makes the launch count and the last page the
    // browser saw final.
    browser_.Wait();
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? std::move(r).value() : OIDCTokenResult();
  }

  // Compares whole lines, so a test must give the exact text, not a part of it.
  bool Logged(std::string_view line) {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  void ClearLog() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  std::string RedirectWithSlash() const { return *challenge_.RedirectUri + "/"; }
  // A sign-in whose listener had to move to another port.
  void ExpectMovedRedirect();

  // The provider comes before the browser because the browser is built from it, and members are
  // destroyed in reverse order.
  OidcTestProvider provider_;
  TestBrowser browser_{provider_};
  OIDCSessionStore store_;
  OIDCTokenAcquireOptions options_;
  OIDCChallenge challenge_;
  // Shared by all SignIn calls of a test; after Cancel() a later call needs a different token.
  CancellationSource cancel_;
  // Static because the suite-level set-up and tear-down, which have no fixture object, create and
  // remove the file.
  static inline fs::path log_file_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(OidcSignInTest, InteractiveSignInThenServedFromTheCache) {
  const OIDCTokenResult first = SignIn();
  ASSERT_TRUE(first.HasSucceeded()) << first.Error.value_or("");
  EXPECT_EQ(Claim(first, "preferred_username"), "alice");
  EXPECT_FALSE(IsBlank(first.RefreshToken));
  EXPECT_EQ(browser_.last_listener_page(), OidcLoopbackListener::kBrowserPage);
  EXPECT_EQ(provider_.token_requests("authorization_code"), 1);
  // The literals are wrapped in std::string because the loop deduces one element type for the
  // whole list; mixing in a bare literal would not compile. The scopes line shows offline_access
  // added to the two scopes the challenge asks for.
  for (const std::string& line :
       {std::string("OIDC: session token found=False, refresh token available=False"),
        std::string("OIDC: attempting interactive auth (prompt=select_account)."),
        std::string("OIDC: scopes='openid profile offline_access'."),
        "Starting OIDC authorize flow. prompt=select_account, login_hint=alice, redirect_uri=" +
            RedirectWithSlash(),
        std::string("OIDC callback received. has_code=True, error=<none>, state_match=True"),
        std::string("OIDC: token response refresh_token=True."),
        std::string("OIDC: interactive auth succeeded.")}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
  // Discovery gave the endpoints; the redirect carried the trailing '/'.
  const std::string query = provider_.authorize_queries().at(0);
  const auto q = OIDCTokenService::ParseQuery(query);
  EXPECT_EQ(q.at("redirect_uri"), RedirectWithSlash());
  EXPECT_EQ(q.at("login_hint"), "alice");
  EXPECT_EQ(q.at("code_challenge_method"), "S256");

  ClearLog();
  // Served from the cache: the token is the same, and the counters below stay at their values from
  // the first sign-in, with no refresh either.
  const OIDCTokenResult second = SignIn();
  EXPECT_EQ(second.IdToken, first.IdToken);
  EXPECT_EQ(browser_.launches(), 1);
  EXPECT_EQ(provider_.authorize_requests(), 1);
  EXPECT_EQ(provider_.token_requests("authorization_code"), 1);
  EXPECT_EQ(provider_.token_requests("refresh_token"), 0);
}

TEST_F(OidcSignInTest, ExpiredTokenIsRefreshed) {
  provider_.SetIdTokenLifetime(std::chrono::seconds(60));  // inside the expiry skew
  const OIDCTokenResult first = SignIn();
  ASSERT_TRUE(first.HasSucceeded());
  ClearLog();
  // The 60 second token was cached but is not valid any more, so this call goes to the refresh
  // grant. The browser count stays at 1.
  const OIDCTokenResult refreshed = SignIn();
  ASSERT_TRUE(refreshed.HasSucceeded()) << refreshed.Error.value_or("");
  EXPECT_NE(refreshed.IdToken, first.IdToken);
  EXPECT_EQ(provider_.token_requests("refresh_token"), 1);
  EXPECT_EQ(browser_.launches(), 1);
  // "found=True" only says that an entry exists, not that it is still valid.
  EXPECT_TRUE(Logged("OIDC: session token found=True, refresh token available=True"));
  EXPECT_TRUE(Logged("OIDC: attempting refresh token grant."));
  EXPECT_TRUE(Logged("OIDC: refresh token grant succeeded."));
  OIDCTokenResult cached;
  ASSERT_TRUE(store_.TryGetToken("alice", &challenge_, &cached));
  // The refreshed result must replace the cached one, including its refresh token, or the next
  // refresh would present the old one.
  EXPECT_EQ(cached.RefreshToken, refreshed.RefreshToken);
}

TEST_F(OidcSignInTest, DeadRefreshTokenFallsBackToSilentThenInteractive) {
  // The short lifetime keeps the cached token from being served, so each later SignIn has to try
  // the refresh grant and what follows it.
  provider_.SetIdTokenLifetime(std::chrono::seconds(60));
  ASSERT_TRUE(SignIn().HasSucceeded());

  // The provider still knows the browser's session: the silent attempt succeeds.
  provider_.RevokeRefreshTokens();
  ClearLog();
  ASSERT_TRUE(SignIn().HasSucceeded());
  EXPECT_TRUE(Logged("OIDC: refresh token grant failed. Error=invalid_grant"));
  EXPECT_TRUE(Logged("OIDC: attempting silent auth (prompt=none)."));
  EXPECT_TRUE(Logged("OIDC: silent auth succeeded."));
  EXPECT_FALSE(Logged("OIDC: attempting interactive auth (prompt=select_account)."));

  // Without the session the silent attempt needs a login, so the interactive one follows.
  provider_.RevokeRefreshTokens();
  // The provider session lives in the browser's cookies; dropping them makes prompt=none fail with
  // login_required.
  browser_.ClearCookies();
  ClearLog();
  ASSERT_TRUE(SignIn().HasSucceeded());
  EXPECT_TRUE(Logged("OIDC: silent auth failed. Error=login_required"));
  EXPECT_TRUE(Logged("OIDC: attempting interactive auth (prompt=select_account)."));
  EXPECT_TRUE(Logged("OIDC: interactive auth succeeded."));

  // Every attempt had its own state and PKCE challenge.
  const auto queries = provider_.authorize_queries();
  // One interactive attempt for the first sign-in, one silent for the second, then a failed silent
  // and an interactive one for the third: 1 + 1 + 2 = 4.
  ASSERT_EQ(queries.size(), 4u);
  std::set<std::string> states, challenges;
  for (const auto& query : queries) {
    const auto q = OIDCTokenService::ParseQuery(query);
    states.insert(q.at("state"));
    challenges.insert(q.at("code_challenge"));
  }
  EXPECT_EQ(states.size(), 4u);
  EXPECT_EQ(challenges.size(), 4u);
  // Index 1 is the second sign-in's silent attempt, the first request sent with prompt=none.
  EXPECT_EQ(OIDCTokenService::ParseQuery(queries[1]).at("prompt"), "none");
}

TEST_F(OidcSignInTest, RefreshErrorWithoutInteractionIsReturned) {
  provider_.SetIdTokenLifetime(std::chrono::seconds(60));
  ASSERT_TRUE(SignIn().HasSucceeded());
  // invalid_client, unlike the invalid_grant of the test above, ends the sign-in: no silent or
  // interactive attempt follows, and the provider's description and code reach the caller.
  provider_.SetTokenResponse(OidcTestProvider::CannedResponse{
      401, R"({"error":"invalid_client","error_description":"Client authentication failed."})"});
  const OIDCTokenResult r = SignIn();
  EXPECT_FALSE(r.HasSucceeded());
  EXPECT_EQ(r.Error, "Client authentication failed.");
  EXPECT_EQ(r.ErrorCode, "invalid_client");
  // The one launch belongs to the first, successful sign-in.
  EXPECT_EQ(browser_.launches(), 1);
}

TEST_F(OidcSignInTest, NonceBypassesTheCachedTokenAndWithoutRefreshScopesStayAsGiven) {
  ASSERT_TRUE(SignIn().HasSucceeded());
  // The cached token is still valid for an hour-scale lifetime or not at all relevant here: a
  // challenge with a nonce is not answered from the cache but by a new grant.
  challenge_.Nonce = "n-0S6_WzA2Mj";
  ClearLog();
  const OIDCTokenResult refreshed = SignIn();
  ASSERT_TRUE(refreshed.HasSucceeded());
  EXPECT_EQ(provider_.token_requests("refresh_token"), 1);
  EXPECT_EQ(browser_.launches(), 1);

  // With refresh tokens off the cached one is not used; the silent attempt asks for the
  // scopes exactly as the challenge gives them.
  options_.AllowRefreshToken = false;
  ClearLog();
  ASSERT_TRUE(SignIn().HasSucceeded());
  // Still 1, the count from the nonce step: the cached refresh token was not touched.
  EXPECT_EQ(provider_.token_requests("refresh_token"), 1);
  EXPECT_TRUE(Logged("OIDC: scopes='openid profile'."));
  EXPECT_TRUE(Logged("OIDC: silent auth succeeded."));
  const auto last = OIDCTokenService::ParseQuery(provider_.authorize_queries().back());
  // The nonce has to reach the provider unchanged in the authorize request.
  EXPECT_EQ(last.at("nonce"), "n-0S6_WzA2Mj");
}

TEST_F(OidcSignInTest, WrongStateIsRefused) {
  browser_.SetScript({.tamper_state = true});
  const OIDCTokenResult r = SignIn();
  EXPECT_FALSE(r.HasSucceeded());
  EXPECT_EQ(r.Error, "Invalid SSO response.");
  // A code did arrive, but with the wrong state it must not be exchanged, so the token endpoint
  // sees no request.
  EXPECT_EQ(provider_.token_requests("authorization_code"), 0);
  // The browser gets the usual page even though the sign-in is refused; the outcome is reported
  // only to the caller and the log.
  EXPECT_EQ(browser_.last_listener_page(), OidcLoopbackListener::kBrowserPage);
  EXPECT_TRUE(Logged("OIDC callback received. has_code=True, error=<none>, state_match=False"));
  EXPECT_TRUE(Logged("OIDC: interactive auth failed. Error=Invalid SSO response."));
}

TEST_F(OidcSignInTest, AccessDeniedGivesTheProvidersCode) {
  browser_.SetScript({.deny = true});
  const OIDCTokenResult r = SignIn();
  // The provider's code is put into the message and also passed on by itself in ErrorCode, where
  // callers can test it.
  EXPECT_EQ(r.Error, "OIDC error: access_denied");
  EXPECT_EQ(r.ErrorCode, "access_denied");
  EXPECT_EQ(browser_.last_listener_page(), OidcLoopbackListener::kBrowserPage);
}

TEST_F(OidcSignInTest, UserMismatch) {
  // Bob logs in correctly at the provider; the refusal comes from comparing the token's user-name
  // claim with the requested "alice".
  browser_.SetScript({.user = "bob", .password = "bob-pw"});
  const OIDCTokenResult r = SignIn("alice");
  EXPECT_FALSE(r.HasSucceeded());
  EXPECT_EQ(r.Error, "OIDC token user mismatch. Please log in with the correct account.");
  EXPECT_TRUE(
      Logged("OIDC: interactive token user mismatch. Claim 'preferred_username'='bob', "
             "expected 'alice'."));
  OIDCTokenResult cached;
  // The rejected token must not be stored under alice, or the next sign-in would serve bob's
  // identity from the cache.
  EXPECT_FALSE(store_.TryGetToken("alice", &challenge_, &cached));
}

TEST_F(OidcSignInTest, SilentMismatchAsksForALogin) {
  // The browser's provider session belongs to bob.
  browser_.SetScript({.user = "bob", .password = "bob-pw"});
  ASSERT_TRUE(SignIn("bob").HasSucceeded());
  // Back to the default script, which logs in as alice; the browser keeps its cookies, so the
  // provider still sees bob's session.
  browser_.SetScript({});
  // Alice has no cached entry. By default that leads straight to the interactive attempt, as the
  // first test's single authorize request shows; with this mode a silent attempt comes first and
  // returns bob's token.
  options_.SilentMode = 2;
  ClearLog();
  const OIDCTokenResult r = SignIn("alice");
  ASSERT_TRUE(r.HasSucceeded()) << r.Error.value_or("");
  EXPECT_EQ(Claim(r, "preferred_username"), "alice");
  EXPECT_TRUE(
      Logged("OIDC: silent token user mismatch. Claim 'preferred_username'='bob', "
             "expected 'alice'."));
  // prompt=login instead of the usual select_account: it makes the provider ask for credentials
  // again rather than reuse bob's session.
  EXPECT_TRUE(Logged("OIDC: attempting interactive auth (prompt=login)."));
}

TEST_F(OidcSignInTest, TakenRedirectPortMovesToAFreeOne) {
  // Holds its port for the whole test, so the listener cannot bind the address the challenge
  // names. Port 0, the second case, names no usable port and must lead to the same fallback.
  const LoopbackSocket taken = LoopbackSocket::Listening();
  for (uint16_t port : {taken.port(), uint16_t{0}}) {
    SCOPED_TRACE(port);
    challenge_.RedirectUri = "http://127.0.0.1:" + std::to_string(port) + "/cb";
    // Without this the second round would be served from the first round's cached token and never
    // start a listener.
    store_.RemoveToken("alice", &challenge_);
    ExpectMovedRedirect();
  }
}

void OidcSignInTest::ExpectMovedRedirect() {
  const OIDCTokenResult r = SignIn();
  ASSERT_TRUE(r.HasSucceeded()) << r.Error.value_or("");
  // Takes the address from what the provider received and then looks for the same one in the log,
  // so the request and the log line must agree on the new port.
  const auto q = OIDCTokenService::ParseQuery(provider_.authorize_queries().back());
  const std::string moved = q.at("redirect_uri");
  EXPECT_NE(moved, RedirectWithSlash());
  EXPECT_TRUE(moved.starts_with("http://127.0.0.1:") && moved.ends_with("/cb/")) << moved;
  EXPECT_TRUE(Logged("OIDC: loopback listener fallback redirect_uri=" + moved));
  EXPECT_EQ(browser_.last_listener_page(), OidcLoopbackListener::kBrowserPage);
}

TEST_F(OidcSignInTest, BrowserThatNeverComesBack) {
  // Claims success without opening anything, so no callback ever arrives and only the timeout can
  // end the wait.
  options_.BrowserLauncher = [](const std::string&) { return true; };
  options_.InteractiveTimeout = std::chrono::milliseconds(300);
  OIDCTokenResult r = SignIn();
  EXPECT_EQ(r.Error, "OIDC login timed out or was cancelled.");

  // Far longer than the 10 second bound below, so a quick return can only come from the
  // cancellation, not from the timeout.
  options_.InteractiveTimeout = std::chrono::seconds(60);
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel_.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  r = SignIn();
  canceller.join();
  EXPECT_EQ(r.Error, "OIDC login timed out or was cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  const uint16_t port = static_cast<uint16_t>(std::stoi(challenge_.RedirectUri->substr(17)));
  options_.BrowserLauncher = [](const std::string&) { return false; };
  // Passes an empty token because cancel_ is already cancelled and would end the call for the
  // wrong reason.
  r = OIDCTokenService::AcquireToken("alice", &challenge_, {}, &options_).value();
  EXPECT_EQ(r.Error, "Failed to open browser for SSO login.");
  EXPECT_FALSE(LoopbackSocket::Connected(port).ok());  // the listener is gone
}

TEST_F(OidcSignInTest, SettingsThatCannotWork) {
  // An unset redirect or authority means that the working value from SetUp is kept, so each case
  // breaks exactly one setting.
  struct Case {
    std::optional<std::string> redirect;
    std::optional<std::string> authority;
    std::string error;
  } cases[] = {
      {"https://127.0.0.1/cb", std::nullopt, "OIDC redirect URI must be loopback HTTP."},
      {"http://idp.example/cb", std::nullopt, "OIDC redirect URI must be loopback HTTP."},
      {" ", std::nullopt, "OIDC redirect URI is not configured."},
      {std::nullopt, "https://localhost:1", "Failed to resolve OIDC endpoints."},
      {std::nullopt, "http://idp.example", "Failed to resolve OIDC endpoints."},
  };
  const OIDCChallenge base = challenge_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Starts again from the working challenge, so that no case inherits the bad value of the one
    // before.
    challenge_ = base;
    if (c.redirect) challenge_.RedirectUri = c.redirect;
    if (c.authority) challenge_.Authority = c.authority;
    const OIDCTokenResult refused = SignIn();
    EXPECT_EQ(refused.Error, c.error);
    // Our own refusals carry an empty code, not none: only the provider's codes fill it.
    EXPECT_EQ(refused.ErrorCode, std::optional<std::string>(""));
  }
  const OIDCTokenResult missing =
      OIDCTokenService::AcquireToken("alice", nullptr, {}, &options_).value();
  EXPECT_EQ(missing.Error, "Missing SSO challenge.");
  EXPECT_EQ(missing.ErrorCode, std::optional<std::string>(""));
  // Failures speak the user's language; the progress lines stay English.
  Text::SetCurrentUICulture("fr-FR");
  challenge_ = base;
  challenge_.RedirectUri = " ";
  ClearLog();
  EXPECT_EQ(SignIn().Error, "L'URI de redirection OIDC n'est pas configuré.");
  EXPECT_TRUE(Logged("OIDC: session token found=False, refresh token available=False"));
  // The culture is set through a static call, not on this fixture, so it is put back before the
  // remaining checks.
  Text::SetCurrentUICulture("en-US");
  // Endpoints from elsewhere must be https (or http on this machine).
  challenge_ = base;
  // With both endpoints given in the challenge, a plain http address on another host is refused
  // even though the token endpoint is local.
  challenge_.AuthorizeEndpoint = "http://idp.example/authorize";
  challenge_.TokenEndpoint = provider_.base_url() + "/token";
  EXPECT_FALSE(SignIn().HasSucceeded());
  // Counts over the whole test: each of these refusals comes before a browser would be opened.
  EXPECT_EQ(browser_.launches(), 0);
}

TEST_F(OidcSignInTest, UntrustedProviderCertificateIsNamedInTheLog) {
  // Declared before the server that works in this directory, so it is removed only after the
  // server is gone.
  testing_util::TempDir dir;
  auto tls = testing::UntrustedTlsServer::Start(dir.path());
  ASSERT_TRUE(tls) << "openssl s_server did not start";
  challenge_.Authority = "https://127.0.0.1:" + std::to_string(tls->port);
  EXPECT_EQ(SignIn().Error, "Failed to resolve OIDC endpoints.");
  EXPECT_EQ(browser_.launches(), 0);
  // The user's text stays as it was; the log says why at WARN.
  const std::string log = ProcessLog();
  const size_t at = log.find("OIDC discovery at " + *challenge_.Authority);
  ASSERT_NE(at, std::string::npos) << log;
  // Cuts out the one line around the match. With newlines at 40 and 100 it starts at 41 and takes
  // 60 characters, the closing newline included. On the first line rfind gives npos, and npos + 1
  // wraps to 0, the start of the log.
  const std::string line =
      log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at));
  EXPECT_NE(line.find("WARN"), std::string::npos) << line;
  EXPECT_NE(line.find("self-signed certificate"), std::string::npos) << line;
}

// The same flow against the npm oidc-provider: its development login and consent pages, PKCE,
// its own token and refresh grants.
class OidcSignInNpmProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Text::SetCurrentUICulture("en-US");
    // If the provider does not start, the ASSERT ends SetUp and the test body is not run, so
    // provider_ is never used while null.
    auto started = testing::NpmOidcProvider::Start();
    ASSERT_TRUE(started.ok()) << started.status().message();
    provider_ = std::move(*started);
    options_.SessionStore = &store_;
    options_.InteractiveTimeout = std::chrono::seconds(60);
    options_.HttpTimeout = std::chrono::seconds(10);
    options_.Log = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      // Kept as one string with a newline after each entry; Logged searches for the text together
      // with that newline.
      log_ += line + "\n";
      LogManager::GetLogger("OIDC").Info(line);
    };
    challenge_.Authority = provider_->issuer();
    challenge_.ClientId = testing::NpmOidcProvider::kClientId;
    challenge_.Scopes = "openid profile";
    challenge_.RedirectUri = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/cb";
  }

  // user is the account the client expects, browser_user the one that logs in at the provider; the
  // mismatch test passes two different names.
  OIDCTokenResult SignIn(const std::string& user, const std::string& browser_user) {
    options_.BrowserLauncher = provider_->Launcher(browser_user);
    auto r = OIDCTokenService::AcquireToken(user, &challenge_, cancel_.Token(), &options_);
    provider_->WaitForBrowsers();
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? std::move(r).value() : OIDCTokenResult();
  }

  // The newline ties the match to the end of a line, but its start is not checked, so the end part
  // of a longer line matches too.
  bool Logged(std::string_view line) {
    std::lock_guard lock(mu_);
    return log_.find(std::string(line) + "\n") != std::string::npos;
  }

  std::unique_ptr<testing::NpmOidcProvider> provider_;
  OIDCSessionStore store_;
  OIDCTokenAcquireOptions options_;
  OIDCChallenge challenge_;
  CancellationSource cancel_;
  std::mutex mu_;
  std::string log_;
};

TEST_F(OidcSignInNpmProviderTest, InteractiveSignInThenServedFromTheCache) {
  const OIDCTokenResult first = SignIn("alice", "alice");
  ASSERT_TRUE(first.HasSucceeded()) << first.Error.value_or("");
  EXPECT_EQ(Claim(first, "preferred_username"), "alice");
  EXPECT_EQ(Claim(first, "aud"), testing::NpmOidcProvider::kClientId);
  EXPECT_FALSE(IsBlank(first.RefreshToken));
  // SignIn has already waited once; calling this again returns the same results, one entry per
  // browser launched so far, which lets the tests count launches.
  EXPECT_EQ(provider_->WaitForBrowsers(), std::vector<std::string>{"200"});
  EXPECT_TRUE(Logged("OIDC: attempting interactive auth (prompt=select_account)."));
  EXPECT_TRUE(Logged("OIDC callback received. has_code=True, error=<none>, state_match=True"));
  EXPECT_TRUE(Logged("OIDC: interactive auth succeeded."));

  const OIDCTokenResult second = SignIn("alice", "alice");
  EXPECT_EQ(second.IdToken, first.IdToken);
  // Still one entry after two sign-ins: the second was answered from the cache.
  EXPECT_EQ(provider_->WaitForBrowsers().size(), 1u);  // no second browser
}

TEST_F(OidcSignInNpmProviderTest, ExpiredTokenIsRefreshed) {
  // Identity tokens of this client live one second, far inside the cache's expiry margin.
  challenge_.ClientId = testing::NpmOidcProvider::kShortLivedClientId;
  const OIDCTokenResult first = SignIn("alice", "alice");
  ASSERT_TRUE(first.HasSucceeded()) << first.Error.value_or("");
  // No pause is needed between the two calls: a one second lifetime is inside the margin from the
  // moment the token is issued.
  const OIDCTokenResult second = SignIn("alice", "alice");
  ASSERT_TRUE(second.HasSucceeded()) << second.Error.value_or("");
  EXPECT_TRUE(Logged("OIDC: attempting refresh token grant."));
  EXPECT_TRUE(Logged("OIDC: refresh token grant succeeded."));
  EXPECT_EQ(Claim(second, "preferred_username"), "alice");
  // The refresh grant ran without a browser, so only the first sign-in's launch is listed.
  EXPECT_EQ(provider_->WaitForBrowsers().size(), 1u);
  for (const auto& secret : {first.IdToken, first.RefreshToken, second.RefreshToken}) {
    EXPECT_EQ(log_.find(secret.value_or("-")), std::string::npos) << "the log holds a token";
  }
}

TEST_F(OidcSignInNpmProviderTest, AnotherAccountIsRefused) {
  // Bob completes the login at the provider; the client must refuse the token and, as checked
  // below, store nothing for alice.
  const OIDCTokenResult r = SignIn("alice", "bob");
  EXPECT_FALSE(r.HasSucceeded());
  EXPECT_EQ(r.Error, "OIDC token user mismatch. Please log in with the correct account.");
  OIDCTokenResult cached;
  EXPECT_FALSE(store_.TryGetToken("alice", &challenge_, &cached));
}

}  // namespace
}  // namespace vscm
