/*
 * Runs login attempts directly against a LoginService, with no network connection, and checks the
 * result codes, challenges and counts it gives back. An attempt has two steps that share one
 * ConnectionSession: the login request leaves a pending challenge on the session, and the answer
 * is checked against it. For identity-provider users the answer ends in the fixture's token
 * validator, which records the token and nonce it was given and returns a verdict the test sets.
 * The store, the clock value and that verdict belong to the fixture, so a test can change them
 * between two logins.
 */
#include "server/login/login_service.h"

#include <gtest/gtest.h>

#include "foundation/crypto/vorlen_string_extension.h"
#include "tests/server/server_test_util.h"

namespace vscm {
namespace {

// A login service over an in-memory store, with a token validator that records its calls.
class LoginServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::QuietServerLog();
    store_.CreateNew("VORLEN");
    AddUser("carol", "Sso");
  }
  // The key is made from the name plus "-pw", so "dave" gets the password "dave-pw".
  // Identity-provider users get a key too, which shows that the method, not a missing key, selects
  // their challenge.
  void AddUser(const std::string& name, const std::string& method) {
    ASSERT_TRUE(store_.user_database()
                    .CreateUser(name, name, method, "Admin", {"Admin"}, false, std::nullopt, false)
                    .IsOk());
    store_.SetUserKey(VorlenStringExtension::VorlenHashCode(name),
                      *Crypto::GenerateVorlenKey(name + "-pw"));
  }
  // Writes through the optional without a check, so it relies on CreateNew having filled it. The
  // claim name is left empty on purpose: the challenge must then carry "preferred_username".
  void ConfigureProvider() {
    MutexLock lock(store_.configuration_mutex());
    OIDCConfiguration& oidc = *store_.configuration().OIDC;
    oidc.Authority = "https://id.example";
    oidc.ClientId = "vscm";
    oidc.UserNameClaim = "";
  }
  // One connection's login: the session of the pending challenge and the login result.
  struct Attempt {
    std::shared_ptr<ConnectionSession> Session;
    std::shared_ptr<LoginResult> Result;
  };
  // Each call makes a new session with an empty connection pointer, so repeated calls act as
  // separate connections of the same user. Keep the returned Attempt, because Answer needs its
  // session to find the pending challenge.
  Attempt Login(const std::string& user, const std::string& machine = "tmp",
                std::shared_ptr<const Certificate> certificate = nullptr) {
    Attempt a{std::make_shared<ConnectionSession>(std::weak_ptr<TcpConnection>(), user), nullptr};
    RequestContext c(user, std::make_unique<LoginRequest>(user, machine, std::move(certificate)),
                     a.Session);
    a.Result = service_.OnUserLoginRequest(c);
    return a;
  }
  std::shared_ptr<LogInChallengeResponseResult> Answer(const Attempt& a, std::string response,
                                                       std::optional<std::string> refresh = {}) {
    RequestContext c(a.Session->User(),
                     std::make_unique<LogInChallengeResponseRequest>(response, refresh), a.Session);
    return service_.OnUserLoginChallengeResponseRequest(c);
  }

  // Holds copies, since the validator receives string views that need not outlive the call.
  struct Seen {
    std::string Token;
    std::string Nonce;
  };
  std::vector<Seen> seen_;
  bool accept_ = true;
  ServerStore store_;
  DateTime now_ = DateTime::UtcNow();
  // Declared last because the lambda uses seen_ and accept_ through this: members are built in
  // order and destroyed in reverse, so the service never outlives what it calls into. The
  // validator expects "carol" as requester, so a test that answers an identity challenge as
  // another user fails here.
  LoginService service_{store_, [this](std::string_view token, const OIDCConfiguration* settings,
                                       std::string_view requester, std::string_view nonce,
                                       std::optional<std::string>*) {
                          EXPECT_NE(settings, nullptr);
                          EXPECT_EQ(requester, "carol");
                          seen_.push_back({std::string(token), std::string(nonce)});
                          return accept_;
                        }};
};

// Only "Sso" and "Open ID Connect" lead to the identity provider here; an unknown method such as
// "anything" falls back to the password challenge.
TEST_F(LoginServiceTest, TheAuthenticationMethodChoosesTheChallenge) {
  ConfigureProvider();
  struct Case {
    const char* Method;
    bool Password;
  } cases[] = {{"Password", true},
               {"password", true},
               {"anything", true},
               {"Sso", false},
               {"Open ID Connect", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Method);
    const std::string name = "user" + std::to_string(n++);
    AddUser(name, c.Method);
    Attempt a = Login(name);
    ASSERT_EQ(a.Result->Code, ResultCode::Ok);
    EXPECT_EQ(a.Result->PW.has_value(), c.Password);
    EXPECT_EQ(a.Result->OIDC.has_value(), !c.Password);
    ASSERT_TRUE(a.Session->LoginChallenge());
  }
}

// The certificate of a login request read from JSON holds no data: it passes no certificate
// rule, where the certificate of the TLS session does.
TEST_F(LoginServiceTest, ACertificateWithoutDataPassesNoCertificateRule) {
  auto made = Certificate::CreateSelfSigned();
  ASSERT_TRUE(made.ok());
  auto real = std::make_shared<const Certificate>(std::move(*made));
  const std::string thumbprint = real->Sha256Thumbprint();
  struct Case {
    const char* user;
    bool must_provide;
    std::optional<std::string> thumbprint;
  } cases[] = {
      {"dave", false, thumbprint}, {"erin", true, std::nullopt}, {"fred", true, thumbprint}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    ASSERT_TRUE(store_.user_database()
                    .CreateUser(c.user, c.user, "Password", "Admin", {"Admin"}, c.must_provide,
                                c.thumbprint, false)
                    .IsOk());
    store_.SetUserKey(VorlenStringExtension::VorlenHashCode(c.user),
                      *Crypto::GenerateVorlenKey(std::string(c.user) + "-pw"));
    EXPECT_EQ(Login(c.user, "tmp", Certificate::WithoutData()).Result->Code,
              ResultCode::InvalidCertificate);
  }
  // The counter-check: the same thumbprint rule lets dave in once the certificate has data, so the
  // refusals above come from the empty certificate and not from the user's setup.
  EXPECT_EQ(Login("dave", "tmp", real).Result->Code, ResultCode::Ok);
}

TEST_F(LoginServiceTest, IdentityProviderLoginNeedsSettingsAndCountsBack) {
  Attempt a = Login("carol");
  EXPECT_EQ(a.Result->Code, ResultCode::NotImplemented);
  EXPECT_EQ(a.Result->MsgKey, "OIDC_NotConfiguredOnServer");
  EXPECT_EQ(a.Result->MsgArgs, MsgArgList());
  // The refused login must leave no counted entry behind, or carol would still appear logged in.
  EXPECT_FALSE(service_.FindLoggedInUser(VorlenStringExtension::VorlenHashCode("carol")));
  EXPECT_FALSE(a.Session->LoginChallenge());
}

TEST_F(LoginServiceTest, IdentityTokenNeedsTheNonceUnlessTheSessionIsRefreshed) {
  ConfigureProvider();
  Attempt first = Login("carol");
  ASSERT_TRUE(first.Result->OIDC);
  const OIDCChallenge& challenge = *first.Result->OIDC;
  EXPECT_EQ(challenge.Audience, "vscm");
  EXPECT_EQ(challenge.UserNameClaim, "preferred_username");
  EXPECT_FALSE(challenge.SessionId);
  // "Bearer " in any capitals is stripped; the six letters alone are not.
  auto done = Answer(first, "  BeArEr   the.token  ");
  ASSERT_EQ(done->Code, ResultCode::Ok);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].Token, "the.token");
  EXPECT_EQ(seen_[0].Nonce, *challenge.Nonce);
  EXPECT_FALSE(first.Session->LoginChallenge());
  const VorlenKey session_key = *done->SessionKey;

  // With a session: a right refresh answer drops the nonce, a wrong one keeps it.
  Attempt second = Login("carol");
  ASSERT_TRUE(second.Result->OIDC->SessionRefreshChallenge);
  EXPECT_EQ(second.Result->OIDC->SessionId, done->SessionId);
  // The refresh answer is computed with the session key from the first login, in the place where a
  // password login uses the password's key.
  auto refresh = LoginService::AnswerChallenge(*second.Result->OIDC->SessionRefreshChallenge,
                                               "carol", session_key);
  ASSERT_EQ(Answer(second, "bearer", refresh)->Code, ResultCode::Ok);
  EXPECT_EQ(seen_.back().Token, "bearer");
  EXPECT_EQ(seen_.back().Nonce, "");
  Attempt third = Login("carol");
  // A wrong refresh answer is no refusal by itself: the login still succeeds, but the validator is
  // handed the nonce again.
  ASSERT_EQ(Answer(third, "t", std::string("wrong"))->Code, ResultCode::Ok);
  EXPECT_EQ(seen_.back().Nonce, *third.Result->OIDC->Nonce);

  // A refused token answers "Disconnect" and keeps the challenge.
  accept_ = false;
  Attempt fourth = Login("carol");
  auto refused = Answer(fourth, "t");
  EXPECT_EQ(refused->Code, ResultCode::InvalidCredentials);
  EXPECT_EQ(refused->Msg, "Disconnect");
  EXPECT_TRUE(fourth.Session->LoginChallenge());
}

TEST_F(LoginServiceTest, SessionUnusedForThirtyDaysIsDropped) {
  ConfigureProvider();
  // Set before the first login so that the session's times come from now_. The lambda reads the
  // member on each call, so adding ticks moves the service's clock.
  service_.SetClockForTesting([this] { return now_; });
  ASSERT_EQ(Answer(Login("carol"), "t")->Code, ResultCode::Ok);
  now_.ticks += 29 * kTicksPerDay;
  EXPECT_TRUE(Login("carol").Result->OIDC->SessionId);
  // This is 31 days after the login at day 29 and 60 after the answer, so the limit is passed
  // whichever counts as the last use.
  now_.ticks += 31 * kTicksPerDay;
  EXPECT_FALSE(Login("carol").Result->OIDC->SessionId);
  EXPECT_FALSE(service_.FindSession(VorlenStringExtension::VorlenHashCode("carol")));
}

TEST_F(LoginServiceTest, LoginsAreCountedPerMachine) {
  AddUser("dave", "Password");
  const int32_t dave = VorlenStringExtension::VorlenHashCode("dave");
  ASSERT_EQ(Login("dave").Result->Code, ResultCode::Ok);
  ASSERT_EQ(Login("DAVE").Result->Code, ResultCode::Ok);  // login names ignore case
  EXPECT_EQ(service_.FindLoggedInUser(dave)->RefCount, 2);
  EXPECT_EQ(Login("dave", "build7").Result->Code, ResultCode::UserLoggedInFromAnotherMachine);
  // Two rollbacks match the two accepted logins. Had the refused login from "build7" been counted,
  // the count would be 3 and an entry would remain.
  service_.RollbackLoggedInUserRefCount(dave);
  service_.RollbackLoggedInUserRefCount(dave);
  EXPECT_FALSE(service_.FindLoggedInUser(dave));
  EXPECT_EQ(Login("nobody").Result->Code, ResultCode::InvalidCredentials);
  // A password user without key is refused and not counted.
  store_.RemoveUserKey(dave);
  EXPECT_EQ(Login("dave").Result->Code, ResultCode::InvalidCredentials);
  EXPECT_FALSE(service_.FindLoggedInUser(dave));
}

}  // namespace
}  // namespace vscm
