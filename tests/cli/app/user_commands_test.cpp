// The user and group commands of the vscm program against the real central server hosted by
// `vscm host-server` on loopback: output, exit codes, and the stored user database afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/cli/cli_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

std::string StoredUserDatabase(const std::filesystem::path& root) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "UserDatabase.json") {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
  }
  return "";
}

TEST(UserCommandsTest, AdministratorManagesUsersAndGroups) {
  testing_util::TempDir dir;
  const std::string port = std::to_string(testing::FreeLoopbackPort());
  const std::string appdata = (dir / "appdata").string();
  testing_util::TmuxSession tmux(dir.path());
  ASSERT_TRUE(tmux.Start("VORLEN_SCM_APPDATA='" + appdata + "' '" + testing_util::VscmProgram() +
                         "' host-server --serverlocation:'" + (dir / "Servers").string() +
                         "' --defaultfslocation:'" + (dir / "FileServers").string() +
                         "' --serverport:" + port +
                         " --defaultfsport:" + std::to_string(testing::FreeLoopbackPort())));
  ASSERT_TRUE(tmux.WaitFor("Enter a username:")) << tmux.Screen();
  for (const char* line : {"admin1", "s3cret-pw", "s3cret-pw"}) {
    tmux.Type(line);
    tmux.SendKeys({"Enter"});
  }
  ASSERT_TRUE(tmux.WaitFor("created user 'admin1' and assigned it to group 'Admin'"))
      << tmux.Screen();
  const std::map<std::string, std::string> env{{"VORLEN_SCM_APPDATA", appdata}};
  auto vscm = [&](std::vector<std::string> args) { return testing_util::RunVscm(args, env); };

  // Not signed in yet.
  auto run = vscm({"list-users"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out, "");

  run = vscm({"login", "--server:127.0.0.1:" + port, "--user:admin1", "--pass:s3cret-pw",
              "--servercertthumbprint:ACCEPT"});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"create-user-group", "--group:devs"}, 0, "User group created: devs\n", ""},
      {{"create-user-group", "--group:qa team"}, 0, "User group created: qa team\n", ""},
      {{"create-user-group", "--group:x"}, 2, "", "Invalid value for: group\n"},
      {{"create-user", "--username:alice", "--loginname:alice@example.org", "--auth:password",
        "--password:alice-pw", "--group:devs", "--groups:DEVS,qa team"},
       0,
       "User created: alice  login-name:alice@example.org\n",
       ""},
      {{"create-user", "--username:bob1", "--auth:sso", "--group:devs"},
       2,
       "",
       "Missing required option: loginname\n"},
      {{"create-user", "--username:bob1", "--loginname:", "--auth:sso", "--group:devs"},
       2,
       "",
       "Invalid value for: loginname\n"},
      {{"create-user", "--username:bob1", "--loginname:bob1", "--auth:SSO", "--password:pw12",
        "--group:devs"},
       2,
       "",
       "Invalid option combination: password must not be provided when auth=sso\n"},
      {{"create-user", "--username:bob1", "--loginname:bob1", "--auth:sso", "--group:devs",
        "--usercertthumbprint:" + std::string("ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:"
                                              "cd:ef:01:23:45:67:89:ab:cd:ef:01:"
                                              "23:45:67:89")},
       0,
       "User created: bob1  login-name:bob1\n",
       ""},
      {{"edit-user", "--username:alice"},
       2,
       "",
       "At least one edit option is required: loginname, auth, password, requirecert, or "
       "usercertthumbprint\n"},
      {{"edit-user", "--username:alice", "--requirecert:true"}, 0, "User updated: alice\n", ""},
      {{"edit-user-groups", "--username:alice", "--add-groups:devs", "--remove-groups:DEVS"},
       2,
       "",
       "Invalid option combination: group(s) present in both add-groups and remove-groups: "
       "devs\n"},
      {{"edit-user-groups", "--username:alice", "--add-groups:,"},
       2,
       "",
       "No group changes were provided.\n"},
      {{"edit-user-groups", "--username:alice", "--add-groups:[devs"},
       2,
       "",
       "Invalid group name: [devs\n"},
      {{"delete-user", "--username:bob1"}, 0, "User deleted: bob1\n", ""},
  };
  for (const Case& c : cases) {
    run = vscm(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0] << " " << run.err;
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }

  // The commands that read the user database wait for the server's GetUserDatabase handler.

  const std::string stored = StoredUserDatabase(dir / "Servers");
  EXPECT_NE(stored.find("alice@example.org"), std::string::npos);
  EXPECT_EQ(stored.find("bob1"), std::string::npos);
  EXPECT_EQ(stored.find("alice-pw"), std::string::npos);

  // A user without the Admin right is refused by the server.
  run = vscm({"create-user", "--username:carol", "--loginname:carol", "--auth:password",
              "--password:carol-pw", "--group:devs"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  run = vscm({"login", "--user:carol", "--pass:carol-pw"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  run = vscm({"create-user-group", "--group:ops1"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.err.rfind("Result: ", 0), 0u) << run.err;
  EXPECT_EQ(StoredUserDatabase(dir / "Servers").find("ops1"), std::string::npos);
  tmux.SendKeys({"C-c"});
}

}  // namespace
}  // namespace vscm
