// The program hosting a further file-server node: `host-file-server` signs in to a running
// `host-server` as a member of "FileServers", registers, and both stop in order when told to end
// (SIGINT to the file server, SIGTERM to the server, both with redirected input). Then, in a
// terminal, a node the server does not know ends with exit code 1.
//
// The server does not create file-server accounts over the wire yet, so the test seeds the
// account (user, key and file-server record) into the storage before the server starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/cli_test_util.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/support/child_process_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

using std::chrono::seconds;

// Reads lines until one contains `text` (bounded); every line read is kept in `*seen`.
std::optional<std::string> ReadUntil(testing::ChildProcess& process, const std::string& text,
                                     std::string* seen) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = process.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) return std::nullopt;
    *seen += *line + "\n";
    if (line->find(text) != std::string::npos) return line;
  }
  return std::nullopt;
}

// Positions of `steps` in `text`, each after the previous one; false names the first missing.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& steps) {
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t found = text.find(step, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing (in order): " << step << "\n" << text;
    }
    at = found + step.size();
  }
  return ::testing::AssertionSuccess();
}

// A running `host-server` (redirected input) whose storage holds the file-server account
// "FS-SECOND" / "fs-second-pw".
struct RunningServer {
  testing_util::TempDir dir;
  std::vector<std::string> env = {"VORLEN_SCM_APPDATA=" + (dir / "appdata").string()};
  std::string vscm = testing_util::VscmProgram();
  std::string port = std::to_string(testing::FreeLoopbackPort());
  std::optional<testing::ChildProcess> process;
  std::string out;
  std::string thumbprint;

  ::testing::AssertionResult Start() {
    testing_util::SeedFileServers(dir / "Servers", {{"FS-SECOND", "fs-second-pw"}});
    auto started = testing::ChildProcess::Start(
        {vscm, "host-server", "--serverlocation:" + (dir / "Servers").string(),
         "--defaultfslocation:" + (dir / "FileServers").string(), "--serverport:" + port,
         "--defaultfsport:" + std::to_string(testing::FreeLoopbackPort())},
        env);
    if (!started) return ::testing::AssertionFailure() << "cannot start " << vscm;
    process.emplace(std::move(*started));
    auto line = ReadUntil(*process, "ServerCertificateSha256Thumbprint: ", &out);
    if (!line) return ::testing::AssertionFailure() << out;
    thumbprint = line->substr(line->rfind(' ') + 1);  // the line ends in it
    if (!ReadUntil(*process, "[host-server] Running", &out)) {
      return ::testing::AssertionFailure() << out;
    }
    return ::testing::AssertionSuccess();
  }
};

TEST(HostedFileServerTest, RegistersWithTheHostedServerAndBothStopInOrder) {
  RunningServer running;
  ASSERT_TRUE(running.Start());
  auto& dir = running.dir;
  auto& server = running.process;
  const std::string& server_port = running.port;
  const std::string& thumbprint = running.thumbprint;
  const std::string& vscm = running.vscm;
  const std::vector<std::string>& env = running.env;
  std::string& server_out = running.out;

  auto node = testing::ChildProcess::Start(
      {vscm, "host-file-server", "--server:127.0.0.1:" + server_port, "--fsname:FS-SECOND",
       "--fspass:fs-second-pw", "--port:" + std::to_string(testing::FreeLoopbackPort()),
       "--path:" + (dir / "Nodes").string(), "--servercertthumbprint: " + thumbprint + " "},
      env);
  ASSERT_TRUE(node);
  std::string node_out;
  ASSERT_TRUE(ReadUntil(*node, "[host-file-server] status: Connected", &node_out)) << node_out;
  ASSERT_TRUE(ReadUntil(*node, "init: File server registered and connected", &node_out))
      << node_out;
  EXPECT_TRUE(InOrder(
      node_out,
      {"No client certificate provided. Generated a self-signed", "  File server name: FS-SECOND",
       "  Require trusted server cert: False",
       "  Server certificate SHA-256 thumbprint: " + thumbprint, "[host-file-server] init: ",
       "[host-file-server] status: "
       "Connected"}));
  // The node keeps its files under its own folder of the storage root.
  EXPECT_TRUE(std::filesystem::exists(dir / "Nodes" / "FS-SECOND" / "fs.json")) << node_out;
  // Its own certificate is kept there too, for the next start.
  EXPECT_TRUE(std::filesystem::exists(dir / "Nodes" / "FS-SECOND" / "ServerCertificate.pfx"));

  // The file server first, then the server; each returns 0 after an orderly stop.
  ASSERT_EQ(::kill(node->pid(), SIGINT), 0);
  std::string node_rest;
  EXPECT_EQ(node->Wait(seconds(60), &node_rest), 0) << node_out << node_rest;
  EXPECT_NE(node_rest.find("[host-file-server] status: Disconnected"), std::string::npos)
      << node_rest;
  EXPECT_EQ((node_out + node_rest).find("fs-second-pw"), std::string::npos);

  ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
  std::string server_rest;
  EXPECT_EQ(server->Wait(seconds(60), &server_rest), 0) << server_out << server_rest;
  EXPECT_TRUE(InOrder(server_rest, {"[host-server] ShuttingDown", "[host-server] Offline"}))
      << server_rest;
}

// In a terminal: a connected node stops on Ctrl-C with exit code 0; a node with a wrong
// password fails to connect and ends with exit code 1.
TEST(HostedFileServerTest, InteractiveNodeStopsOnCtrlCAndEndsWithOneWhenRefused) {
  RunningServer running;
  ASSERT_TRUE(running.Start());
  const std::string common = "VORLEN_SCM_APPDATA='" + (running.dir / "appdata").string() + "' '" +
                             running.vscm +
                             "' host-file-server --server:127.0.0.1:" + running.port +
                             " --fsname:FS-SECOND --path:'" + (running.dir / "Nodes").string() +
                             "' --servercertthumbprint:" + running.thumbprint + " --port:";
  testing_util::TmuxSession tmux(running.dir.path());
  ASSERT_TRUE(tmux.Start(common + std::to_string(testing::FreeLoopbackPort()) +
                         " --fspass:fs-second-pw; echo NODE-EXIT=$?"));
  ASSERT_TRUE(tmux.WaitFor("Vorlen file server is connected. Press Ctrl-C to stop."))
      << tmux.Screen();
  tmux.SendKeys({"C-c"});
  ASSERT_TRUE(tmux.WaitFor("NODE-EXIT=")) << tmux.Screen();
  EXPECT_TRUE(InOrder(tmux.Screen(), {"Stopping Vorlen file server host...",
                                      "[host-file-server] status: Disconnected", "NODE-EXIT=0"}));

  ASSERT_TRUE(tmux.NewWindow("refused", common + std::to_string(testing::FreeLoopbackPort()) +
                                            " --fspass:not-the-password; echo NODE-EXIT=$?"));
  tmux.Use("refused");
  ASSERT_TRUE(tmux.WaitFor("NODE-EXIT=")) << tmux.Screen();
  EXPECT_TRUE(
      InOrder(tmux.Screen(), {"[host-file-server] status: Connecting",
                              "[host-file-server] status: FailedToConnect", "NODE-EXIT=1"}));

  ASSERT_EQ(::kill(running.process->pid(), SIGTERM), 0);
  EXPECT_EQ(running.process->Wait(seconds(60)), 0);
}

}  // namespace
}  // namespace vscm
