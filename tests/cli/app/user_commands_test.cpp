// The user and group commands of the vscm program against the real central server hosted by
// `vscm host-server` on loopback: output, exit codes, and the stored user database afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/cli/app/hosted_server_test_util.h"

namespace vscm {
namespace {

TEST(UserCommandsTest, AdministratorManagesUsersAndGroups) {
  testing_util::TempDir dir;
  testing_util::HostedServerSession host(dir);
  ASSERT_TRUE(host.Start("admin1", "s3cret-pw"));
  auto vscm = [&](std::vector<std::string> args) { return host.Run(args); };

  // Not signed in yet.
  auto run = vscm({"list-users"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out, "");

  run = host.LogIn("admin1", "s3cret-pw");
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

  const std::string stored = testing_util::ReadFileText(host.FindStored("UserDatabase.json"));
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
  EXPECT_EQ(testing_util::ReadFileText(host.FindStored("UserDatabase.json")).find("ops1"),
            std::string::npos);
  host.Stop();
}

}  // namespace
}  // namespace vscm
