// The signed-in user's access levels worked out from a fixture user database and rules, the
// correction of the stored user name, answers that do not read, the login that refuses an
// incompatible server before it refreshes anything, and the levels a real login to a real
// server gives the folders and files of the index.
#include "workspace/access/workspace_access.h"

#include <gtest/gtest.h>

#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/application_data_path.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "foundation/values/version.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "tests/workspace/sync/sync_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"

namespace vscm::testing {
namespace {

using testing_util::TempDir;

// The fixture server: repository "Game" with branch "feature". Artists read the repository and
// write the branch; Leads write the repository and only read the branch; Guests appear in no
// rule. rooty is an administrator, though no rule names the Admin group.
struct FixtureServer {
  UserDatabase users = UserDatabase::CreateNew();
  ServerRules rules;

  FixtureServer() {
    for (const char* group : {"Artists", "Leads", "Guests"}) {
      EXPECT_TRUE(users.CreateUserGroup(group).IsOk());
    }
    struct U {
      const char *name, *login, *group;
    };
    for (const U& u : {U{"rooty", "rooty", "Admin"}, U{"Annie", "ann@studio", "Artists"},
                       U{"benny", "benny", "Leads"}, U{"catty", "catty", "Guests"}}) {
      EXPECT_TRUE(
          users.CreateUser(u.name, u.login, "Password", u.group, {u.group}, false, {}, false)
              .IsOk());
    }
    users.Initialize();
    RepositoryRules game;
    game.Name = "Game";
    game.AccessPerGroup.insert_or_assign(Group("Artists"), AccessLevel::Read);
    game.AccessPerGroup.insert_or_assign(Group("Leads"), AccessLevel::Write);
    BranchRules feature;
    feature.Name = "feature";
    feature.AccessPerGroup.insert_or_assign(Group("Artists"), AccessLevel::Write);
    feature.AccessPerGroup.insert_or_assign(Group("Leads"), AccessLevel::Read);
    game.Branches.insert_or_assign(
        VorlenStringExtension::VorlenHashCode(std::string_view("feature")), feature);
    rules.Repositories.insert_or_assign(
        VorlenStringExtension::VorlenHashCode(std::string_view("Game")), game);
    // Server-level rules play no part in a link's levels.
    rules.AccessPerGroup.insert_or_assign(Group("Guests"), AccessLevel::Write);
  }
  int32_t Group(const char* name) const { return users.FindUserGroupByName(name)->Id; }
  WorkspaceAccess::Answer Answer() const {
    return {*Utils::SerializeJson(users), *Utils::SerializeJson(rules)};
  }
};

std::vector<RepositoryMap::Entry> Links() {
  return {{"/", "Game", "main"}, {"/feature", "Game", "feature"}, {"/tools", "Tools", "main"}};
}

TEST(WorkspaceAccessTest, LevelsPerLinkFromTheFixtureDatabase) {
  const FixtureServer server;
  struct Case {
    const char* login;
    AccessLevels main, feature, tools;
  };
  using L = AccessLevel;
  const Case cases[] = {
      {"rooty", {L::Admin, L::Admin}, {L::Admin, L::Admin}, {L::Admin, L::Admin}},
      // Branch Write over repository Read; the branch without rules keeps the repository's.
      {"ann@studio", {L::Read, L::Read}, {L::Read, L::Write}, {}},
      // The branch never goes below the repository.
      {"benny", {L::Write, L::Write}, {L::Write, L::Write}, {}},
      {"catty", {}, {}, {}},
      // Nobody found: no access anywhere.
      {"stranger", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    WorkspaceAccess access;
    access.Apply(server.Answer(), c.login, "", Links());
    const auto links = access.Links();
    ASSERT_EQ(links.size(), 3u);
    const AccessLevels* want[] = {&c.main, &c.feature, &c.tools};
    for (size_t i = 0; i < links.size(); ++i) {
      SCOPED_TRACE(links[i].WorkspacePath);
      EXPECT_EQ(links[i].Levels.Repository, want[i]->Repository);
      EXPECT_EQ(links[i].Levels.Branch, want[i]->Branch);
    }
    EXPECT_EQ(access.SignedInUser().has_value(), std::string(c.login) != "stranger");
  }
  WorkspaceAccess access;
  access.Apply(server.Answer(), "ann@studio", "", Links());
  const auto feature = access.FindLink("/feature");
  ASSERT_TRUE(feature.has_value());
  EXPECT_TRUE(feature->HasRepositoryRules && feature->HasBranchRules);
  EXPECT_FALSE(feature->HasMainBranchRules);
  EXPECT_FALSE(access.FindLink("/tools")->HasRepositoryRules);
}

TEST(WorkspaceAccessTest, TheStoredUserNameIsCorrectedUnlessOnlyItsCaseDiffers) {
  const FixtureServer server;
  struct Case {
    const char* login;
    const char* stored;
    std::optional<std::string> corrected;
  };
  const Case cases[] = {
      {"ann@studio", "ann.old", "Annie"},  // found by login name
      {"ann@studio", "ANNIE", std::nullopt},
      {"", "benny", std::nullopt},        // no login name: found by the stored name
      {"nobody", "BENNY", std::nullopt},  // login name unknown: the stored name finds ben
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login) + "/" + c.stored);
    WorkspaceAccess access;
    EXPECT_EQ(access.Apply(server.Answer(), c.login, c.stored, Links()), c.corrected);
    EXPECT_TRUE(access.SignedInUser().has_value());
  }
}

TEST(WorkspaceAccessTest, TextThatDoesNotReadLeavesItsPartAsItWas) {
  const FixtureServer server;
  WorkspaceAccess access;
  access.Apply(server.Answer(), "ann@studio", "", Links());
  const auto rules = access.Rules();

  // Damaged rules: the user is taken anew, the rules and levels stay.
  WorkspaceAccess::Answer answer = server.Answer();
  answer.jsonServerRules = "{not json";
  access.Apply(answer, "benny", "", Links());
  EXPECT_EQ(access.SignedInUser()->Name, "benny");
  EXPECT_EQ(access.Rules(), rules);
  EXPECT_EQ(access.PreviousRules(), rules);
  EXPECT_EQ(access.FindLink("/feature")->Levels.Branch, AccessLevel::Write);  // still Annie's

  // A damaged database: the signed-in user stays, the new rules apply to it.
  answer = server.Answer();
  answer.jsonUserDatabase = "[";
  access.Apply(answer, "rooty", "", Links());
  EXPECT_EQ(access.SignedInUser()->Name, "benny");
  EXPECT_NE(access.Rules(), rules);
  EXPECT_EQ(access.FindLink("/feature")->Levels.Branch, AccessLevel::Write);
  EXPECT_EQ(access.FindLink("/feature")->Levels.Repository, AccessLevel::Write);
}

// A workspace whose login succeeds without a server and whose server answers come from the
// test: its version, and the user database with the rules.
class AccessWorkspace : public ScriptedWorkspace {
 public:
  ~AccessWorkspace() override { Shutdown(); }
  std::optional<Version> server_version;
  std::optional<WorkspaceAccess::Answer> database;
  std::atomic<int> info_fetches{0};
  std::atomic<int> database_fetches{0};
  std::atomic<int> file_server_database_fetches{0};

 protected:
  VorlenResult CreateVorlenClientAndLogIn() override {
    return CompleteLogin(VorlenResult(ResultCode::Ok));
  }
  std::shared_ptr<GetServerInfoResult> FetchServerInfo() override {
    ++info_fetches;
    auto info = std::make_shared<GetServerInfoResult>(ResultCode::Ok);
    info->Version = server_version;
    return info;
  }
  bool UpdateFileServerDatabase() override {
    ++file_server_database_fetches;
    return false;
  }
  std::shared_ptr<GetUserDatabaseResult> FetchUserDatabase() override {
    ++database_fetches;
    if (!database) return std::make_shared<GetUserDatabaseResult>(ResultCode::Failed);
    auto answer = std::make_shared<GetUserDatabaseResult>(ResultCode::Ok);
    answer->jsonUserDatabase = database->jsonUserDatabase;
    answer->jsonServerRules = database->jsonServerRules;
    return answer;
  }
};

class WorkspaceLoginAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Text::SetCurrentUICulture("en-US");
    std::string error;
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((dir_ / "data").string(), &error));
    params_.ReconcileOnFirstConnection = false;
    params_.LoginName = "ann@studio";
  }
  void TearDown() override { Text::SetCurrentUICulture(std::nullopt); }
  void Start(Workspace& ws) {
    WorkspaceDesc desc = FixtureDescription(dir_ / "root/");
    desc.RepositoryMap = RepositoryMap("alice-desk");
    desc.RepositoryMap->Entries = Links();
    ASSERT_TRUE(ws.Initialize(desc, params_).ok());
    ASSERT_TRUE(WaitFor([&] {
      return ws.Initialized() && (ws.ConnectionState() == 2 || ws.LastLoginResult() != nullptr);
    }));
  }

  TempDir dir_;
  Workspace::InitializationParams params_;
};

TEST_F(WorkspaceLoginAccessTest, AnIncompatibleServerIsRefusedBeforeAnyRefresh) {
  const Version ours;
  struct Case {
    const char* what;
    std::optional<Version> server;
  };
  const Case cases[] = {
      {"another major version", Version(ours.ReleaseName, ours.Major + 1, 0, 0)},
      {"another release channel", Version(std::string("Gold"), ours.Major, ours.Minor, 0)},
      {"no version given", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccessWorkspace ws;
    ws.server_version = c.server;
    ws.database = FixtureServer().Answer();
    Start(ws);
    ASSERT_NE(ws.LastLoginResult(), nullptr);
    EXPECT_EQ(ws.LastLoginResult()->Code, ResultCode::IncompatibleVersion);
    EXPECT_EQ(ws.ConnectionState(), 0);
    EXPECT_EQ(ws.info_fetches.load(), 1);
    EXPECT_EQ(ws.database_fetches.load(), 0);
    EXPECT_EQ(ws.file_server_database_fetches.load(), 0);
    EXPECT_FALSE(ws.Access().SignedInUser().has_value());
  }
}

TEST_F(WorkspaceLoginAccessTest, ACompatibleLoginFetchesTheDatabaseAndCorrectsTheUserName) {
  for (const bool refresh : {true, false}) {
    SCOPED_TRACE(refresh ? "refresh on login" : "no refresh");
    params_.RefreshUserDatabaseOnLogin = refresh;
    AccessWorkspace ws;
    ws.server_version = Version();
    ws.database = FixtureServer().Answer();
    Start(ws);
    EXPECT_EQ(ws.ConnectionState(), 2);
    EXPECT_EQ(ws.database_fetches.load(), refresh ? 1 : 0);
    EXPECT_EQ(ws.file_server_database_fetches.load(), 1);
    EXPECT_EQ(ws.Description().Username, refresh ? "Annie" : kFixtureUser);
    EXPECT_EQ(ws.Access().SignedInUserGroups().has_value(), refresh);
    // Changelists made from now on carry the corrected name.
    EXPECT_EQ(ws.CreateWorkspaceCL(77, "later").User, ws.Description().Username);
    const auto feature = ws.Access().FindLink("/feature");
    ASSERT_EQ(feature.has_value(), refresh);
    if (refresh) EXPECT_EQ(feature->Levels.Branch, AccessLevel::Write);
  }
}

// Alice writes "Proj" through her group "Users" on the real server: after her workspace signed
// in, the link, the root and every folder and file the sync brought carry Write, which is what
// lets the sync pull them at all.
class WorkspaceAccessServerTest : public testing_util::SyncSuite {};

TEST_F(WorkspaceAccessServerTest, ARealLoginGivesTheIndexTheUsersLevels) {
  testing_util::HostedSyncServer server(dir_.path());
  ASSERT_TRUE(server.Start());
  auto driver = server.Driver(dir_ / "src");
  ASSERT_NE(driver, nullptr);
  const std::vector<std::string> paths = {"/top.txt", "/art/deep/model.bin"};
  for (const std::string& path : paths)
    testing_util::WriteFile(dir_ / "src" / path.substr(1), path);
  const auto outcome = driver->AddAndSubmit(paths, "first");
  ASSERT_EQ(outcome.Actual, ResultCode::Ok);

  Workspace ws;
  const std::filesystem::path root = dir_ / "ws";
  ASSERT_TRUE(
      ws.Initialize(testing_util::SyncWorkspaceDescription("access", root, server.PrimaryPort()),
                    testing_util::SyncWorkspaceParams(server.Endpoint(), server.Thumbprint()))
          .ok());
  ASSERT_TRUE(testing_util::WaitUntilConnected(ws));
  auto refreshed = testing_util::RunRequest(ws, std::make_shared<RequestRefreshWorkspace>());
  ASSERT_NE(refreshed, nullptr);
  ASSERT_EQ(refreshed->Code, ResultCode::Ok);
  auto synced = testing_util::RunRequest(ws, testing_util::SyncAll(outcome.ChangeListId));
  ASSERT_NE(synced, nullptr);
  ASSERT_EQ(synced->Code, ResultCode::Ok) << synced->ToString();
  const auto write = static_cast<int32_t>(AccessLevel::Write);
  EXPECT_EQ(ws.Index().RootDirectory()->AccessLevel(), write);
  for (const char* folder : {"/art", "/art/deep"}) {
    const WorkspaceDirectory* d =
        ws.Index().GetWorkspaceDirectoryByWUID(Utils::GenerateUID(folder));
    ASSERT_NE(d, nullptr) << folder;
    EXPECT_EQ(d->AccessLevel(), write) << folder;
  }
  for (const std::string& path : paths) {
    const WorkspaceFile* f = ws.Index().GetWorkspaceFileByWUID(Utils::GenerateUID(path));
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(f->AccessLevel(), write) << path;
    EXPECT_EQ(testing_util::ReadFile(root / path.substr(1)), path);
  }
  ws.Shutdown();
}

}  // namespace
}  // namespace vscm::testing
