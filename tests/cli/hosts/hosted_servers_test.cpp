// The program hosting the real central server, used as a person would in two terminals (tmux):
// host-server on a new storage asks for the first administrator, login signs in with it in the
// second window, logout signs out, and Ctrl-C stops the host in order. With redirected input, a
// host whose server cannot start ends by itself with exit code 1.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/cli/cli_test_util.h"
#include "tests/support/child_process_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

TEST(HostedCentralServerTerminalTest, HostLoginLogoutAndCtrlC) {
  testing_util::TempDir dir;
  const std::string port = std::to_string(testing::FreeLoopbackPort());
  const std::string appdata = "VORLEN_SCM_APPDATA='" + (dir / "appdata").string() + "' ";
  const std::string vscm = "'" + testing_util::VscmProgram() + "' ";
  testing_util::TmuxSession tmux(dir.path());
  ASSERT_TRUE(tmux.Start(
      appdata + vscm + "host-server --serverlocation:'" + (dir / "Servers").string() +
      "' --defaultfslocation:'" + (dir / "FileServers").string() + "' --serverport:" + port +
      " --defaultfsport:" + std::to_string(testing::FreeLoopbackPort()) + "; echo HOST-EXIT=$?"));
  ASSERT_TRUE(tmux.WaitFor("[host-server] Running - Requires admin")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("Vorlen server is running. Press Ctrl-C to stop.")) << tmux.Screen();
  ASSERT_TRUE(tmux.WaitFor("Enter a username:")) << tmux.Screen();
  tmux.Type("admin1");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("Enter password:")) << tmux.Screen();
  tmux.Type("s3cret-pw");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("Repeat password:")) << tmux.Screen();
  tmux.Type("s3cret-pw");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("created user 'admin1' and assigned it to group 'Admin'"))
      << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("[host-server] Initializing - FS-DEFAULT initialized"),
            std::string::npos)
      << tmux.Screen();

  // The second terminal: sign in (trusting the server's new certificate), then out twice.
  ASSERT_TRUE(tmux.NewWindow("client", appdata + vscm + "login --server:127.0.0.1:" + port +
                                           " --user:admin1 --pass:s3cret-pw; echo LOGIN-EXIT=$?; " +
                                           appdata + vscm + "logout; " + appdata + vscm +
                                           "logout; echo LOGOUT-EXIT=$?"));
  tmux.Use("client");
  ASSERT_TRUE(tmux.WaitFor("Trust this certificate from now on? [y/N]")) << tmux.Screen();
  tmux.Type("YES");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitFor("LOGOUT-EXIT=")) << tmux.Screen();
  const std::string client = tmux.Screen();
  EXPECT_NE(client.find("LOGIN-EXIT=0\nLogged out.\nNot logged in.\nLOGOUT-EXIT=0"),
            std::string::npos)
      << client;
  EXPECT_EQ(client.find("s3cret-pw"), std::string::npos) << client;

  tmux.Use("");
  EXPECT_EQ(tmux.Screen().find("s3cret-pw"), std::string::npos) << tmux.Screen();
  tmux.SendKeys({"C-c"});
  ASSERT_TRUE(tmux.WaitFor("HOST-EXIT=")) << tmux.Screen();
  const std::string host = tmux.Screen();
  const size_t stopping = host.find("Stopping Vorlen server host...");
  const size_t shutting = host.find("[host-server] ShuttingDown");
  const size_t offline = host.find("[host-server] Offline");
  EXPECT_NE(stopping, std::string::npos) << host;
  EXPECT_LT(stopping, shutting) << host;
  EXPECT_LT(shutting, offline) << host;
  EXPECT_NE(host.find("HOST-EXIT=0"), std::string::npos) << host;
}

// The port is taken: the start fails, the server goes Offline, and the host ends with 1 rather
// than wait for a signal that nothing will send.
TEST(HostedCentralServerTest, RedirectedHostOnATakenPortEndsWithOne) {
  testing_util::TempDir dir;
  testing::LoopbackSocket taken = testing::LoopbackSocket::Listening();
  auto host = testing::ChildProcess::Start(
      {testing_util::VscmProgram(), "host-server", "--serverlocation:" + (dir / "Servers").string(),
       "--defaultfslocation:" + (dir / "FileServers").string(),
       "--serverport:" + std::to_string(taken.port()),
       "--defaultfsport:" + std::to_string(testing::FreeLoopbackPort())},
      {"VORLEN_SCM_APPDATA=" + (dir / "appdata").string()});
  ASSERT_TRUE(host);
  std::string out;
  EXPECT_EQ(host->Wait(std::chrono::seconds(60), &out), 1) << out;
  EXPECT_NE(out.find("[host-server] ErrorInitializing"), std::string::npos) << out;
  EXPECT_NE(out.find("[host-server] Offline"), std::string::npos) << out;
}

}  // namespace
}  // namespace vscm
