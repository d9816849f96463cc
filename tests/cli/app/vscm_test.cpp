// The program's dispatch as a user meets it: exit codes, the streams each message goes to, the
// unknown-command answer, the mcp data-directory rule and the log's console echo.
#include "cli/app/vscm.h"

#include <gtest/gtest.h>

#include "protocol/results/vorlen_result.h"
#include "tests/cli/cli_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

using testing_util::RunVscm;

TEST(VscmTest, ExitCodesAndStreams) {
  testing_util::TempDir appdata;
  const std::map<std::string, std::string> env{{"VORLEN_SCM_APPDATA", appdata.path().string()}};
  const testing::LoopbackSocket taken = testing::LoopbackSocket::Listening();
  const std::string global_start = "\nVSCM - Vorlen SCM command line client\nVersion: ";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;        // exact standard error
    bool global_help;       // standard output is the global help
    bool err_ends = false;  // `err` is the last line of standard error (log lines come first)
  } cases[] = {
      {{}, 0, "", true},
      {{"frobnicate", "--help"}, 2, "Unknown command: frobnicate\n", true},
      {{" frobnicate "}, 2, "Unknown command: frobnicate\n", true},
      {{"help"}, 2, "Unknown command: help\n", true},
      {{"ADD"}, 2, "Missing required option: file/files/directory\n", false},
      // Found whatever its letters, and its name check runs before anything is loaded.
      {{"List-Stashes", "--workspace:../x"},
       2,
       "Invalid workspace name: ../x (4 to 64 characters: letters, digits, blanks and . _ -, not "
       "ending in a dot or blank)\n",
       false},
      {{"Mcp", "--appdata:"}, 2, "Invalid option value: appdata (path cannot be empty)\n", false},
      {{"host-server", "--serverport:65536"},
       2,
       "Invalid option value: serverport must be an integer between 1 and 65535\n",
       false},
      {{"host-file-server", "--fsname:x"}, 2, "Missing required option: server\n", false},
      // Its port is taken: the node does not start, and nothing is left running.
      {{"host-file-server", "--server:h:1", "--fsname:fs1", "--fspass:pw",
        "--port:" + std::to_string(taken.port()), "--path:" + (appdata / "nodes").string()},
       1,
       "Failed to initialize file server host.\n",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const auto run = RunVscm(c.args, env);
    EXPECT_EQ(run.exit_code, c.code);
    if (c.err_ends) {
      EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
    } else {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(run.out.starts_with(global_start), c.global_help) << run.out;
  }
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/x"));
  EXPECT_TRUE(std::filesystem::exists(appdata / "logs"));
}

TEST(VscmTest, UnusableDataDirectoryFailsWithOne) {
  testing_util::TempDir dir;
  testing_util::WriteFile(dir / "file", "not a directory");
  const auto run = RunVscm({"logout"}, {{"VORLEN_SCM_APPDATA", (dir / "file").string()}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.err.starts_with("Unable to initialize Vorlen SCM application data: ")) << run.err;
}

TEST(VscmTest, ExitCodeFromResult) {
  EXPECT_EQ(VSCM::ExitCodeFromResult(nullptr), 1);
  EXPECT_EQ(VSCM::ExitCodeFromResult(std::make_unique<VorlenResult>(ResultCode::Ok).get()), 0);
  EXPECT_EQ(
      VSCM::ExitCodeFromResult(std::make_unique<VorlenResult>(ResultCode::InvalidParameters).get()),
      1);
  EXPECT_EQ(VSCM::ExitCodeFromResult(std::make_unique<VorlenResult>(ResultCode::Failed).get()), 1);
}

TEST(VscmTest, CommandTableIgnoresCaseAndMarksTheHosts) {
  const VSCM::CommandMap commands = VSCM::BuildCommandMap();
  EXPECT_EQ(commands.size(), 60u);
  ASSERT_TRUE(commands.contains("SUBMIT-FILES"));
  std::vector<std::string> hosts;
  for (const auto& [name, command] : commands) {
    if (command->host) hosts.push_back(name);
  }
  EXPECT_EQ(hosts,
            (std::vector<std::string>{"host-file-server", "host-server", "host-workspace", "mcp"}));
}

}  // namespace
}  // namespace vscm
