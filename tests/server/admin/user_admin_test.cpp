// Administration of users and groups through the real client against a real server on loopback:
// the administrator right, each handler's main path and refusals, the stored user database and
// keys afterwards, the push to branches, and the connections closed by a deletion or a new
// password.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <typeinfo>

#include "foundation/files/file_persistence.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/user_admin_records.h"
#include "server/storage/keys_passphrase.h"
#include "tests/server/intake_test_util.h"

namespace vscm {
namespace {
using testing_util::StartedServer;
using testing_util::TempDir;

// Users, groups and repositories are looked up by a number made from their name: the rules in
// SetUp are keyed this way, a new group's Id equals it, and a user's key is found under it. It is
// the user name that counts, not the login name: the key of "dave", who signs in as "dave.d", is
// under Hash("dave").
int32_t Hash(std::string_view s) { return VorlenStringExtension::VorlenHashCode(s); }

// Each test gets its own directory, server and logged-in "root" client, so no test sees another's
// users or groups. Tests act through a client connection and then check three places: the answer
// code, the files on disk through Stored() or StoredText(), and whether connections and logins
// still work.
class UserAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "root" is a server administrator; "rita" administers only the repository "Proj"; "Staff"
    // may write there.
    testing_util::SeedServer(dir_.path(), {{"root", "root-secret", "Admin"},
                                           {"alice", "alice-secret", "Staff"},
                                           {"carol", "carol-secret", "Staff"},
                                           {"rita", "rita-secret", "RepoAdmins"}});
    // The repository's rules and description are written straight to disk through a local
    // ServerState, before the server is started on the same directory. No request is needed to set
    // them up, and a fatal assertion here keeps the test body from running.
    ServerState state;
    paths_ = ServerPaths::ForBase(*ServerPaths::BasePathFor(dir_.path().string(), "VORLEN"));
    ASSERT_TRUE(state.Open(paths_, "VORLEN").ok());
    RepositoryRules repo;
    repo.Name = "Proj";
    // Access is granted to groups, not users: "alice" and "carol" get Write through "Staff", and
    // "rita" gets Admin on this one repository through "RepoAdmins".
    repo.AccessPerGroup.insert_or_assign(Hash("Staff"), AccessLevel::Write);
    repo.AccessPerGroup.insert_or_assign(Hash("RepoAdmins"), AccessLevel::Admin);
    state.store().rules().Repositories.insert_or_assign(Hash("Proj"), repo);
    ASSERT_TRUE(state.store().SaveRules());
    ASSERT_TRUE(testing_util::SaveRepositoryDescription(paths_, "Proj"));
    server_ = std::make_unique<StartedServer>(testing_util::TestServerParams(dir_.path()));
    ASSERT_EQ(server_->Outcome, VorlenServerStatus::Running);
    root_ = Client("root");
  }
  VorlenServer& server() { return *server_->Server; }

  // Logs in; the client is returned either way so that a refusal can be looked at.
  std::unique_ptr<VorlenClient> Client(const std::string& user, std::string password = "") {
    // The default follows the seeded accounts, "alice" giving "alice-secret". An empty password
    // therefore can't be tried through this helper, and a user whose login name or password has
    // changed needs the password passed explicitly.
    if (password.empty()) password = user + "-secret";
    return testing_util::LogInClient(server(), user, password, &last_login_);
  }
  // Overwrites last_login_, so a test must check the outcome of an earlier Client() call before
  // calling this. The client made here is dropped on return, which leaves connections held by the
  // test alone.
  bool CanLogIn(const std::string& user, const std::string& password) {
    auto client = Client(user, password);
    return last_login_ == ResultCode::Ok && client->IsConnectionOpened();
  }
  // Sends a request the client has no operation for on its logged-in connection.
  static ResultCode Send(VorlenClient& client, const Record& request) {
    // No usable answer counts as Failed, so a lost connection can't pass for Ok or for one of the
    // specific refusals the tests expect.
    auto r = testing_util::Ask<VorlenResult>(*client.Connection(), request);
    return r ? r->Code : ResultCode::Failed;
  }
  static ResultCode CodeOf(const VorlenClient::AnyResult& r) {
    return r ? r->Code : ResultCode::Failed;
  }

  // The user database and key map as stored on disk now, read by a store of their own.
  std::unique_ptr<ServerStore> Stored() {
    // Every call reads the files again into a fresh store, so a change that exists only in the
    // running server's memory doesn't show here. Pointers found through the result are good only
    // while the store lives: a lookup inside one expression is fine, anything longer must keep the
    // returned store in a variable.
    auto store = std::make_unique<ServerStore>();
    store->SetPaths(paths_);
    auto passphrase = ResolveKeysPassphrase(paths_, false);
    EXPECT_TRUE(passphrase.ok());
    // The key derived from the passphrase is set before LoadUserKeys runs, because the key map is
    // loaded with it.
    store->SetKeysKey(Crypto::GenerateVorlenKey(*passphrase));
    EXPECT_TRUE(store->LoadUserDatabase());
    store->user_database().Initialize();  // the loader leaves the look-up indexes to its owner
    EXPECT_TRUE(store->LoadUserKeys());
    return store;
  }
  std::string StoredText(const std::string& path) {
    // Read as binary so that comparisons before and after see the exact bytes, without newline
    // translation. A file that can't be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool KeyIs(const std::optional<VorlenKey>& key, const std::string& password) {
    // Derives a key from the expected password and compares the bytes, so no plain password has to
    // be read back. A missing key is a mismatch, not an error.
    return key && key->DerivedBytes == Crypto::GenerateVorlenKey(password)->DerivedBytes;
  }
  // A branch knows a user once the pushed database reached it: its pending-operation query
  // refuses unknown users.
  static ResultCode BranchAnswerFor(VorlenClient& client) {
    auto r = client.RequestFileOps("Proj", "main", std::vector<uint64_t>());
    return r ? r->Code : ResultCode::Failed;
  }

  // Members are destroyed in reverse order: the root client goes first, then the server, and the
  // directory last. Moving dir_ below server_ would remove the files under a server that still
  // exists.
  TempDir dir_;
  ServerPaths paths_;
  std::unique_ptr<StartedServer> server_;
  std::unique_ptr<VorlenClient> root_;
  ResultCode last_login_ = ResultCode::Failed;
};

// One of each request, as a user without the server-level right would send it.
std::vector<std::unique_ptr<Record>> OneOfEach() {
  // The requests are aimed at what would do visible harm if one got through: most target "root",
  // one deletes the group "Staff". A new kind of request is covered by the rights test only once
  // it is added here.
  std::vector<std::unique_ptr<Record>> all;
  all.push_back(std::make_unique<CreateUserGroupRequest>("Builders"));
  all.push_back(std::make_unique<DeleteUserGroupRequest>("Staff"));
  all.push_back(std::make_unique<CreateUserRequest>("mallory", "mallory", "Password", "pw-1234",
                                                    false, std::nullopt, "Admin",
                                                    std::vector<std::string>{"Admin"}));
  all.push_back(std::make_unique<ChangeUserPasswordRequest>("root", "taken-over"));
  all.push_back(std::make_unique<ChangeUserCertSettingsRequest>("root", true, std::nullopt));
  all.push_back(std::make_unique<DeleteUserRequest>("root"));
  // When "alice" is the sender this is a user trying to put herself into "Admin"; when "rita"
  // sends it, it is an attempt to promote someone else.
  all.push_back(std::make_unique<AssignUserToGroupRequest>("alice", "Admin", false));
  all.push_back(std::make_unique<ChangeUserLoginNameRequest>("root", "root.x"));
  all.push_back(std::make_unique<EditUserRequest>("root", false, std::nullopt, true, "Sso", false,
                                                  std::nullopt, false, false, false, std::nullopt));
  return all;
}

TEST_F(UserAdminTest, OnlyServerAdministratorsChangeUsersAndGroups) {
  // Both snapshots are taken before "alice" and "rita" log in, so the comparison at the end also
  // requires that logging in and being refused write nothing to these files.
  const std::string users_before = StoredText(paths_.UserDatabase);
  const std::string keys_before = StoredText(paths_.Keys);
  // "rita" holds Admin in a repository's rules only: that is no server-level right.
  for (const std::string user : {"alice", "rita"}) {
    auto client = Client(user);
    ASSERT_EQ(last_login_, ResultCode::Ok);
    for (const auto& request : OneOfEach()) {
      EXPECT_EQ(Send(*client, *request), ResultCode::AdminError)
          << user << " " << typeid(*request).name();
    }
    // A refusal costs the sender nothing but the answer: the same connection carried all the
    // requests and is still open.
    EXPECT_TRUE(client->IsConnectionOpened());
  }
  EXPECT_EQ(StoredText(paths_.UserDatabase), users_before);
  EXPECT_EQ(StoredText(paths_.Keys), keys_before);
  // The list tried to change root's password, login name and sign-in method and to delete the
  // account; one login with the seeded password shows that none of it took effect.
  EXPECT_TRUE(CanLogIn("root", "root-secret"));
}

TEST_F(UserAdminTest, GroupsAreCreatedAndDeletedExceptProtectedOnes) {
  EXPECT_EQ(CodeOf(root_->CreateUserGroup("Builders")), ResultCode::Ok);
  ASSERT_NE(Stored()->user_database().FindUserGroupByName("Builders"), nullptr);
  EXPECT_EQ(Stored()->user_database().FindUserGroupByName("Builders")->Id, Hash("Builders"));

  struct Case {
    std::string Name;
    bool Delete;
    ResultCode Expected;
  };
  // The first two rows depend on "Builders" having been created above. A group named "alice" would
  // get the id Hash("alice"), the very number under which that user's key is stored.
  const Case cases[] = {
      {"Builders", false, ResultCode::UserGroupAlreadyExists},
      {"BUILDERS", false, ResultCode::UserGroupAlreadyExists},  // names differ in case only
      {"alice", false, ResultCode::InvalidUserGroup},           // a user's name
      {".", false, ResultCode::FailedParameterValidation},
      {"..", false, ResultCode::FailedParameterValidation},
      {"Admin", true, ResultCode::UserGroupCannotBeDeleted},
      {"FileServers", true, ResultCode::UserGroupCannotBeDeleted},
      {"Nobody", true, ResultCode::InvalidUserGroup},
      {"..", true, ResultCode::FailedParameterValidation},
  };
  const std::string users_before = StoredText(paths_.UserDatabase);
  for (const Case& c : cases) {
    // Create and delete share one table because both answer with a plain result code. The requests
    // are sent directly, so the code compared is the server's own answer.
    const ResultCode got = c.Delete ? Send(*root_, DeleteUserGroupRequest(c.Name))
                                    : Send(*root_, CreateUserGroupRequest(c.Name));
    EXPECT_EQ(got, c.Expected) << c.Name << (c.Delete ? " (delete)" : " (create)");
  }
  EXPECT_EQ(StoredText(paths_.UserDatabase), users_before);

  EXPECT_EQ(Send(*root_, DeleteUserGroupRequest("Builders")), ResultCode::Ok);
  // One store is kept for the three lookups, so they all describe the same state on disk: the
  // deleted group is gone and the two protected ones remain.
  auto stored = Stored();
  EXPECT_EQ(stored->user_database().FindUserGroupByName("Builders"), nullptr);
  EXPECT_NE(stored->user_database().FindUserGroupByName("Admin"), nullptr);
  EXPECT_NE(stored->user_database().FindUserGroupByName("FileServers"), nullptr);
}

TEST_F(UserAdminTest, CreatedUsersAreStoredKeyedPushedAndRefusedWhenTaken) {
  ASSERT_EQ(CodeOf(root_->CreateUser("dave", "dave.d", "Password", "dave-secret", false,
                                     std::nullopt, "Staff", std::vector<std::string>{"Staff"})),
            ResultCode::Ok);
  ASSERT_EQ(CodeOf(root_->CreateUser("erin", "erin", "Sso", std::nullopt, false, std::nullopt,
                                     "Staff", std::vector<std::string>{"Staff"})),
            ResultCode::Ok);
  {
    // The pointer below points into this store's database, so the store has to outlive it. The
    // block ends both, which also frees the name "dave" for the client that follows.
    auto stored = Stored();
    const User* dave = stored->user_database().FindUserByName("dave");
    ASSERT_NE(dave, nullptr);
    EXPECT_EQ(dave->LoginName, "dave.d");
    EXPECT_EQ(dave->GroupIds, std::vector<int32_t>{Hash("Staff")});
    EXPECT_TRUE(KeyIs(stored->GetUserKey(Hash("dave")), "dave-secret"));
    ASSERT_NE(stored->user_database().FindUserByName("erin"), nullptr);
    EXPECT_EQ(stored->user_database().FindUserByName("erin")->AuthMethod, "Sso");
    EXPECT_FALSE(stored->GetUserKey(Hash("erin")).has_value());  // single sign-on: no key
  }
  // The new user signs in with its login name, and the branch knows it.
  auto dave = Client("dave.d", "dave-secret");
  ASSERT_EQ(last_login_, ResultCode::Ok);
  EXPECT_EQ(BranchAnswerFor(*dave), ResultCode::Ok);

  struct Case {
    std::string Name, Login, Method, Password, Group;
    ResultCode Expected;
  };
  // The rows rely on "dave" with the login "dave.d" from above. "frank" can appear in several rows
  // because each attempt is refused and the name stays free: first for a login already taken, then
  // for an unknown group, then for an empty password, which is not the same as the absent one
  // "erin" was created with.
  const Case cases[] = {
      {"dave", "dave2", "Password", "pw-1234", "Staff", ResultCode::UserAlreadyExists},
      {"DAVE", "dave3", "Password", "pw-1234", "Staff", ResultCode::UserAlreadyExists},
      {"frank", "dave.d", "Password", "pw-1234", "Staff", ResultCode::UserAlreadyExists},
      {"Staff", "staff", "Password", "pw-1234", "Staff", ResultCode::InvalidUser},
      {"frank", "frank", "Password", "pw-1234", "Nobody", ResultCode::InvalidUserGroup},
      {"frank", "frank", "Password", "", "Staff", ResultCode::FailedParameterValidation},
      {".", "dot1", "Password", "pw-1234", "Staff", ResultCode::FailedParameterValidation},
      {"..", "dot2", "Password", "pw-1234", "Staff", ResultCode::FailedParameterValidation},
  };
  const std::string users_before = StoredText(paths_.UserDatabase);
  const std::string keys_before = StoredText(paths_.Keys);
  for (const Case& c : cases) {
    // The row's group fills both group arguments, so "Nobody" is unknown in either place and
    // "Staff" is valid in both.
    CreateUserRequest request(c.Name, c.Login, c.Method, c.Password, false, std::nullopt, c.Group,
                              std::vector<std::string>{c.Group});
    EXPECT_EQ(Send(*root_, request), c.Expected) << c.Name << "/" << c.Login;
  }
  EXPECT_EQ(StoredText(paths_.UserDatabase), users_before);
  EXPECT_EQ(StoredText(paths_.Keys), keys_before);
}

TEST_F(UserAdminTest, PasswordChangeClosesConnectionsAndReplacesTheKey) {
  // Logged in with the old password before the change, so that there is an open connection whose
  // closing can be observed.
  auto alice = Client("alice");
  ASSERT_EQ(last_login_, ResultCode::Ok);
  // Found ignoring case.
  EXPECT_EQ(Send(*root_, ChangeUserPasswordRequest("ALICE", "alice-new")), ResultCode::Ok);
  EXPECT_TRUE(testing_util::WaitClosed(*alice->Connection()));
  // The pair matters: the old password must stop working as well as the new one start. The key is
  // then found under Hash("alice") even though the request said "ALICE".
  EXPECT_FALSE(CanLogIn("alice", "alice-secret"));
  EXPECT_TRUE(CanLogIn("alice", "alice-new"));
  EXPECT_TRUE(KeyIs(Stored()->GetUserKey(Hash("alice")), "alice-new"));

  // A well-formed name that nobody has gives InvalidUser, while ".." is rejected as a name before
  // it is a question of who exists.
  EXPECT_EQ(Send(*root_, ChangeUserPasswordRequest("nobody", "pw-1234")), ResultCode::InvalidUser);
  EXPECT_EQ(Send(*root_, ChangeUserPasswordRequest("..", "pw-1234")),
            ResultCode::FailedParameterValidation);
  // Refused changes must leave root's connection open; the next step also needs it to send the
  // request.
  EXPECT_TRUE(root_->IsConnectionOpened());

  // An administrator changing its own password still gets the answer; then its connection ends.
  EXPECT_EQ(Send(*root_, ChangeUserPasswordRequest("root", "root-new")), ResultCode::Ok);
  EXPECT_TRUE(testing_util::WaitClosed(*root_->Connection()));
  // root_ is closed by now, so this logs in on a new connection. Steps that need root_ have to
  // come before its password change.
  EXPECT_TRUE(CanLogIn("root", "root-new"));
}

TEST_F(UserAdminTest, LoginNameAndCertificateSettingsAreStored) {
  EXPECT_EQ(Send(*root_, ChangeUserLoginNameRequest("alice", "alice.w")), ResultCode::Ok);
  // Taken only because the line above just gave "alice.w" to "alice". The stored check further
  // down confirms that "carol" kept her own login name.
  EXPECT_EQ(Send(*root_, ChangeUserLoginNameRequest("carol", "alice.w")),
            ResultCode::UserAlreadyExists);
  EXPECT_EQ(Send(*root_, ChangeUserLoginNameRequest("nobody", "nobody.x")),
            ResultCode::InvalidUser);
  // Doubles as a marker: the test later searches the pushed text for this string to tell whether
  // the certificate settings have reached it.
  const std::string thumbprint(64, 'A');
  EXPECT_EQ(Send(*root_, ChangeUserCertSettingsRequest("carol", true, thumbprint)), ResultCode::Ok);
  EXPECT_EQ(Send(*root_, ChangeUserCertSettingsRequest("nobody", true, std::nullopt)),
            ResultCode::InvalidUser);
  auto stored = Stored();
  EXPECT_EQ(stored->user_database().FindUserByName("alice")->LoginName, "alice.w");
  EXPECT_EQ(stored->user_database().FindUserByName("carol")->LoginName, "carol");
  EXPECT_TRUE(stored->user_database().FindUserByName("carol")->MustProvideValidCertificate);
  EXPECT_EQ(stored->user_database().FindUserByName("carol")->CertificateThumbprint, thumbprint);
  // The new login name works with the old password, since the key belongs to the user name and is
  // not touched by a login change.
  EXPECT_TRUE(CanLogIn("alice.w", "alice-secret"));
  // Certificate settings are not pushed: the text branches and clients get keeps the earlier
  // settings until the next change that is.
  EXPECT_EQ(server().store().UserDatabaseText()->find(thumbprint), std::string::npos);
  // Creating an unrelated group is enough to rebuild the text from the current database, and that
  // carries the thumbprint along.
  EXPECT_EQ(CodeOf(root_->CreateUserGroup("Builders")), ResultCode::Ok);
  EXPECT_NE(server().store().UserDatabaseText()->find(thumbprint), std::string::npos);
}

TEST_F(UserAdminTest, EditMovesBetweenSignInMethodsWithTheKeys) {
  auto alice = Client("alice");
  ASSERT_EQ(last_login_, ResultCode::Ok);
  // Builds an edit that touches only the sign-in method and, if one is given, the password. The
  // flag before the password comes from has_value(), so to("Sso", std::nullopt) leaves the
  // password part switched off.
  auto to = [](const std::string& method, std::optional<std::string> password) {
    return EditUserRequest("alice", false, std::nullopt, true, method, password.has_value(),
                           password, false, false, false, std::nullopt);
  };
  // A password needs the method "Password".
  EXPECT_EQ(Send(*root_, to("Sso", "pw-1234")), ResultCode::InvalidParameters);
  EXPECT_EQ(Send(*root_, to("Sso", std::nullopt)), ResultCode::Ok);
  // Changing the sign-in method ends the user's open connections, as a new password does. The
  // earlier refused edit must not have changed anything, or this step would start from the wrong
  // method.
  EXPECT_TRUE(testing_util::WaitClosed(*alice->Connection()));
  {
    auto stored = Stored();
    EXPECT_EQ(stored->user_database().FindUserByName("alice")->AuthMethod, "Sso");
    EXPECT_FALSE(stored->GetUserKey(Hash("alice")).has_value());
  }
  EXPECT_FALSE(CanLogIn("alice", "alice-secret"));
  // Leaving single sign-on needs a password.
  EXPECT_EQ(Send(*root_, to("Password", std::nullopt)), ResultCode::InvalidParameters);
  // Brings back a key made from the new password; the one from "alice-secret" was removed with the
  // move to "Sso".
  EXPECT_EQ(Send(*root_, to("Password", "alice-back")), ResultCode::Ok);
  EXPECT_TRUE(KeyIs(Stored()->GetUserKey(Hash("alice")), "alice-back"));
  EXPECT_TRUE(CanLogIn("alice", "alice-back"));

  // Only the login name is switched on here. "alice" is still the login of another user, so the
  // edit is refused, and the last edit shows that "carol" can take a free one.
  EditUserRequest login("carol", true, "alice", false, std::nullopt, false, std::nullopt, false,
                        false, false, std::nullopt);
  EXPECT_EQ(Send(*root_, login), ResultCode::UserAlreadyExists);
  EXPECT_EQ(CodeOf(root_->EditUser("nobody", true, "nobody.x", false, std::nullopt, false,
                                   std::nullopt, false, false, false, std::nullopt)),
            ResultCode::InvalidUser);
  EXPECT_EQ(CodeOf(root_->EditUser("carol", true, "carol.c", false, std::nullopt, false,
                                   std::nullopt, false, false, false, std::nullopt)),
            ResultCode::Ok);
  EXPECT_EQ(Stored()->user_database().FindUserByName("carol")->LoginName, "carol.c");
}

TEST_F(UserAdminTest, DeletedUserLosesConnectionAndKey) {
  auto carol = Client("carol");
  ASSERT_EQ(last_login_, ResultCode::Ok);
  // Shows that the connection works and the branch knows "carol" beforehand, so the closing that
  // follows can be put down to the deletion.
  ASSERT_EQ(BranchAnswerFor(*carol), ResultCode::Ok);
  EXPECT_EQ(CodeOf(root_->DeleteUser("carol")), ResultCode::Ok);
  EXPECT_TRUE(testing_util::WaitClosed(*carol->Connection()));
  {
    auto stored = Stored();
    EXPECT_EQ(stored->user_database().FindUserByName("carol"), nullptr);
    EXPECT_FALSE(stored->GetUserKey(Hash("carol")).has_value());
    // Guards against a deletion that clears more of the key map than the one user's entry.
    EXPECT_TRUE(stored->GetUserKey(Hash("alice")).has_value());
  }
  EXPECT_FALSE(CanLogIn("carol", "carol-secret"));
  EXPECT_EQ(CodeOf(root_->DeleteUser("carol")), ResultCode::InvalidUser);
  EXPECT_EQ(CodeOf(root_->DeleteUser("..")), ResultCode::FailedParameterValidation);
  EXPECT_TRUE(root_->IsConnectionOpened());
}

TEST_F(UserAdminTest, MembershipGrantsTheRightAndFileServersIsRefused) {
  // This one connection is used to the end of the test. Its answers go from AdminError to Ok and
  // back to AdminError without a new login, so the right must follow the current membership, not
  // the one held at login.
  auto alice = Client("alice");
  ASSERT_EQ(last_login_, ResultCode::Ok);
  EXPECT_EQ(CodeOf(alice->CreateUserGroup("Builders")), ResultCode::AdminError);
  EXPECT_EQ(CodeOf(root_->AssignUserToGroup("alice", "Admin", false)), ResultCode::Ok);
  // The comparison is sensitive to order: the new group is appended after "Staff".
  EXPECT_EQ(Stored()->user_database().FindUserByName("alice")->GroupIds,
            (std::vector<int32_t>{Hash("Staff"), Hash("Admin")}));
  EXPECT_EQ(CodeOf(alice->CreateUserGroup("Builders")), ResultCode::Ok);

  struct Case {
    std::string User, Group;
    bool Remove;
    ResultCode Expected;
  };
  // "FileServers" is refused for adding and for removing, although the group exists; "Nobody" gets
  // the same code because there is no such group.
  const Case cases[] = {
      {"alice", "FileServers", false, ResultCode::InvalidUserGroup},
      {"alice", "FileServers", true, ResultCode::InvalidUserGroup},
      {"nobody", "Staff", false, ResultCode::InvalidUser},
      {"alice", "Nobody", false, ResultCode::InvalidUserGroup},
      {"alice", "..", false, ResultCode::FailedParameterValidation},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(root_->AssignUserToGroup(c.User, c.Group, c.Remove)), c.Expected)
        << c.User << " " << c.Group;
  }
  EXPECT_EQ(CodeOf(root_->AssignUserToGroup("alice", "Admin", true)), ResultCode::Ok);
  EXPECT_EQ(Stored()->user_database().FindUserByName("alice")->GroupIds,
            std::vector<int32_t>{Hash("Staff")});
  // Uses a name not yet taken, because "Builders" exists by now and the refusal should be about
  // the missing right alone.
  EXPECT_EQ(CodeOf(alice->CreateUserGroup("Testers")), ResultCode::AdminError);
}

// Temporary users are made by the server's own code only (the intake clears the flag of a
// client's request), so this runs through internal requests on the server's queue.
TEST_F(UserAdminTest, TemporaryUserIsNeverStoredAndRefusesPasswordChange) {
  // Puts a request on the server's queue without a client connection and waits up to 20 seconds
  // for it. The context is shared because both the queue and this function hold it. A request
  // without a result counts as Failed.
  auto internal = [&](std::unique_ptr<VorlenRequest> request) {
    auto context = std::make_shared<RequestContext>("Admin", std::move(request));
    context->IsInternal = true;
    server().AddRequest(context);
    EXPECT_TRUE(context->WaitCompleted(std::chrono::seconds(20)));
    return context->Result() ? context->Result()->Code : ResultCode::Failed;
  };
  const std::string users_before = StoredText(paths_.UserDatabase);
  auto temp =
      std::make_unique<CreateUserRequest>("temp.user", "temp.user", "Password", "pw-1234", false,
                                          std::nullopt, "Staff", std::vector<std::string>{"Staff"});
  temp->TempUser = true;
  EXPECT_EQ(internal(std::move(temp)), ResultCode::Ok);
  // The answer is InvalidUser although the account exists at this moment: the deletion below
  // succeeds, which it would not for an unknown user.
  EXPECT_EQ(internal(std::make_unique<ChangeUserPasswordRequest>("temp.user", "pw-5678")),
            ResultCode::InvalidUser);
  // Compared while the temporary user still exists in the server; after the deletion an unchanged
  // file would prove much less.
  EXPECT_EQ(StoredText(paths_.UserDatabase), users_before);
  EXPECT_EQ(internal(std::make_unique<DeleteUserRequest>("temp.user")), ResultCode::Ok);
  EXPECT_EQ(Stored()->user_database().FindUserByName("temp.user"), nullptr);
}

}  // namespace
}  // namespace vscm
