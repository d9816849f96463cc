// What a user is told, through the real vscm program against a server hosted by
// `vscm host-server`: a refusal names its cause (a server that is stopped or not there, a wrong
// password, a user without read rights, the temporary administrator, a missing file, nothing to
// submit, a missing attachment, a name rule), and a success says what it did.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/app/workspace_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing_util::HostedServerForCommands;
using testing_util::Lines;
using testing_util::ProgramRun;

// Expects the run to end with `exit_code` and its standard error to hold `text`.
void ExpectSays(const ProgramRun& run, int exit_code, const std::string& text) {
  EXPECT_EQ(run.exit_code, exit_code) << text << "\n" << Lines(run);
  EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << Lines(run);
}

class CommandMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Start());
    ASSERT_TRUE(host_.LogInWithRepository());
    for (const fs::path& root : {ws1_, ws2_}) {
      fs::create_directories(root);
      ASSERT_TRUE(host_.CreateWorkspace(root.filename().string(), root));
    }
  }

  // vscm from inside `directory`, as a user who changed into it.
  ProgramRun RunIn(const fs::path& directory, const std::vector<std::string>& args,
                   const std::string& appdata = "") {
    return testing_util::RunVscmIn(
        directory, args, {{"VORLEN_SCM_APPDATA", appdata.empty() ? host_.AppData() : appdata}});
  }

  testing_util::TempDir dir_;
  HostedServerForCommands host_{dir_};
  const fs::path ws1_ = dir_ / "work1";
  const fs::path ws2_ = dir_ / "work2";
};

TEST_F(CommandMessagesTest, SuccessesSayWhatTheyDidAndRefusalsWhichFileAndWhy) {
  // A repository without changelists has nothing to sync to: that is no error.
  ExpectSays(RunIn(ws1_, {"sync"}), 0,
             "Result: Ok: Nothing to sync: the repository has no changelists");

  ExpectSays(RunIn(ws1_, {"add", "--file:missing.txt"}), 1,
             "Result: InvalidFileOperation: File not found: " + (ws1_ / "missing.txt").string());
  ExpectSays(RunIn(ws1_, {"submit-changelist", "--clid:0", "--description:nothing"}), 1,
             "Result: InvalidFileOperation: Nothing to submit: no file of the selection has a "
             "pending operation");

  testing_util::WriteFile(ws1_ / "a.txt", "a\n");
  testing_util::WriteFile(ws1_ / "b.txt", "b\n");
  testing_util::WriteFile(ws1_ / "c.txt", "c\n");
  ExpectSays(RunIn(ws1_, {"add", "--files:a.txt,b.txt"}), 0, "Result: Ok: Marked 2 files for add");
  ExpectSays(RunIn(ws1_, {"add", "--file:a.txt"}), 0, "Result: Ok: Marked 0 files for add");
  // Workspace changelists and submitted ones take their ids from one sequence of the server.
  ExpectSays(RunIn(ws1_, {"create-workspace-cl", "--description:later"}), 0,
             "Result: Ok: Created changelist 1000");
  ExpectSays(RunIn(ws1_, {"submit-changelist", "--clid:0", "--description:first"}), 0,
             "Result: Ok: Submitted changelist 1001");
  ExpectSays(RunIn(ws1_, {"delete-attachment", "--target:repo", "--clid:1001", "--key:nope.txt"}),
             1, "Result: InvalidParameters: Changelist 1001 has no attachment 'nope.txt'");
  // A workspace changelist, or one nobody submitted, holds no attachment of the repository.
  for (const char* id : {"1000", "4242"}) {
    ExpectSays(RunIn(ws1_, {"delete-attachment", "--target:repo", std::string("--clid:") + id,
                            "--key:nope.txt"}),
               1,
               std::string("Result: InvalidParameters: Changelist ") + id +
                   " is not a submitted changelist of this workspace's repositories.");
  }

  // A sync that keeps a local change the target deletes says so, by name.
  ExpectSays(RunIn(ws2_, {"sync"}), 0, "Result: Ok");
  fs::permissions(ws2_ / "b.txt", fs::perms::owner_write, fs::perm_options::add);
  testing_util::WriteFile(ws2_ / "b.txt", "changed here\n");
  ExpectSays(RunIn(ws1_, {"delete", "--file:b.txt"}), 0, "Result: Ok: Marked 1 file for delete");
  ExpectSays(RunIn(ws1_, {"submit-files", "--files:b.txt", "--description:gone"}), 0,
             "Result: Ok: Submitted changelist 1002");
  ExpectSays(RunIn(ws2_, {"sync"}), 0,
             "Result: Ok: Kept the local changes of 1 file (--force:true overwrites them)\n"
             "  /b.txt\n");
  EXPECT_EQ(testing_util::ReadFile(ws2_ / "b.txt"), "changed here\n");
}

// The workspace that submitted a changelist knows it at once: an undo of it right after needs
// no refresh, for a changelist of one operation and of several.
TEST_F(CommandMessagesTest, AWorkspaceKnowsTheChangelistItJustSubmitted) {
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{"one.txt"}, std::vector<std::string>{"two.txt", "three.txt"}}) {
    SCOPED_TRACE(files.front());
    std::string list;
    for (const std::string& file : files) {
      testing_util::WriteFile(ws1_ / file, file + "\n");
      list += (list.empty() ? "" : ",") + file;
    }
    ExpectSays(RunIn(ws1_, {"add", "--files:" + list}), 0, "Result: Ok");
    const ProgramRun submitted =
        RunIn(ws1_, {"submit-changelist", "--clid:0", "--description:undo me"});
    std::smatch id;
    ASSERT_TRUE(std::regex_search(submitted.err, id,
                                  std::regex("Result: Ok: Submitted changelist ([0-9]+)")))
        << Lines(submitted);
    const ProgramRun undone = RunIn(ws1_, {"undo-revision", "--clid:" + id[1].str()});
    EXPECT_EQ(undone.exit_code, 0) << Lines(undone);
    EXPECT_EQ(undone.err.find("Unknown changelist"), std::string::npos) << Lines(undone);
    ExpectSays(RunIn(ws1_, {"revert", "--directory:."}), 0, "Result: Ok");
  }
}

TEST_F(CommandMessagesTest, SignInRefusalsAndNameRulesSayWhy) {
  const std::string appdata = (dir_ / "other").string();
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  } cases[] = {
      {{"login", "--server:" + host_.Endpoint(), "--user:admin1", "--pass:wrong-pw",
        "--servercertthumbprint:ACCEPT"},
       1,
       "Login result code: InvalidCredentials\nLogin result message: Wrong user name or "
       "password\n"},
      {{"create-user", "--username:bob", "--loginname:bob", "--auth:password", "--password:pw-1",
        "--group:Admin"},
       2,
       "Invalid value for: username (4 to 64 characters: letters, digits and . _ @ -)\n"},
      {{"create-user-group", "--group:Dev"},
       2,
       "Invalid value for: group (4 to 64 characters: letters, digits, blanks and . _ -)\n"},
      {{"create-workspace", "--name:x1", "--path:" + ws1_.string(), "--repomap:Game-main"},
       2,
       "Invalid workspace name: x1 (4 to 64 characters: letters, digits, blanks and . _ -, not "
       "ending in a dot or blank)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProgramRun run = host_.Run(c.args, c.args.front() == "login" ? appdata : "");
    ExpectSays(run, c.exit_code, c.says);
    EXPECT_EQ(run.err.find("wrong-pw"), std::string::npos);
  }
}

// A user outside "Admin" signs in but may read nothing: what the server refuses reaches her,
// rather than an empty message or an empty history.
TEST_F(CommandMessagesTest, AUserWithoutReadRightsHearsTheServersRefusal) {
  ASSERT_EQ(host_.Run({"create-user-group", "--group:Staff"}).exit_code, 0);
  ASSERT_EQ(host_
                .Run({"create-user", "--username:carol", "--loginname:carol", "--auth:password",
                      "--password:carol-pw", "--group:Staff"})
                .exit_code,
            0);
  const std::string carol = (dir_ / "carol-data").string();
  ASSERT_EQ(host_
                .Run({"login", "--server:" + host_.Endpoint(), "--user:carol", "--pass:carol-pw",
                      "--servercertthumbprint:ACCEPT"},
                     carol)
                .exit_code,
            0);
  const fs::path root = dir_ / "carol-ws";
  fs::create_directories(root);
  const ProgramRun made = host_.Run(
      {"create-workspace", "--name:carol-ws", "--path:" + root.string(), "--repomap:Game-main"},
      carol);
  ASSERT_EQ(made.exit_code, 0) << Lines(made);
  const std::string refusal =
      "The server refuses repository 'Game' branch 'main' to user 'carol': Requires Read "
      "Access (an administrator must give the user read rights)";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sync"}, std::vector<std::string>{"history"}}) {
    SCOPED_TRACE(args.front());
    const ProgramRun run = RunIn(root, args, carol);
    ExpectSays(run, 1, "Result: RequiresReadAccess: " + refusal);
    EXPECT_EQ(run.out.find("<no history>"), std::string::npos) << Lines(run);
  }
}

// The server's temporary administrator administers, but the repositories do not know it: the
// workspace commands say so and how to make a stored user, where they answered only
// InvalidFileOperation.
TEST(TemporaryAdministratorTest, WorkspaceCommandsSayItCannotUseWorkspaces) {
  testing_util::TempDir dir;
  testing_util::TmuxSession tmux(dir.path());
  const std::string port = std::to_string(testing::FreeLoopbackPort());
  // Standard input redirected: the host makes a temporary administrator instead of asking.
  ASSERT_TRUE(tmux.Start(
      "VORLEN_SCM_APPDATA='" + (dir / "host-data").string() + "' '" + testing_util::VscmProgram() +
      "' host-server --serverlocation:'" + (dir / "Servers").string() + "' --defaultfslocation:'" +
      (dir / "FileServers").string() + "' --serverport:" + port +
      " --defaultfsport:" + std::to_string(testing::FreeLoopbackPort()) + " </dev/null"));
  ASSERT_TRUE(tmux.WaitFor("Password file: ")) << tmux.Screen();
  const std::string credentials =
      testing_util::ReadFileText(dir / "Servers/VORLEN/temporary-admin.txt");
  std::smatch account;
  ASSERT_TRUE(
      std::regex_search(credentials, account, std::regex("Username: (\\S+)\nPassword: (\\S+)\n")))
      << credentials;
  const std::map<std::string, std::string> env = {
      {"VORLEN_SCM_APPDATA", (dir / "appdata").string()}};
  const fs::path root = dir / "temp-ws";
  fs::create_directories(root);
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"login", "--server:127.0.0.1:" + port, "--user:" + account[1].str(),
            "--pass:" + account[2].str(), "--servercertthumbprint:ACCEPT"},
           {"create-repo", "--repository:Game"},
           {"create-workspace", "--name:temp-ws", "--path:" + root.string(),
            "--repomap:Game-main"}}) {
    const ProgramRun run = testing_util::RunVscmIn(dir.path(), step, env);
    ASSERT_EQ(run.exit_code, 0) << step.front() << "\n" << Lines(run);
  }
  testing_util::WriteFile(root / "a.txt", "a\n");
  const std::string why =
      "The server refuses repository 'Game' branch 'main' to user '" + account[1].str() +
      "': Invalid User (the temporary administrator cannot use workspaces: make a stored user "
      "with vscm create-user --username:<name> --loginname:<name> --auth:password "
      "--password:<password> --group:Admin, then vscm login as it)";
  const struct {
    std::vector<std::string> args;
    std::string result;
  } cases[] = {
      {{"add", "--file:a.txt"}, "Result: InvalidFileOperation: " + why},
      {{"submit-changelist", "--clid:0", "--description:x"},
       "Result: InvalidFileOperation: " + why},
      {{"sync"}, "Result: InvalidUser: " + why},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    ExpectSays(testing_util::RunVscmIn(root, c.args, env), 1, c.result);
  }
  tmux.SendKeys({"C-c"});
}

// The server is not there: the commands name the endpoint and why they cannot reach it.
TEST_F(CommandMessagesTest, AServerThatIsNotThereIsNamedWithTheCause) {
  const std::string nobody = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
  ExpectSays(host_.Run({"login", "--server:" + nobody, "--user:admin1", "--pass:x-pw-1",
                        "--servercertthumbprint:ACCEPT"},
                       (dir_ / "other").string()),
             1,
             "Failed to log in\nLogin result code: Failed\nLogin result message: Cannot connect "
             "to " +
                 nobody + ": Connection refused\n");

  host_.Stop();
  const std::string cause = "Cannot connect to " + host_.Endpoint() + ": Connection refused";
  // The host closes its port as it stops, a moment after Ctrl-C.
  ProgramRun listed = host_.Run({"list-repos"});
  for (int i = 0; i < 60 && listed.err.find(cause) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    listed = host_.Run({"list-repos"});
  }
  ExpectSays(listed, 1, "Login result message: " + cause + "\n");
  ExpectSays(RunIn(ws1_, {"sync"}), 1, "Result: Failed: " + cause + "\n");
}

}  // namespace
}  // namespace vscm
