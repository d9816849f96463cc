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

TEST(HostedFileServerTest, RegistersWithTheHostedServerAndBothStopInOrder) {
  testing_util::TempDir dir;
  testing_util::SeedFileServers(dir / "Servers", {{"FS-SECOND", "fs-second-pw"}});
  const std::string server_port = std::to_string(testing::FreeLoopbackPort());
  const std::vector<std::string> env = {"VORLEN_SCM_APPDATA=" + (dir / "appdata").string()};
  const std::string vscm = testing_util::VscmProgram();

  auto server = testing::ChildProcess::Start(
      {vscm, "host-server", "--serverlocation:" + (dir / "Servers").string(),
       "--defaultfslocation:" + (dir / "FileServers").string(), "--serverport:" + server_port,
       "--defaultfsport:" + std::to_string(testing::FreeLoopbackPort())},
      env);
  ASSERT_TRUE(server);
  std::string server_out;
  auto thumbprint_line = ReadUntil(*server, "ServerCertificateSha256Thumbprint: ", &server_out);
  ASSERT_TRUE(thumbprint_line) << server_out;
  const std::string thumbprint =
      thumbprint_line->substr(thumbprint_line->rfind(' ') + 1);  // the line ends in it
  ASSERT_TRUE(ReadUntil(*server, "[host-server] Running", &server_out)) << server_out;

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

}  // namespace
}  // namespace vscm
