// Sign-in from the command line: the vscm program against the scripted server on loopback TLS,
// with its own data directory. Standard input is a pipe here (redirected); what a terminal
// shows is in sign_in_terminal_test.cpp.
#include "cli/signin/sign_in.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/console/console.h"
#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/files/log_in_token.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/server_info_records.h"
#include "tests/cli/cli_test_util.h"
#include "tests/protocol/client/scripted_server_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

using testing_util::RunVscm;

// Each test starts its own scripted server that presents a fresh self-signed certificate, then
// runs the vscm program or the in-process sign-in against it. The server, its two users and the
// data directory belong to the fixture, so nothing carries over between tests, while several runs
// within one test share the saved token. The tests judge a run by exit code, exact or leading
// output, the token left on disk and the server's count of login challenges, which tells a refusal
// made before authentication from a rejected password.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto certificate = Certificate::CreateSelfSigned("localhost");
    ASSERT_TRUE(certificate.ok());
    // The thumbprint has to be read here, because the certificate is moved into the server next.
    thumbprint_ = certificate->Sha256Thumbprint();
    server_ = std::make_unique<testing::ScriptedServer>(
        std::make_shared<const Certificate>(std::move(*certificate)));
    server_->AddUser("alice", *Crypto::GenerateVorlenKey("alice-pw"));
    // bob's key comes from the default password, so he can sign in without giving one, which alice
    // cannot.
    server_->AddUser("bob", *Crypto::GenerateVorlenKey(SignIn::kDefaultPassword));
    // Only the server-info request gets an answer; its name and GUID are the values the saved
    // token is later compared with.
    server_->set_script([](const Record& request, const auto&) -> std::unique_ptr<Record> {
      if (dynamic_cast<const GetServerInfoRequest*>(&request) == nullptr) return nullptr;
      auto info = std::make_unique<GetServerInfoResult>();
      info->Name = "VORLEN";
      info->GUID = "6f1c2a9e-0000-4000-8000-000000000001";
      return info;
    });
    ASSERT_TRUE(server_->Start());
  }

  testing_util::ProgramRun Vscm(std::vector<std::string> args,
                                std::map<std::string, std::string> env = {}) {
    // Set last, so a test can add variables but cannot point the program at a data directory other
    // than the fixture's.
    env["VORLEN_SCM_APPDATA"] = appdata_.path().string();
    return RunVscm(args, env);
  }
  std::string ServerOption() const { return "--server:" + server_->endpoint(); }
  // A token that fails to load and one that is absent both come back as nullopt.
  std::optional<LogInToken> SavedToken() const {
    auto token = Utils::TryLoadFromProtectedFile<LogInToken>(appdata_ / "token");
    return token.ok() ? *token : std::nullopt;
  }

  // Declared first and so destroyed last, after the server.
  testing_util::TempDir appdata_;
  std::string thumbprint_;
  std::unique_ptr<testing::ScriptedServer> server_;
};

TEST_F(SignInTest, RefusalsBeforeAnyConnection) {
  const std::string unknown =
      "The server certificate is not known. Provide --servercertthumbprint:<sha256> or use "
      "--servercertthumbprint:accept to trust it without a prompt.\n";
  // Error texts are compared whole, so any extra line on standard error fails the case. The last
  // case shows that a user of one blank counts as not set.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"login", ServerOption(), "--user:alice", "--pass:alice-pw"}, unknown},
      {{"login", ServerOption(), "--user:alice", "--trustedservercert:true",
        "--servercertthumbprint:accept"},
       "Trusted server certificate validation cannot be combined with --servercertthumbprint.\n"},
      {{"login", "--user:alice"}, "Server not set\n"},
      {{"login", ServerOption(), "--user: "}, "User not set\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const auto run = Vscm(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // Checked once after the loop, so it covers all four cases: none of them may reach the login
  // challenge.
  EXPECT_EQ(server_->auth_count(), 0);
  EXPECT_FALSE(std::filesystem::exists(appdata_ / "token"));
}

// The option is given in capitals, and the token must hold the certificate's real thumbprint, not
// the word itself.
TEST_F(SignInTest, AcceptPinsThePresentedCertificateAndTheBindingServesTheNextLogin) {
  auto run = Vscm({"login", ServerOption(), "--user:alice", "--pass:alice-pw",
                   "--servercertthumbprint:ACCEPT"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  auto token = SavedToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->Endpoint, server_->endpoint());
  EXPECT_EQ(token->User, "alice");
  EXPECT_EQ(token->ServerCertificateSha256Thumbprint, thumbprint_);
  EXPECT_EQ(token->ServerName, "VORLEN");
  EXPECT_EQ(token->ServerGUID, "6f1c2a9e-0000-4000-8000-000000000001");
  EXPECT_FALSE(token->ServerMustProvideTrustedCertificate);
  // The password never reaches the binding's text or the log.
  EXPECT_EQ(testing_util::ReadFile(appdata_ / "token").find("alice-pw"), std::string::npos);
  EXPECT_EQ(testing_util::ReadFile(appdata_ / "logs" / "VSCM.log").find("alice-pw"),
            std::string::npos);

  // Nothing to give the second time: the saved key and pin serve, without a prompt.
  run = Vscm({"login"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // One challenge for each of the two logins: the saved binding spares the user the options, not
  // the authentication.
  EXPECT_EQ(server_->auth_count(), 2);

  // Another user without a password signs in with the default password's key.
  run = Vscm({"login", "--user:bob"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(SavedToken()->User, "bob");

  // Sessions gets a subdirectory so that logout has to remove a tree, not just an empty directory.
  std::filesystem::create_directories(appdata_ / "Sessions" / "s1");
  testing_util::WriteFile(appdata_ / "oidc-session-store", "x");
  run = Vscm({"logout"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "Logged out.\n");
  for (const char* gone : {"token", "oidc-session-store", "Sessions"}) {
    EXPECT_FALSE(std::filesystem::exists(appdata_ / gone)) << gone;
  }
  // Logging out twice is no error: the exit code stays 0 and only the message differs.
  run = Vscm({"logout"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "Not logged in.\n");
}

// The password may come from the environment instead of the command line; --pass still wins.
TEST_F(SignInTest, PasswordFromTheEnvironment) {
  auto run =
      Vscm({"login", ServerOption(), "--user:alice", "--servercertthumbprint:" + thumbprint_},
           {{"VSCM_PASSWORD", "alice-pw"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(SavedToken().has_value());
  EXPECT_EQ(run.out.find("alice-pw"), std::string::npos);
  EXPECT_EQ(run.err.find("alice-pw"), std::string::npos);
  // The environment still holds the right password, so this run could only succeed if it overrode
  // --pass.
  run = Vscm({"login", ServerOption(), "--user:alice", "--pass:wrong",
              "--servercertthumbprint:" + thumbprint_},
             {{"VSCM_PASSWORD", "alice-pw"}});
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(SignInTest, FailuresReportTheResultCode) {
  // A wrong password against the pinned certificate.
  auto run = Vscm({"login", ServerOption(), "--user:alice", "--pass:wrong",
                   "--servercertthumbprint:" + thumbprint_});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("Failed to log in\nLogin result code: InvalidCredentials\n"))
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(appdata_ / "token"));

  // Trusted-chain mode with redirected input tries, and a self-signed server fails it.
  run = Vscm(
      {"login", ServerOption(), "--user:alice", "--pass:alice-pw", "--trustedservercert:true"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("Failed to log in\nLogin result code: ")) << run.err;
  // The one challenge is the wrong password's; the untrusted chain ended the second login before
  // authentication.
  EXPECT_EQ(server_->auth_count(), 1);
}

// The sign-in of every command but login, in this process: nothing to ask the user, so a server
// is trusted only through a pinned thumbprint or a trusted chain ("accept" is no acceptance).
TEST_F(SignInTest, WithoutConfirmationOnlyAPinOrATrustedChainServes) {
  // The sign-in runs in this process, so the environment that Vscm() passes to a child does not
  // apply and the path is overridden directly.
  std::string reason;
  ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride(appdata_.path().string(), &reason));
  struct Case {
    std::string thumbprint_option;
    bool signed_in;
  } cases[] = {{"", false},
               {"--servercertthumbprint:accept", false},
               {"--servercertthumbprint:" + thumbprint_, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thumbprint_option);
    std::ostringstream out, err;
    // Fresh streams for each case keep one case's error text out of the next one's check.
    Console::ScopedRedirect redirect(out, err);
    std::vector<std::string> args{"list-users", ServerOption(), "--user:alice", "--pass:alice-pw"};
    if (!c.thumbprint_option.empty()) args.push_back(c.thumbprint_option);
    auto client = SignIn::CreateVorlenClientAndLogIn(ParsedArgs::Parse(args),
                                                     appdata_.path().string() + "/", false);
    EXPECT_EQ(client != nullptr, c.signed_in) << err.str();
    if (!c.signed_in) {
      EXPECT_TRUE(err.str().starts_with("Failed to log in\nLogin result code: ")) << err.str();
    }
  }
  // Only the pinned case was challenged, so the two refusals never sent alice's credentials that
  // far.
  EXPECT_EQ(server_->auth_count(), 1);
  auto token = SavedToken();
  ASSERT_TRUE(token.has_value());
  EXPECT_FALSE(token->ServerMustProvideTrustedCertificate);
  EXPECT_EQ(token->ServerCertificateSha256Thumbprint, thumbprint_);
}

// Letter case does not matter, but the whole value must match: "ON" counts while " on" with a
// leading blank does not. A null pointer reads as off.
TEST(SignInDebugTest, OidcDebugValues) {
  for (const char* on : {"1", "true", "Yes", "ON"}) EXPECT_TRUE(SignIn::IsOidcDebugValue(on)) << on;
  for (const char* off : {"2", " on", "", "no", "y"}) {
    EXPECT_FALSE(SignIn::IsOidcDebugValue(off)) << off;
  }
  EXPECT_FALSE(SignIn::IsOidcDebugValue(nullptr));
}

}  // namespace
}  // namespace vscm
