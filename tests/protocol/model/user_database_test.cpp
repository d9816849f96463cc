/*
 * Checks how a user database is stored, looked up and changed. Reading JSON fills only the lists
 * of users and groups; Initialize then builds the indexes that the look-ups by id, name and login
 * name use, while the create, update and delete calls keep those indexes current themselves. The
 * stored-form tests work on JSON text, the fixture tests on a new database with one user, and the
 * last two on lists with entries that the create calls would refuse. Ids are hashes of names, and
 * users and groups share one range of ids, which is why several tests compute an id with
 * VorlenHashCode.
 */
#include "protocol/model/user_database.h"

#include <gtest/gtest.h>

#include "foundation/crypto/vorlen_string_extension.h"
#include "tests/protocol/model/data_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm {
namespace {

using golden::kDatabaseWithUsers;
using golden::kNewServerDatabase;

using testing::ExpectReadFails;
using testing::ExpectRoundTrip;
using testing::ReadJson;
using testing::WriteJson;
using VorlenStringExtension::VorlenHashCode;

TEST(UserDatabaseStoredTest, NewServerDatabaseIsTheGoldenText) {
  UserDatabase db = UserDatabase::CreateNew();
  ASSERT_EQ(db.UserGroups.size(), 2u);
  EXPECT_EQ(db.UserGroups[0]->Id, UserDatabase::AdminGroupId());
  EXPECT_EQ(db.UserGroups[1]->Id, UserDatabase::FileServersGroupId());
  EXPECT_NE(db.UserGroups[0]->CreationTimeStamp, 0);
  // CreateNew stamps the groups itself, so both get a fixed time before the text is compared with
  // the golden one.
  for (auto& g : db.UserGroups) g->CreationTimeStamp = 639012345678901234;
  EXPECT_EQ(WriteJson(db, true), kNewServerDatabase);
  ExpectRoundTrip<UserDatabase>(kNewServerDatabase);
  // Empty lists are written as [], unlike null lists, which are left out.
  EXPECT_EQ(WriteJson(UserDatabase()), R"({"UserGroups":[],"Users":[]})");
}

TEST(UserDatabaseStoredTest, UsersReadBackAndWriteAgainByteIdentical) {
  // Pins the hash to a known number. User ids are hashes of names, so a changed hash would no
  // longer lead from a name to the id already stored for it.
  EXPECT_EQ(VorlenHashCode("ann.smith@example.com"), 2015982043);
  ExpectRoundTrip<UserDatabase>(kDatabaseWithUsers);
}

TEST(UserDatabaseStoredTest, MemberRules) {
  User user;
  // A null AuthMethod is not written, and the absent member then reads back as "Password", so null
  // does not survive a write and a read.
  user.AuthMethod.reset();
  EXPECT_EQ(WriteJson(user), R"({"GroupIds":[]})");
  auto back = ReadJson<User>(R"({"GroupIds":[]})");
  EXPECT_EQ(back.AuthMethod, "Password");  // absent keeps the constructor's value
  EXPECT_FALSE(back.MustProvideValidCertificate);

  // Member names are matched without regard to case, here in upper and in lower case.
  auto upper = ReadJson<User>(R"({"NAME":"x","loginname":"y","ID":-5,"groupids":[7]})");
  EXPECT_EQ(upper.Name, "x");
  EXPECT_EQ(upper.LoginName, "y");
  EXPECT_EQ(upper.Id, -5);
  EXPECT_EQ(upper.GroupIds, std::vector<int32_t>{7});

  // A member a record does not have is skipped, its value whole.
  auto group = ReadJson<UserGroup>(R"({"Extra":{"a":[1,2]},"Name":"G"})");
  EXPECT_EQ(group.Name, "G");
}

// A list given as null stays null: it is written back as it was read (null members are left
// out), while every walk over it sees an empty list.
TEST(UserDatabaseStoredTest, NullListsStayNull) {
  struct Case {
    const char* json;
    const char* written;
  };
  // In the last row the text has no UserGroups at all, so the constructor's empty list is written,
  // whereas the user's null GroupIds stays out.
  const Case cases[] = {
      {R"({"UserGroups":null,"Users":null})", "{}"},
      {R"({"UserGroups":[],"Users":null})", R"({"UserGroups":[]})"},
      {R"({"Users":[{"GroupIds":null,"Name":"ann","Id":5}]})",
       R"({"UserGroups":[],"Users":[{"Name":"ann","Id":5,"AuthMethod":"Password"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    UserDatabase db = ReadJson<UserDatabase>(c.json);
    EXPECT_EQ(WriteJson(db), c.written);
    // Building the indexes has to cope with null lists, and the look-ups after it find nothing.
    db.Initialize();
    EXPECT_EQ(db.FindUserGroupByName("Admin"), nullptr);
    EXPECT_TRUE(db.GetUsersFromGroup("Admin").empty());
  }

  UserDatabase db = ReadJson<UserDatabase>(R"({"UserGroups":null,"Users":null})");
  db.Initialize();
  // Initialize leaves the null list as it is. The first group created turns it into a real list,
  // while Users, which nothing was added to, stays null.
  EXPECT_TRUE(db.UserGroups.is_null());
  ASSERT_TRUE(db.CreateUserGroup("Admin").IsOk());
  EXPECT_FALSE(db.UserGroups.is_null());
  EXPECT_EQ(db.UserGroups.size(), 1u);
  EXPECT_TRUE(db.Users.is_null());
  EXPECT_EQ(db.FindUserByName("ann"), nullptr);

  User user = ReadJson<User>(R"({"GroupIds":null,"Name":"ann"})");
  EXPECT_TRUE(user.GroupIds.empty());
  EXPECT_EQ(WriteJson(user), R"({"Name":"ann","AuthMethod":"Password"})");
}

TEST(UserDatabaseStoredTest, BadValuesFailTheWholeRead) {
  // One bad value anywhere fails the read of the whole database. 2147483648 is one more than an
  // int32_t holds and 9223372036854775808 one more than an int64_t holds. Quoted numbers are not
  // converted, null is refused for a number or a flag, and a comma after the last member is an
  // error.
  for (std::string_view text : {
           R"({"Users":[{"Id":"5"}]})",
           R"({"Users":[{"Id":1.5}]})",
           R"({"Users":[{"Id":2147483648}]})",
           R"({"Users":[{"Id":null}]})",
           R"({"Users":[{"MustProvideValidCertificate":null}]})",
           R"({"Users":[{"GroupIds":[1,"2"]}]})",
           R"({"UserGroups":[{"CreationTimeStamp":9223372036854775808}]})",
           R"({"Users":[],})",
           "not json",
       }) {
    SCOPED_TRACE(text);
    ExpectReadFails<UserDatabase>(text);
  }
}

TEST(UserDatabaseStoredTest, TemporaryUserIsNeverWrittenAndLookupsNeedInitialize) {
  UserDatabase db = UserDatabase::CreateNew();
  // The last argument makes the user temporary; carol, created without it, shows that other users
  // are still written.
  ASSERT_TRUE(db.CreateUser("temp", "temp", "", "Admin", {"Admin"}, false, {}, true).IsOk());
  ASSERT_TRUE(db.CreateUser("carol", "carol", "", "Admin", {"Admin"}, false, {}, false).IsOk());
  const std::string text = WriteJson(db, true);
  // The name and the login name are both "temp", so one search of the text covers both.
  EXPECT_EQ(text.find("temp"), std::string::npos);

  auto back = ReadJson<UserDatabase>(text);
  // Carol is in the list already, but the indexes are empty until Initialize has run.
  EXPECT_EQ(back.FindUserByName("carol"), nullptr);
  back.Initialize();
  EXPECT_NE(back.FindUserByName("carol"), nullptr);
  EXPECT_EQ(back.FindUserByName("temp"), nullptr);
  EXPECT_EQ(back.FindUserById(VorlenHashCode("temp")), nullptr);
}

// Starts each test with a new database whose only user is anna, with the login name ann.login and
// membership in Admin.
class UserDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = UserDatabase::CreateNew();
    // A fatal failure here keeps the test body from running, so the tests can rely on anna being
    // there.
    ASSERT_TRUE(AddUser("anna", "ann.login").IsOk());
  }
  // The main group is fixed to Admin, which must exist but gives no membership. The user joins
  // only the groups in `groups`.
  VorlenResult AddUser(std::string_view name, std::string_view login,
                       std::vector<std::string> groups = {"Admin"}, bool temporary = false) {
    return db_.CreateUser(name, login, "Password", "Admin", groups, false, std::nullopt, temporary);
  }
  UserDatabase db_;
};

TEST_F(UserDatabaseTest, GroupCreationAndDeletion) {
  // The rows run in order on one database, and the deletions of "Art Team" need the row that
  // creates it. Creating compares names without regard to case, also with user names, while
  // deleting needs the exact group name. So "admin" is an unknown group, not the protected one.
  struct Case {
    const char* what;
    bool create;
    const char* name;
    ResultCode want;
  } cases[] = {
      {"same name again", true, "Admin", ResultCode::UserGroupAlreadyExists},
      {"differs only in case", true, "ADMIN", ResultCode::UserGroupAlreadyExists},
      {"name of a user", true, "ANNA", ResultCode::InvalidUserGroup},
      {"new group", true, "Art Team", ResultCode::Ok},
      {"delete unknown", false, "Nobody", ResultCode::InvalidUserGroup},
      {"delete Admin", false, "Admin", ResultCode::UserGroupCannotBeDeleted},
      {"delete admin in lower case", false, "admin", ResultCode::InvalidUserGroup},
      {"delete FileServers", false, "FileServers", ResultCode::UserGroupCannotBeDeleted},
      {"delete a plain group", false, "Art Team", ResultCode::Ok},
      {"delete it twice", false, "Art Team", ResultCode::InvalidUserGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VorlenResult r = c.create ? db_.CreateUserGroup(c.name) : db_.DeleteUserGroup(c.name);
    EXPECT_EQ(r.Code, c.want);
  }
  // Only Admin and FileServers are left, and the deleted group is gone from the id index as well.
  EXPECT_EQ(db_.UserGroups.size(), 2u);
  EXPECT_EQ(db_.FindUserGroupById(VorlenHashCode("Art Team")), nullptr);
}

TEST_F(UserDatabaseTest, GroupIdCollisionIsRefused) {
  // "Aa" and "BB"-style collisions are hard to find for this hash; a stored group that already
  // holds the new name's id stands in for one.
  auto clash = std::make_unique<UserGroup>();
  clash->Name = "Other";
  clash->Id = VorlenHashCode("Designers");
  db_.UserGroups.push_back(std::move(clash));
  // The group went straight into the list, past CreateUserGroup, so the indexes do not know it
  // until they are built again.
  db_.Initialize();
  EXPECT_EQ(db_.CreateUserGroup("Designers").Code, ResultCode::UserGroupAlreadyExists);

  auto user = std::make_unique<User>();
  user->Name = "someone";
  user->LoginName = "someone";
  // The user "someone" holds the id that "dave" would get. The name and login name dave are both
  // free, so the refusal can come only from the id.
  user->Id = VorlenHashCode("dave");
  db_.Users.push_back(std::move(user));
  db_.Initialize();
  EXPECT_EQ(AddUser("dave", "dave").Code, ResultCode::UserAlreadyExists);
}

// A real pair of names with one id: a group may not take a user's id, nor a user a group's.
TEST_F(UserDatabaseTest, UserAndGroupIdsNeverCollide) {
  // The test means something only while both names hash to one number; the assertion stops it if
  // the hash changes.
  ASSERT_EQ(VorlenHashCode("uaca6"), VorlenHashCode("uaeap"));
  ASSERT_TRUE(AddUser("uaca6", "uaca6").IsOk());
  // The code speaks of an existing group although the id belongs to a user.
  EXPECT_EQ(db_.CreateUserGroup("uaeap").Code, ResultCode::UserGroupAlreadyExists);
  EXPECT_EQ(db_.FindUserGroupByName("uaeap"), nullptr);

  // The opposite order needs a new database, where the group takes the id before the user asks for
  // it.
  UserDatabase other = UserDatabase::CreateNew();
  ASSERT_TRUE(other.CreateUserGroup("uaeap").IsOk());
  EXPECT_EQ(
      other.CreateUser("uaca6", "uaca6", "Password", "Admin", {"Admin"}, false, std::nullopt, false)
          .Code,
      ResultCode::UserAlreadyExists);
}

TEST_F(UserDatabaseTest, UserCreation) {
  // Only the last row creates a user, so earlier rows can use the name "bobby" and fail for their
  // own reason. User and login names clash in any letter case, while the main group must match
  // exactly: "admin" is unknown.
  struct Case {
    const char* what;
    const char* name;
    const char* login;
    const char* group;
    ResultCode want;
  } cases[] = {
      {"bad user name", "a b c", "abcd", "Admin", ResultCode::InvalidParameters},
      {"short login", "bobby", "bob", "Admin", ResultCode::InvalidParameters},
      {"existing name in other case", "ANNA", "other", "Admin", ResultCode::UserAlreadyExists},
      {"name of a group", "Admin", "admin2", "Admin", ResultCode::InvalidUser},
      {"unknown main group", "bobby", "bobby", "admin", ResultCode::InvalidUserGroup},
      {"login taken in other case", "bobby", "ANN.LOGIN", "Admin", ResultCode::UserAlreadyExists},
      {"fine", "bobby", "bobby", "Admin", ResultCode::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty authentication method is stored as "Password", as the check below the loop shows.
    EXPECT_EQ(db_.CreateUser(c.name, c.login, "", c.group, {}, false, {}, false).Code, c.want);
  }
  const User* bobby = db_.FindUserByName("BOBBY");
  ASSERT_NE(bobby, nullptr);
  EXPECT_TRUE(bobby->GroupIds.empty());  // the main group joins only through the list
  EXPECT_EQ(bobby->AuthMethod, "Password");
  // A new user gets the same time for both members.
  EXPECT_EQ(bobby->CreationTimeStamp, bobby->LastAccessTimeStamp);
  EXPECT_EQ(bobby->Id, VorlenHashCode("bobby"));
}

TEST_F(UserDatabaseTest, GroupListKeepsOrderAndRepeats) {
  ASSERT_TRUE(db_.CreateUserGroup("Art").IsOk());
  // The list becomes ids one by one: "nope" is unknown and skipped without an error, and the
  // second "Art" is kept, which leaves Art, Admin, Art.
  ASSERT_TRUE(AddUser("carl", "carl", {"Art", "nope", "Admin", "Art"}).IsOk());
  EXPECT_EQ(db_.FindUserByName("carl")->GroupIds,
            (std::vector<int32_t>{VorlenHashCode("Art"), UserDatabase::AdminGroupId(),
                                  VorlenHashCode("Art")}));
  ASSERT_TRUE(AddUser("fs01", "fs01", {"FileServers"}).IsOk());
  // Being in the FileServers group is what counts here; a null user is accepted and is not a file
  // server.
  EXPECT_TRUE(UserDatabase::IsUserAFileServer(db_.FindUserByName("fs01")));
  EXPECT_FALSE(UserDatabase::IsUserAFileServer(db_.FindUserByName("carl")));
  EXPECT_FALSE(UserDatabase::IsUserAFileServer(nullptr));
}

TEST_F(UserDatabaseTest, TemporaryUser) {
  // A temporary user's login name is checked too. The refused call leaves nothing behind, so the
  // next line can use the same name.
  ASSERT_TRUE(AddUser("tempo", "", {"Admin"}, true).Code == ResultCode::InvalidParameters);
  ASSERT_TRUE(AddUser("tempo", "tempo.login", {"Admin"}, true).IsOk());
  const int32_t id = VorlenHashCode("tempo");
  // A temporary user is kept apart from Users. It is found by id and by login name but not by
  // name, and the listing of Admin counts only anna although tempo was given that group.
  EXPECT_NE(db_.FindUserById(id), nullptr);
  EXPECT_EQ(db_.FindUserByName("tempo"), nullptr);
  EXPECT_EQ(db_.FindUserByLoginName("TEMPO.LOGIN"), db_.temporary_user());
  EXPECT_EQ(db_.Users.size(), 1u);
  EXPECT_TRUE(db_.GetUsersFromGroup("Admin").size() == 1);
  // Its login name counts as taken.
  EXPECT_EQ(AddUser("other", "tempo.login").Code, ResultCode::UserAlreadyExists);
  // Deleting by name does reach the temporary user, in any letter case, although FindUserByName
  // does not.
  EXPECT_TRUE(db_.DeleteUser("TEMPO").IsOk());
  EXPECT_EQ(db_.FindUserById(id), nullptr);
  EXPECT_EQ(db_.DeleteUser("tempo").Code, ResultCode::InvalidUser);
}

TEST_F(UserDatabaseTest, Membership) {
  ASSERT_TRUE(db_.CreateUserGroup("Art").IsOk());
  // -483999249 is the id of Admin, anna's only group at the start. `ids_after` is compared with
  // anna's groups whichever user the row names, so the failing rows also prove that she is
  // unchanged. The rows build on each other. Unlike the list given to CreateUser, assigning a
  // group twice adds its id once, and removing a group the user is not in succeeds.
  struct Case {
    const char* what;
    bool remove;
    const char* user;
    const char* group;
    ResultCode want;
    std::vector<int32_t> ids_after;
  } cases[] = {
      {"unknown user", false, "zed", "Art", ResultCode::InvalidUser, {-483999249}},
      {"group in other case", false, "anna", "admin", ResultCode::InvalidUserGroup, {-483999249}},
      {"assign", false, "ANNA", "Art", ResultCode::Ok, {-483999249, VorlenHashCode("Art")}},
      {"assign again", false, "anna", "Art", ResultCode::Ok, {-483999249, VorlenHashCode("Art")}},
      {"remove", true, "anna", "Admin", ResultCode::Ok, {VorlenHashCode("Art")}},
      {"remove absent", true, "anna", "Admin", ResultCode::Ok, {VorlenHashCode("Art")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VorlenResult r = c.remove ? db_.RemoveUserFromGroup(c.user, c.group)
                              : db_.AssignUserToGroup(c.user, c.group);
    EXPECT_EQ(r.Code, c.want);
    EXPECT_EQ(db_.FindUserByName("anna")->GroupIds, c.ids_after);
  }
  EXPECT_EQ(db_.GetUsersFromGroup("Art").size(), 1u);
  EXPECT_TRUE(db_.GetUsersFromGroup("NoSuchGroup").empty());
  // Deleting the group leaves the id with its members.
  ASSERT_TRUE(db_.DeleteUserGroup("Art").IsOk());
  // The id now belongs to no group, so code that walks GroupIds must expect ids that cannot be
  // found.
  EXPECT_EQ(db_.FindUserByName("anna")->GroupIds, std::vector<int32_t>{VorlenHashCode("Art")});
}

TEST_F(UserDatabaseTest, LoginNamesAndDeletion) {
  ASSERT_TRUE(AddUser("bobby", "bobby").IsOk());
  // Login names are taken regardless of case, so "BOBBY" clashes with bobby. None of the three
  // refused calls changes anna.
  EXPECT_EQ(db_.UpdateUserLoginName("anna", "BOBBY").Code, ResultCode::UserAlreadyExists);
  EXPECT_EQ(db_.UpdateUserLoginName("anna", "x").Code, ResultCode::InvalidParameters);
  EXPECT_EQ(db_.UpdateUserLoginName("nobody", "newlogin").Code, ResultCode::InvalidUser);
  ASSERT_TRUE(db_.UpdateUserLoginName("anna", "Annie Smith").IsOk());
  // The index moves with the change: the new login name is found in any letter case and the old
  // one no longer.
  EXPECT_EQ(db_.FindUserByLoginName("annie smith")->Name, "anna");
  EXPECT_EQ(db_.FindUserByLoginName("ann.login"), nullptr);
  EXPECT_EQ(db_.FindUserByLoginName("   "), nullptr);

  EXPECT_TRUE(db_.UpdateUserCertSettings("ANNA", true, "AB").IsOk());
  EXPECT_TRUE(db_.FindUserByName("anna")->MustProvideValidCertificate);
  EXPECT_EQ(db_.UpdateUserCertSettings("nobody", true, "AB").Code, ResultCode::InvalidUser);

  // Deleting has to clear every index. The login name to remove is the current one, not the one
  // anna was created with.
  ASSERT_TRUE(db_.DeleteUser("Anna").IsOk());
  EXPECT_EQ(db_.FindUserByName("anna"), nullptr);
  EXPECT_EQ(db_.FindUserByLoginName("annie smith"), nullptr);
  EXPECT_EQ(db_.FindUserById(VorlenHashCode("anna")), nullptr);
  EXPECT_EQ(db_.Users.size(), 1u);
  EXPECT_EQ(db_.DeleteUser("anna").Code, ResultCode::InvalidUser);
}

// Has the members that EditUser reads, so the tests need no real request type. A value takes
// effect only if its Update flag is set.
struct FakeEditUserRequest {
  bool valid = true;
  bool Validate() const { return valid; }
  std::optional<std::string> UserName;
  bool UpdateLoginName = false;
  std::optional<std::string> LoginName;
  bool UpdateAuthMethod = false;
  std::optional<std::string> AuthMethod;
  bool UpdateCertificateSettings = false;
  bool UpdateRequireCertificate = false;
  bool UpdateCertificateThumbprint = false;
  bool RequireCertificate = false;
  std::optional<std::string> CertificateThumbprint;
};

TEST_F(UserDatabaseTest, EditUser) {
  ASSERT_TRUE(AddUser("bobby", "bobby").IsOk());
  // EditUser takes its request type from the argument, and a bare nullptr would not tell it one.
  EXPECT_EQ(db_.EditUser(static_cast<const FakeEditUserRequest*>(nullptr)).Code,
            ResultCode::InvalidParameters);
  FakeEditUserRequest invalid;
  invalid.valid = false;
  EXPECT_EQ(db_.EditUser(&invalid).Code, ResultCode::InvalidParameters);

  FakeEditUserRequest req;
  req.UserName = "nobody";
  EXPECT_EQ(db_.EditUser(&req).Code, ResultCode::InvalidUser);

  // A login name taken by another user stops the edit before anything changes.
  req.UserName = "anna";
  req.UpdateLoginName = true;
  req.LoginName = "Bobby";
  req.UpdateAuthMethod = true;
  req.AuthMethod = "Sso";
  // The clash is found before the new AuthMethod is stored, so a refused edit leaves nothing half
  // done.
  EXPECT_EQ(db_.EditUser(&req).Code, ResultCode::UserAlreadyExists);
  EXPECT_EQ(db_.FindUserByName("anna")->AuthMethod, "Password");

  // Only the letter case differs: the stored spelling stays.
  req.LoginName = "ANN.LOGIN";
  req.UpdateRequireCertificate = true;
  req.RequireCertificate = true;
  req.CertificateThumbprint = "AB";
  ASSERT_TRUE(db_.EditUser(&req).IsOk());
  const User* ann = db_.FindUserByName("anna");
  EXPECT_EQ(ann->LoginName, "ann.login");
  EXPECT_EQ(ann->AuthMethod, "Sso");
  EXPECT_TRUE(ann->MustProvideValidCertificate);
  EXPECT_FALSE(ann->CertificateThumbprint.has_value());  // thumbprint flag not set

  req.UpdateLoginName = false;
  req.UpdateAuthMethod = false;
  req.UpdateRequireCertificate = false;
  // This one flag covers both certificate members: the requirement is turned off and the
  // thumbprint, ignored by the edit before, is now stored.
  req.UpdateCertificateSettings = true;
  req.RequireCertificate = false;
  ASSERT_TRUE(db_.EditUser(&req).IsOk());
  // `ann` was looked up before this edit and shows its result, because EditUser changes the stored
  // user in place.
  EXPECT_FALSE(ann->MustProvideValidCertificate);
  EXPECT_EQ(ann->CertificateThumbprint, "AB");
}

TEST(UserDatabaseMigrationTest, Table) {
  // Puts the users straight into the list, past the checks of CreateUser, so that bad names and
  // duplicates can get in. Initialize is not called: the migration works from the lists alone.
  auto make =
      [](std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> users) {
        UserDatabase db;
        for (auto& [name, login] : users) {
          auto u = std::make_unique<User>();
          u->Name = name;
          u->LoginName = login;
          db.Users.push_back(std::move(u));
        }
        return db;
      };
  struct Case {
    const char* what;
    UserDatabase db;
    ResultCode want;
    std::string msg;
    bool changed;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"all fine", make({{"ann1", "ann1"}, {"bob1", "BOB 1"}}), ResultCode::Ok, "", false});
  // A login name of blanks and a missing one are both replaced by the user's name, which the
  // checks after the loop confirm.
  cases.push_back({"blank login filled", make({{"ann1", "  "}, {"bob1", std::nullopt}}),
                   ResultCode::Ok, "", true});
  // The login names differ, so only the user names can clash. The message names the later of the
  // two entries.
  cases.push_back({"names differ in case", make({{"ann1", "a1111"}, {"ANN1", "b2222"}}),
                   ResultCode::InvalidUser, "Duplicate user name 'ANN1'.", false});
  cases.push_back({"logins differ in case", make({{"ann1", "same"}, {"bob1", "SAME"}}),
                   ResultCode::InvalidUser, "Duplicate login name 'SAME'.", false});
  cases.push_back({"bad name", make({{"a b", "abcd"}}), ResultCode::InvalidUser,
                   "Invalid user name 'a b'.", false});
  cases.push_back({"bad login", make({{"ann1", "ab\tc"}}), ResultCode::InvalidUser,
                   "Invalid login name 'ab\tc' for user 'ann1'.", false});
  // The blank login name of ann1 is filled in before "x" is refused. A failed result can therefore
  // come with `changed` true and a database that is already altered.
  cases.push_back({"migrated before failing", make({{"ann1", ""}, {"x", ""}}),
                   ResultCode::InvalidUser, "Invalid user name 'x'.", true});
  UserDatabase with_null = make({{"ann1", "ann1"}});
  with_null.Users.push_back(nullptr);
  cases.push_back(
      {"null entry", std::move(with_null), ResultCode::InvalidUser, "User entry is null.", false});

  // Taken by reference, since the migration changes the database in place and two of them are
  // looked at after the loop.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as the opposite of what is expected, so a call that never sets it fails the row.
    bool changed = !c.changed;
    VorlenResult r = c.db.MigrateAndValidateLoginNames(&changed);
    EXPECT_EQ(r.Code, c.want);
    EXPECT_EQ(r.Msg.value_or(""), c.msg);
    EXPECT_EQ(changed, c.changed);
  }
  EXPECT_EQ(cases[1].db.Users[0]->LoginName, "ann1");
  EXPECT_EQ(cases[1].db.Users[1]->LoginName, "bob1");
}

TEST(UserDatabaseIndexTest, InitializeSkipsNullsAndLaterEntriesWin) {
  // Both users have id 4 and names that differ only in case, but different login names. The later
  // one takes the id and the name, while the first can still be found by its login name.
  // Initialize reports none of this; finding duplicates is left to MigrateAndValidateLoginNames.
  auto db = ReadJson<UserDatabase>(
      R"({"UserGroups":[null,{"Name":"G","Id":9}],"Users":[null,)"
      R"({"Name":"Kim1","LoginName":"k1","Id":4},{"Name":"KIM1","LoginName":"k2","Id":4}]})");
  db.Initialize();
  EXPECT_EQ(db.FindUserGroupById(9)->Name, "G");
  EXPECT_EQ(db.FindUserById(4)->LoginName, "k2");
  EXPECT_EQ(db.FindUserByName("kim1")->LoginName, "k2");
  EXPECT_EQ(db.FindUserByLoginName("K1")->LoginName, "k1");
  EXPECT_EQ(db.FindUserGroupByName("g"), nullptr);  // exact
}

}  // namespace
}  // namespace vscm
