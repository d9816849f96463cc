// The user and group commands of the vscm program against the real central server hosted by
// `vscm host-server` on loopback: output, exit codes, the refusals, the stored user database
// afterwards, and that no password reaches a screen, an output or a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "cli/app/vscm.h"
#include "foundation/json/json_text.h"
#include "protocol/model/user_database.h"
#include "tests/cli/cli_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

// Runs the vscm program as a child process against a host in a tmux session, compares each run's
// output in full, then reads the user database file in the host's storage folder to see what was
// really kept. SetUp starts the host, answers its prompts and signs in; the sign-in lives in the
// client's data directory, which the later runs share. The tables of cases are sequences, not
// independent checks: a case may use users and groups that earlier ones made. Expected ids and
// times are taken from the stored database, since the server assigns them.
constexpr char kAdminPassword[] = "s3cret-pw";
// The name rules, as the refusals of names give them.
const std::string kUserNameRule = " (4 to 64 characters: letters, digits and . _ @ -)";
const std::string kNameRule = " (4 to 64 characters: letters, digits, blanks and . _ -)";

// One line of a command sequence: the arguments and everything the run must show.
struct Case {
  // `out` and `err` are compared exactly, final line break included, so an empty string demands
  // that the stream stayed silent.
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

// A central server hosted by `vscm host-server` in a tmux window (its first administrator,
// "admin1", is typed at the host's prompt), and the vscm program signed in to it as admin1.
// Times are shown in UTC, in this process as in the program's.
class HostedServerTest : public ::testing::Test {
 protected:
  // The order matters: the time zone is set before a test builds expected texts with
  // VSCM::TimeText in this process, the port is chosen before HostCommand puts it in the command
  // line, and the prompts are answered in the order the host asks them.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    port_ = std::to_string(testing::FreeLoopbackPort());
    ASSERT_TRUE(tmux_.Start(HostCommand()));
    ASSERT_TRUE(tmux_.Answer("Enter a username:", "admin1")) << tmux_.Screen();
    ASSERT_TRUE(tmux_.Answer("Enter password:", kAdminPassword)) << tmux_.Screen();
    ASSERT_TRUE(tmux_.Answer("Repeat password:", kAdminPassword)) << tmux_.Screen();
    // The account must exist before the sign-in below; without this wait Login could reach a host
    // that is still busy creating it.
    ASSERT_TRUE(tmux_.WaitFor("created user 'admin1' and assigned it to group 'Admin'"))
        << tmux_.Screen();
    // Accepts the server's certificate on first contact. Later logins to the same run of the host
    // pass no thumbprint, so they depend on this one having succeeded.
    const auto run = Login("admin1", kAdminPassword, "--servercertthumbprint:ACCEPT");
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  // googletest calls this even when SetUp or the test failed, so a host that got only halfway
  // through its prompts is interrupted too. It runs before the members are destroyed, while the
  // storage folders still exist.
  void TearDown() override { tmux_.SendKeys({"C-c"}); }

  // The host on the test's storage folders and port; the window shows when it has ended.
  std::string HostCommand() const {
    // The host gets a data directory apart from the client's, so the two share nothing but the
    // network. The `;` makes the shell print HOST-ENDED whatever the host's exit status, which
    // lets a test wait for the end after Ctrl-C. Paths stand in single quotes, so they may hold
    // blanks but no single quote.
    return "TZ=UTC VORLEN_SCM_APPDATA='" + (dir_ / "host-appdata").string() + "' '" +
           testing_util::VscmProgram() + "' host-server --serverlocation:'" +
           (dir_ / "Servers").string() + "' --defaultfslocation:'" +
           (dir_ / "FileServers").string() + "' --serverport:" + port_ +
           " --defaultfsport:" + fs_port_ + "; echo HOST-ENDED";
  }

  // The program with the client's data directory `appdata` (the signed-in one by default).
  testing_util::ProgramRun Vscm(const std::vector<std::string>& args,
                                const std::string& appdata = "appdata") {
    // Each call is a new process, so what one command leaves for the next passes through `appdata`
    // or the server. A directory name not used before therefore means a client that is not signed
    // in.
    return testing_util::RunVscm(
        args, {{"VORLEN_SCM_APPDATA", (dir_ / appdata).string()}, {"TZ", "UTC"}});
  }
  // Signs in within the shared data directory, so the Vscm and Run calls that follow act as `user`
  // until the next Login. The result is returned unchecked; callers assert the exit code, because
  // the cases after it mean nothing under the wrong user.
  testing_util::ProgramRun Login(const std::string& user, const std::string& password,
                                 const std::string& extra = "") {
    std::vector<std::string> args{"login", "--server:127.0.0.1:" + port_, "--user:" + user,
                                  "--pass:" + password};
    if (!extra.empty()) args.push_back(extra);
    return Vscm(args);
  }
  // Runs the cases in order, each checked in full.
  void Run(const std::vector<Case>& cases, const std::string& appdata = "appdata") {
    // The checks do not stop the loop, so one wrong message does not hide the results of later
    // cases; a case that builds on a failed one may then fail as well. The first failure is the
    // one to look at.
    for (const Case& c : cases) {
      std::string line;
      for (const std::string& arg : c.args) line += arg + " ";
      // Every case fails at the same source lines, so the trace with the data directory and the
      // arguments is what tells them apart.
      SCOPED_TRACE(appdata + ": " + line);
      const auto run = Vscm(c.args, appdata);
      EXPECT_EQ(run.exit_code, c.exit_code);
      EXPECT_EQ(run.out, c.out);
      EXPECT_EQ(run.err, c.err);
    }
  }

  // The groups "devs" and "ops1", and "carol" in devs with the password "carol-pw".
  void SeedCarol() {
    // Needs admin1 signed in. Carol gets password authentication here, unlike in the tests that
    // create her with sso, so that a test can sign in as her.
    Run({
        {{"create-user-group", "--group:devs"}, 0, "User group created: devs\n", ""},
        {{"create-user-group", "--group:ops1"}, 0, "User group created: ops1\n", ""},
        {{"create-user", "--username:carol", "--loginname:carol", "--auth:password",
          "--password:carol-pw", "--group:devs"},
         0,
         "User created: carol  login-name:carol\n",
         ""},
    });
  }

  // Searches the whole tree, so the tests do not depend on how the server arranges its folders.
  // Gives an empty path if no such file exists yet.
  std::filesystem::path StoredPath() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "Servers")) {
      if (entry.path().filename() == UserDatabase::kFileName) return entry.path();
    }
    return {};
  }
  // Read afresh on each call. The tests call it right after a command returns, so they count on
  // the server having written a change to the file before it answers the client.
  std::string StoredText() const { return testing_util::ReadFile(StoredPath()); }
  // The stored database, read and indexed as the commands read the server's copy.
  UserDatabase Stored() const {
    std::optional<UserDatabase> db = Utils::DeserializeFromJsonString<UserDatabase>(StoredText());
    // An ASSERT cannot be used in a function that returns a value. The empty database returned on
    // failure makes later lookups find nothing, instead of reading an optional without a value.
    EXPECT_TRUE(db.has_value());
    if (!db) return UserDatabase();
    db->Initialize();
    return std::move(*db);
  }

  // Must stay declared before tmux_, whose initializer uses its path. Destruction runs in reverse,
  // so the session goes before the folder its host works in.
  testing_util::TempDir dir_;
  testing_util::TmuxSession tmux_{dir_.path()};
  std::string port_;
  std::string fs_port_ = std::to_string(testing::FreeLoopbackPort());
};

// The ids of the named groups, as the stored database gives them.
std::vector<int32_t> GroupIds(const UserDatabase& db, const std::vector<std::string>& names) {
  // Keeps the order of `names`, and callers compare whole vectors, so they check the order of a
  // user's groups as well as the membership. An unknown name gives 0, which keeps the list's
  // length and shows up in the failure text.
  std::vector<int32_t> ids;
  for (const std::string& name : names) {
    const UserGroup* group = db.FindUserGroupByName(name);
    ids.push_back(group != nullptr ? group->Id : 0);
  }
  return ids;
}

TEST_F(HostedServerTest, AdministratorRunsEveryCommandInSequence) {
  // The expected display form of bob1's pin: 64 upper-case digits without separators, although the
  // option below gives the same 32 bytes as lower-case pairs with colons.
  const std::string thumbprint = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  // The blanks around "  qa team " are trimmed, while the one inside stays part of the name. Alice
  // names devs twice, as DEVS in the list, and must end up in it once. The refused attempts for
  // bob1 must leave his name free, or the accepted one after them would fail.
  Run({
      {{"create-user-group", "--group:devs"}, 0, "User group created: devs\n", ""},
      {{"create-user-group", "--group:  qa team "}, 0, "User group created: qa team\n", ""},
      {{"create-user-group", "--group:x"}, 2, "", "Invalid value for: group" + kNameRule + "\n"},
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
       "Invalid value for: loginname (4 to 256 characters)\n"},
      {{"create-user", "--username:bob1", "--loginname:bob1", "--auth:SSO", "--password:pw12",
        "--group:devs"},
       2,
       "",
       "Invalid option combination: password must not be provided when auth=sso\n"},
      {{"create-user", "--username:bob1", "--loginname:bob1", "--auth:sso", "--group:devs",
        "--requirecert:true",
        "--usercertthumbprint:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:"
        "67:89:ab:cd:ef:01:23:45:67:89"},
       0,
       "User created: bob1  login-name:bob1\n",
       ""},
      {{"create-user", "--username:carol", "--loginname:carol", "--auth:password",
        "--password:carol-pw", "--group:devs"},
       0,
       "User created: carol  login-name:carol\n",
       ""},
      // Groups are named in any letter case.
      {{"create-user", "--username:dave", "--loginname:dave", "--auth:sso", "--group:DEVS",
        "--groups:QA TEAM"},
       0,
       "User created: dave  login-name:dave\n",
       ""},
  });
  // A pin shows beside the certificate word; the name is found in any letter case.
  UserDatabase db = Stored();
  // Points into `db`, so it is valid only until `db` is assigned again.
  const User* bob = db.FindUserByName("bob1");
  ASSERT_NE(bob, nullptr);
  ASSERT_NE(db.FindUserByName("dave"), nullptr);
  // The group given by --group comes first, then those of --groups; both were typed in capitals
  // and resolve to the stored groups.
  EXPECT_EQ(db.FindUserByName("dave")->GroupIds, GroupIds(db, {"devs", "qa team"}));
  Run({{{"show-user", "--username:BOB1"},
        0,
        "User:\n"
        "  name       : bob1\n"
        "  login-name : bob1\n"
        "  id         : " +
            std::to_string(bob->Id) +
            "\n"
            "  auth       : Sso\n"
            "  cert       : trusted and pinned (" +
            thumbprint +
            ")\n"
            "  groups     : devs\n"
            "  created    : " +
            VSCM::TimeText(bob->CreationTimeStamp) +
            "\n  last-access: " + VSCM::TimeText(bob->LastAccessTimeStamp) + "\n",
        ""}});

  // The empty --requirecert: takes back the requirement set one case earlier. Devs and DEVS count
  // as the same group when the two lists are compared. A lone comma holds no names, and "[devs" is
  // taken as a name, not as a JSON list. The two spellings of qa team in the JSON list collapse
  // into one, shown as first typed.
  Run({
      {{"edit-user", "--username:alice"},
       2,
       "",
       "At least one edit option is required: loginname, auth, password, requirecert, or "
       "usercertthumbprint\n"},
      {{"edit-user", "--username:alice", "--requirecert:true"}, 0, "User updated: alice\n", ""},
      {{"edit-user", "--username:alice", "--loginname: alice.b@example.org", "--requirecert:"},
       0,
       "User updated: alice\n",
       ""},
      // Clears the pin and keeps the requirement.
      {{"edit-user", "--username:bob1", "--usercertthumbprint:"}, 0, "User updated: bob1\n", ""},
      // The password is dropped for single sign-on.
      {{"edit-user", "--username:carol", "--auth:sso", "--password:carol-pw2"},
       0,
       "User updated: carol\n",
       ""},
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
      // Group names as typed, in any letter case, in the summary as typed.
      {{"edit-user-groups", "--username:CAROL", "--add-groups:QA TEAM"},
       0,
       "User groups updated: carol  added:QA TEAM  removed:<none>\n",
       ""},
      {{"edit-user-groups", "--username:alice", R"(--remove-groups:["qa team", "QA team"])"},
       0,
       "User groups updated: alice  added:<none>  removed:qa team\n",
       ""},
      {{"delete-user", "--username:dave"}, 0, "User deleted: dave\n", ""},
  });

  // This replaces the first snapshot and leaves the old `bob` pointer dangling, so every user is
  // looked up again before use.
  db = Stored();
  EXPECT_EQ(db.FindUserByName("dave"), nullptr);
  const User* alice = db.FindUserByName("alice");
  bob = db.FindUserByName("bob1");
  const User* carol = db.FindUserByName("carol");
  const User* admin = db.FindUserByName("admin1");
  // No case created this account; it comes with the host, and both listings below must include it
  // and its group.
  const User* fs = db.FindUserByName("FS-DEFAULT");
  ASSERT_TRUE(alice && bob && carol && admin && fs);
  EXPECT_EQ(alice->LoginName, "alice.b@example.org");
  EXPECT_EQ(alice->GroupIds, GroupIds(db, {"devs"}));
  EXPECT_FALSE(alice->MustProvideValidCertificate);
  EXPECT_EQ(alice->AuthMethod, "Password");
  EXPECT_EQ(bob->AuthMethod, "Sso");
  EXPECT_TRUE(bob->MustProvideValidCertificate);
  // A cleared pin may be stored as a missing value or as an empty string; both count as no pin.
  EXPECT_FALSE(bob->CertificateThumbprint.has_value() && !bob->CertificateThumbprint->empty());
  EXPECT_EQ(carol->AuthMethod, "Sso");
  EXPECT_EQ(carol->GroupIds, GroupIds(db, {"devs", "qa team"}));

  // The listings show what the server stored.
  const auto last = [](const User* u) { return VSCM::TimeText(u->LastAccessTimeStamp); };
  // Reads through `db` by reference, so it sees the second snapshot. The group must exist, as the
  // result of the lookup is used directly.
  const auto created = [&](const std::string& name) {
    return VSCM::TimeText(db.FindUserGroupByName(name)->CreationTimeStamp);
  };
  const auto id = [&](const std::string& name) {
    return std::to_string(db.FindUserGroupByName(name)->Id);
  };
  // Names are sorted without regard to case: FS-DEFAULT comes after carol, and devs before
  // FileServers, where a plain byte order would put the capitals first. With dave deleted, devs
  // counts 3 members (alice, bob1, carol) and qa team only carol, since alice was removed from it.
  Run({
      {{"list-users"},
       0,
       "Users:\n"
       "  admin1  login-name:admin1  auth:Password  cert:optional  groups:Admin  last-access:" +
           last(admin) +
           "\n"
           "  alice  login-name:alice.b@example.org  auth:Password  cert:optional  groups:devs  "
           "last-access:" +
           last(alice) +
           "\n"
           "  bob1  login-name:bob1  auth:Sso  cert:trusted  groups:devs  last-access:" +
           last(bob) +
           "\n"
           "  carol  login-name:carol  auth:Sso  cert:optional  groups:devs,qa team  "
           "last-access:" +
           last(carol) +
           "\n"
           "  FS-DEFAULT  login-name:FS-DEFAULT  auth:Password  cert:optional  groups:FileServers"
           "  last-access:" +
           last(fs) + "\n",
       ""},
      {{"list-user-groups"},
       0,
       "User groups:\n"
       "  Admin  id:" +
           id("Admin") + "  members:1  created:" + created("Admin") + "\n  devs  id:" + id("devs") +
           "  members:3  created:" + created("devs") + "\n  FileServers  id:" + id("FileServers") +
           "  members:1  created:" + created("FileServers") + "\n  qa team  id:" + id("qa team") +
           "  members:1  created:" + created("qa team") + "\n",
       ""},
  });
}

TEST_F(HostedServerTest, RefusalsChangeNothingStored) {
  // Gives the refused commands real targets: if a refusal failed to hold, carol or her groups
  // would change and the comparison at the end would show it.
  SeedCarol();
  const std::string before = StoredText();
  // The list parser's own message, which says "groups" whichever option it reads, is wrapped in
  // one that names the option; hence the two closing parentheses. The input that leads here is a
  // JSON list holding a number.
  const std::string bad_list = R"(Invalid value for: add-groups (Invalid value for: groups )"
                               R"((expected CSV like dev,artists or JSON list ["dev","artists"])))";

  // Not signed in: the commands that sign in first say so; the two edit commands check their
  // options before they connect.
  Run(
      {
          {{"list-users"}, 1, "", "Server not set\n"},
          {{"list-user-groups"}, 1, "", "Server not set\n"},
          {{"show-user", "--username:x"}, 1, "", "Server not set\n"},
          {{"create-user-group", "--group:abcd"}, 1, "", "Server not set\n"},
          {{"create-user", "--username:x"}, 1, "", "Server not set\n"},
          {{"delete-user", "--username:carol"}, 1, "", "Server not set\n"},
          {{"edit-user", "--username:carol", "--loginname:carl"}, 1, "", "Server not set\n"},
          {{"edit-user", "--username:carol"},
           2,
           "",
           "At least one edit option is required: loginname, auth, password, requirecert, or "
           "usercertthumbprint\n"},
          {{"edit-user-groups", "--username:carol", "--add-groups:ops1"},
           1,
           "",
           "Server not set\n"},
          {{"edit-user-groups", "--username:carol"},
           2,
           "",
           "Missing required option: add-groups and/or remove-groups\n"},
      },
      "no-appdata");

  // Bad names, unknown users and groups, and impossible changes.
  Run({
      {{"create-user", "--username:a/b", "--loginname:ab12", "--auth:sso", "--group:devs"},
       2,
       "",
       "Invalid value for: username" + kUserNameRule + "\n"},
      {{"create-user", "--username:dave", "--loginname:dave", "--auth:sso", "--group:devs",
        "--groups:devs,x"},
       2,
       "",
       "Invalid group name in groups list: x\n"},
      {{"create-user", "--username:carol", "--loginname:carol2", "--auth:sso", "--group:devs"},
       1,
       "",
       "Result: UserAlreadyExists\n"},
      {{"create-user", "--username:dave", "--loginname:carol", "--auth:sso", "--group:devs"},
       1,
       "",
       "Result: UserAlreadyExists\n"},
      {{"create-user", "--username:dave", "--loginname:dave", "--auth:sso", "--group:nope"},
       2,
       "",
       "Unknown group: nope\n"},
      {{"create-user", "--username:dave", "--loginname:dave", "--auth:sso", "--group:devs",
        "--groups:ops1,nope"},
       2,
       "",
       "Unknown group: nope\n"},
      {{"create-user-group", "--group:DEVS"}, 1, "", "Result: UserGroupAlreadyExists\n"},
      {{"create-user-group", "--group:a/bc"}, 2, "", "Invalid value for: group" + kNameRule + "\n"},
      {{"show-user", "--username:"}, 2, "", "Missing required option: username\n"},
      {{"show-user", "--username:ab"}, 2, "", "Invalid value for: username" + kUserNameRule + "\n"},
      {{"show-user", "--username:nobody"}, 1, "", "User not found: nobody\n"},
      {{"edit-user", "--username:nobody", "--loginname:nob1"}, 1, "", "Result: InvalidUser\n"},
      {{"edit-user", "--username:carol", "--loginname:ADMIN1"},
       1,
       "",
       "Result: UserAlreadyExists\n"},
      {{"edit-user", "--username:carol", "--auth:password"},
       2,
       "",
       "Missing required option: password (required when auth=password)\n"},
      {{"edit-user", "--username:carol", "--auth:"},
       2,
       "",
       "Invalid value for: auth (expected: password|sso)\n"},
      {{"edit-user", "--username:carol", "--requirecert:maybe"},
       2,
       "",
       "Invalid boolean value for: requirecert (expected true/false or 1/0)\n"},
      {{"edit-user", "--username:carol", "--usercertthumbprint:abcd"},
       2,
       "",
       "Invalid value for: usercertthumbprint (expected a SHA-256 thumbprint with 64 hexadecimal "
       "characters)\n"},
      {{"edit-user", "--username:carol", "--password:no/slash"},
       2,
       "",
       "Invalid value for: password" + kNameRule + "\n"},
      {{"delete-user", "--username:nobody"}, 1, "", "Result: InvalidUser\n"},
      {{"edit-user-groups", "--username:nobody", "--add-groups:devs"},
       1,
       "",
       "User not found: nobody\n"},
      {{"edit-user-groups", "--username:carol", "--add-groups:nope"},
       2,
       "",
       "Unknown group: nope\n"},
      {{"edit-user-groups", "--username:carol", "--remove-groups:nope"},
       2,
       "",
       "Unknown group: nope\n"},
      {{"edit-user-groups", "--username:carol", "--add-groups:bad/name"},
       2,
       "",
       "Invalid group name: bad/name\n"},
      {{"edit-user-groups", "--username:carol", R"(--add-groups:["dev", 5])"},
       2,
       "",
       bad_list + "\n"},
      // Nothing is sent while one change is impossible, not even the possible ones.
      {{"edit-user-groups", "--username:carol", "--add-groups:ops1,DEVS"},
       2,
       "",
       "User already in group: DEVS\n"},
      {{"edit-user-groups", "--username:carol", "--add-groups:ops1", "--remove-groups:Admin"},
       2,
       "",
       "User is not in group: Admin\n"},
  });
  // Comparing the whole text also catches partial changes, such as carol being added to ops1 by a
  // command whose other half was refused.
  EXPECT_EQ(StoredText(), before);
}

TEST_F(HostedServerTest, OnlyAnAdministratorChanges) {
  SeedCarol();
  // Taken before carol signs in, so the comparison below requires that her sign-in and the listing
  // leave the file as it was, too.
  const std::string before = StoredText();
  // Signed in without the administrator right: reading is allowed, changing is not.
  ASSERT_EQ(Login("carol", "carol-pw").exit_code, 0);
  // These requests are well formed and name existing users and groups where they need them, so the
  // missing right is what is left to refuse. The last one would make carol an administrator if it
  // got through.
  Run({
      {{"create-user-group", "--group:ops2"}, 1, "", "Result: AdminError\n"},
      {{"create-user", "--username:erin", "--loginname:erin", "--auth:sso", "--group:devs"},
       1,
       "",
       "Result: AdminError\n"},
      {{"edit-user", "--username:carol", "--loginname:carol.x"}, 1, "", "Result: AdminError\n"},
      {{"delete-user", "--username:admin1"}, 1, "", "Result: AdminError\n"},
      {{"edit-user-groups", "--username:carol", "--add-groups:Admin"},
       1,
       "",
       "Result: AdminError\n"},
  });
  const auto listed = Vscm({"list-user-groups"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // Only the start is compared, because ids and creation times follow.
  EXPECT_TRUE(listed.out.starts_with("User groups:\n  Admin  id:")) << listed.out;
  EXPECT_EQ(StoredText(), before);

  // A refusal by the server in the middle of the changes keeps those sent before it and prints
  // no summary.
  ASSERT_EQ(Login("admin1", kAdminPassword).exit_code, 0);
  // Both groups exist and carol is in neither, so the client's checks pass and the changes go out
  // one by one in the order typed: ops1 is stored, then FileServers is refused by the server. This
  // differs from a change the client itself finds impossible, where nothing is sent.
  Run({{{"edit-user-groups", "--username:carol", "--add-groups:ops1,FileServers"},
        1,
        "",
        "Result: InvalidUserGroup\n"}});
  const UserDatabase db = Stored();
  const User* carol = db.FindUserByName("carol");
  ASSERT_NE(carol, nullptr);
  EXPECT_EQ(carol->GroupIds, GroupIds(db, {"devs", "ops1"}));
}

// After a restart the server serves what it stored; a group id without its group and a user that
// never signed in show as such.
TEST_F(HostedServerTest, ListingsAfterARestartShowUnknownGroupsAndNoAccess) {
  Run({
      {{"create-user-group", "--group:devs"}, 0, "User group created: devs\n", ""},
      {{"create-user", "--username:carol", "--loginname:carol", "--auth:sso", "--group:devs"},
       0,
       "User created: carol  login-name:carol\n",
       ""},
  });
  // The host must have ended before its file is edited: a running one could store its own copy
  // over the edit, and the new one needs the same port and folders.
  tmux_.SendKeys({"C-c"});
  ASSERT_TRUE(tmux_.WaitFor("HOST-ENDED")) << tmux_.Screen();
  UserDatabase db = Stored();
  User* carol = nullptr;
  // The loop gives a pointer through which the user can be changed. Entries may be null, hence the
  // check before the name is read.
  for (auto& user : db.Users) {
    if (user && user->Name == "carol") carol = user.get();
  }
  ASSERT_NE(carol, nullptr);
  carol->GroupIds.push_back(12345);
  carol->LastAccessTimeStamp = 0;
  const std::optional<std::string> text = Utils::SerializeObjectToJsonString(db, true);
  ASSERT_TRUE(text.has_value());
  testing_util::WriteFile(StoredPath(), *text);

  // The same command on the same storage: the administrator already exists, so no prompts are
  // answered this time, and the wait is for the running message instead.
  ASSERT_TRUE(tmux_.NewWindow("again", HostCommand()));
  // Later waits must look at the new window, not at the first one, where the ended host's output
  // still stands.
  tmux_.Use("again");
  ASSERT_TRUE(tmux_.WaitFor("Vorlen server is running.")) << tmux_.Screen();
  // A server without a configured certificate makes a new one at each start.
  const auto login = Login("admin1", kAdminPassword, "--servercertthumbprint:ACCEPT");
  ASSERT_EQ(login.exit_code, 0) << login.err;
  const auto listed = Vscm({"list-users"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // The plain listing leaves out the id without a group and shows devs alone; show-user below does
  // name it.
  EXPECT_NE(listed.out.find("\n  carol  login-name:carol  auth:Sso  cert:optional  groups:devs  "
                            "last-access:<none>\n"),
            std::string::npos)
      << listed.out;
  // The unknown group comes before devs although its id was appended last, so the groups are shown
  // in text order and not in stored order. The id and creation time come from the edited copy in
  // `db`, which `carol` still points into.
  Run({{{"show-user", "--username:carol"},
        0,
        "User:\n  name       : carol\n  login-name : carol\n  id         : " +
            std::to_string(carol->Id) +
            "\n  auth       : Sso\n  cert       : optional\n  groups     : <unknown:12345>,devs\n"
            "  created    : " +
            VSCM::TimeText(carol->CreationTimeStamp) + "\n  last-access: <none>\n",
        ""}});
}

// A password typed at the host's prompt shows as stars; one given on the command line appears on
// no output, screen or file (the client's and the server's logs included).
TEST_F(HostedServerTest, PasswordsAreNeitherShownNorLogged) {
  const std::vector<std::string> passwords{kAdminPassword, "Erin-Pass.1", "Erin-Pass.2"};
  std::string seen;
  // The order carries the test: erin is put in Admin so that, once signed in, she may change her
  // own password, and the second login succeeds only if that change took effect. The logins name
  // no server, so they rely on the one already set in the data directory.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"create-user", "--username:erin", "--loginname:erin", "--auth:password",
            "--password:" + passwords[1], "--group:Admin", "--groups:Admin"},
           {"login", "--user:erin", "--pass:" + passwords[1]},
           {"edit-user", "--username:erin", "--password:" + passwords[2]},
           {"login", "--user:erin", "--pass:" + passwords[2]},
           {"list-users"},
       }) {
    const auto run = Vscm(args);
    EXPECT_EQ(run.exit_code, 0) << args[0] << ": " << run.err;
    seen += run.out + run.err;
  }
  // Captured after all the commands, so it holds what the host printed about them as well as the
  // prompts from SetUp.
  const std::string screen = tmux_.Screen();
  // Nine stars, one for each character of "s3cret-pw"; a change to kAdminPassword's length must be
  // made here too.
  EXPECT_NE(screen.find("Enter password: *********\nRepeat password: *********\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("created user 'erin'"), std::string::npos) << screen;
  // Together with the check above, this shows that the screen and the client's log did record the
  // commands about erin. Without it, finding no password could simply mean that nothing was
  // written.
  EXPECT_NE(testing_util::ReadFile(dir_ / "appdata" / "logs" / "VSCM.log").find("erin"),
            std::string::npos);
  for (const std::string& password : passwords) {
    SCOPED_TRACE(password);
    EXPECT_EQ(seen.find(password), std::string::npos) << seen;
    EXPECT_EQ(screen.find(password), std::string::npos) << screen;
    // Walks everything below the test's folder: the data directories of client and host, the
    // server's storage and the logs. The search is for the password as typed, so a stored form
    // that differs from it does not count as a hit.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(testing_util::ReadFile(entry.path()).find(password), std::string::npos)
          << entry.path();
    }
  }
}

}  // namespace
}  // namespace vscm
