// The certificate-trust prompt of `login` on a terminal (tmux): what it shows, and which answers
// pin the server.
#include <gtest/gtest.h>

#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"
#include "foundation/files/file_persistence.h"
#include "foundation/files/log_in_token.h"
#include "tests/cli/cli_test_util.h"
#include "tests/protocol/client/scripted_server_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

// A started scripted server that knows "alice" with "alice-pw", or null; `thumbprint` gets its
// certificate's.
std::unique_ptr<testing::ScriptedServer> StartAliceServer(std::string* thumbprint) {
  auto certificate = Certificate::CreateSelfSigned("localhost");
  if (!certificate.ok()) return nullptr;
  *thumbprint = certificate->Sha256Thumbprint();
  auto server = std::make_unique<testing::ScriptedServer>(
      std::make_shared<const Certificate>(std::move(*certificate)));
  server->AddUser("alice", *Crypto::GenerateVorlenKey("alice-pw"));
  if (!server->Start()) return nullptr;
  return server;
}

TEST(SignInTerminalTest, TrustPromptPinsOnlyOnYes) {
  std::string thumbprint;
  auto started = StartAliceServer(&thumbprint);
  ASSERT_NE(started, nullptr);
  testing::ScriptedServer& server = *started;

  struct Case {
    std::string answer;
    bool pinned;
  } cases[] = {{"YES", true}, {" y", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("answer [" + c.answer + "]");
    testing_util::TempDir dir;
    testing_util::TmuxSession tmux(dir.path());
    ASSERT_TRUE(tmux.Start("VORLEN_SCM_APPDATA='" + (dir / "appdata").string() + "' '" +
                           testing_util::VscmProgram() + "' login --server:" + server.endpoint() +
                           " --user:alice --pass:alice-pw; echo EXIT=$?"));
    ASSERT_TRUE(tmux.WaitFor("Trust this certificate from now on? [y/N]")) << tmux.Screen();
    const std::string screen = tmux.Screen();
    EXPECT_NE(screen.find("The server " + server.endpoint() +
                          " presented an unknown certificate.\n"
                          "SHA-256: " +
                          thumbprint + "\n"),
              std::string::npos)
        << screen;
    if (!c.answer.empty()) tmux.Type(c.answer);
    tmux.SendKeys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Screen();
    const std::string after = tmux.Screen();
    auto token = Utils::TryLoadFromProtectedFile<LogInToken>(dir / "appdata" / "token");
    if (c.pinned) {
      EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
      ASSERT_TRUE(token.ok() && token->has_value());
      EXPECT_EQ((*token)->ServerCertificateSha256Thumbprint, thumbprint);
    } else {
      EXPECT_NE(after.find("Failed to log in\nLogin result code: "), std::string::npos) << after;
      EXPECT_NE(after.find("EXIT=1"), std::string::npos) << after;
      EXPECT_FALSE(std::filesystem::exists(dir / "appdata" / "token"));
    }
  }
  // Only the accepted answers got as far as the login challenge.
  EXPECT_EQ(server.auth_count(), 1);
}

// Without --pass a person at a terminal is asked for the password, which is not shown.
TEST(SignInTerminalTest, LoginWithoutPassAsksForThePassword) {
  std::string thumbprint;
  auto started = StartAliceServer(&thumbprint);
  ASSERT_NE(started, nullptr);
  testing::ScriptedServer& server = *started;
  testing_util::TempDir dir;
  testing_util::TmuxSession tmux(dir.path());
  ASSERT_TRUE(tmux.Start("VORLEN_SCM_APPDATA='" + (dir / "appdata").string() + "' '" +
                         testing_util::VscmProgram() + "' login --server:" + server.endpoint() +
                         " --user:alice --servercertthumbprint:" + thumbprint + "; echo EXIT=$?"));
  ASSERT_TRUE(tmux.WaitFor("Password:")) << tmux.Screen();
  tmux.Type("alice-pw");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("EXIT=")) << tmux.Screen();
  const std::string after = tmux.Screen();
  EXPECT_NE(after.find("EXIT=0"), std::string::npos) << after;
  EXPECT_EQ(after.find("alice-pw"), std::string::npos) << after;
  EXPECT_TRUE(std::filesystem::exists(dir / "appdata" / "token"));
}

// With no workspace request to cancel, the first Ctrl-C only arms the second, which ends the
// process with the interrupt's own status.
TEST(SignInTerminalTest, FirstCtrlCIsSwallowedAndTheSecondEndsTheProcess) {
  auto certificate = Certificate::CreateSelfSigned("localhost");
  ASSERT_TRUE(certificate.ok());
  testing::ScriptedServer server(std::make_shared<const Certificate>(std::move(*certificate)));
  ASSERT_TRUE(server.Start());
  testing_util::TempDir dir;
  testing_util::TmuxSession tmux(dir.path());
  // The shell outlives the interrupts (its trap is reset for the program) and shows how the
  // program ended: 130 is death by SIGINT.
  ASSERT_TRUE(tmux.Start("trap 'true' INT; VORLEN_SCM_APPDATA='" + (dir / "appdata").string() +
                         "' '" + testing_util::VscmProgram() + "' login --server:" +
                         server.endpoint() + " --user:alice --pass:alice-pw; echo EXIT=$?"));
  ASSERT_TRUE(tmux.WaitFor("Trust this certificate from now on? [y/N]")) << tmux.Screen();
  tmux.SendKeys({"C-c"});
  // Two interrupts close together would merge into one: wait until the first was taken.
  const auto log = dir / "appdata" / "logs" / "VSCM.log";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (testing_util::ReadFile(log).find("Interrupt: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(testing_util::ReadFile(log).find("Interrupt: "), std::string::npos);
  EXPECT_EQ(tmux.Screen().find("EXIT="), std::string::npos) << tmux.Screen();
  tmux.SendKeys({"C-c"});
  ASSERT_TRUE(tmux.WaitFor("EXIT=130")) << tmux.Screen();
}

}  // namespace
}  // namespace vscm
