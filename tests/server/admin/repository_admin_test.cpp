// Administration of repositories and access rules through the real client against a real server
// on loopback: the administrator right, repository creation and deletion, branch deletion with
// its files, the group levels and revision limits of the rule tree, and the stored files
// afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <typeinfo>

#include "foundation/files/file_persistence.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/repository_map.h"
#include "protocol/records/access_admin_records.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/repository_records.h"
#include "tests/server/intake_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using testing_util::StartedServer;
using testing_util::TempDir;

// Seeds a server folder with users, access rules, a repository of two branches and three maps,
// starts a real server on it, and sends administration requests as users of different rights. Each
// test then compares the answers with files read back from disk, the folders themselves, and what
// the server tells clients. Seeding has to be saved before the server starts, as the server works
// from the stored files. The rule tables are keyed by the hash of a group or repository name, not
// by the name, which is why both seeding and checks go through Hash.
int32_t Hash(std::string_view s) { return VorlenStringExtension::VorlenHashCode(s); }

BranchDesc Branch(const std::string& repository, const std::string& name,
                  const std::string& parent) {
  BranchDesc b;
  b.Name = name;
  b.RepositoryName = repository;
  b.ParentBranchName = parent;
  return b;
}

// Builds seeded entries as well as the expected ones that stored maps are compared with, so the
// fields not set here must hold their defaults in the stored map too.
RepositoryMap::Entry Entry(std::string path, std::string repository, std::string branch) {
  RepositoryMap::Entry e;
  e.WorkspacePath = std::move(path);
  e.Repository = std::move(repository);
  e.Branch = std::move(branch);
  return e;
}

class RepositoryAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "root" is a server administrator; "rita" administers only the repository "Proj"; "bob"
    // reads nothing until a rule says so; "otto" is in a group with Write at server level only.
    testing_util::SeedServer(dir_.path(), {{"root", "root-secret", "Admin"},
                                           {"rita", "rita-secret", "RepoAdmins"},
                                           {"bob.b", "bob-secret", "Readers"},
                                           {"otto", "otto-secret", "Operators"}});
    ServerState state;
    paths_ = ServerPaths::ForBase(*ServerPaths::BasePathFor(dir_.path().string(), "VORLEN"));
    ASSERT_TRUE(state.Open(paths_, "VORLEN").ok());
    // Gives "RepoAdmins" the Admin level inside one repository only, while "Operators" gets Write
    // in the server-wide table. The tests rely on neither group being a server administrator.
    RepositoryRules repo;
    repo.Name = "Proj";
    repo.AccessPerGroup.insert_or_assign(Hash("RepoAdmins"), AccessLevel::Admin);
    state.store().rules().Repositories.insert_or_assign(Hash("Proj"), repo);
    state.store().rules().AccessPerGroup.insert_or_assign(Hash("Operators"), AccessLevel::Write);
    ASSERT_TRUE(state.store().SaveRules());
    // "Proj" has "main" and "dev"; one map mixes both branches, one holds only "dev".
    RepositoryDesc desc;
    desc.Name = "Proj";
    desc.Branches = {Branch("Proj", "main", "root"), Branch("Proj", "dev", "main")};
    ASSERT_TRUE(
        Utils::SerializeAndSaveToFile(desc, paths_.RepositoryDescription("Proj"), nullptr, true)
            .ok());
    RepositoryMap mixed("mixed");
    mixed.Entries = {Entry("/", "Proj", "main"), Entry("/dev", "Proj", "dev")};
    RepositoryMap only_dev("only-dev");
    only_dev.Entries = {Entry("/", "Proj", "dev")};
    // Occupies the name a new repository "Taken" would need for its default map, "Taken" plus
    // "-main", so that creating it collides although no such repository exists.
    RepositoryMap taken("Taken-main");
    taken.Entries = {Entry("/", "Proj", "main")};
    // Each map is stored under its own name; the keys and the Name fields must agree, as the tests
    // look maps up by key.
    for (RepositoryMap* m : {&mixed, &only_dev, &taken}) {
      state.store().repository_maps().insert_or_assign(*m->Name, *m);
    }
    ASSERT_TRUE(state.store().SaveRepositoryMaps());
    server_ = std::make_unique<StartedServer>(testing_util::TestServerParams(dir_.path()));
    // A fatal failure here keeps the test body from running against a server that did not start.
    ASSERT_EQ(server_->Outcome, VorlenServerStatus::Running);
    root_ = Client("root", "root-secret");
  }
  VorlenServer& server() { return *server_->Server; }

  // For logins that must succeed: a refused one is reported as a failure naming the user, and the
  // client is still returned.
  std::unique_ptr<VorlenClient> Client(const std::string& user, const std::string& password) {
    ResultCode login = ResultCode::Failed;
    auto client = testing_util::LogInClient(server(), user, password, &login);
    EXPECT_EQ(login, ResultCode::Ok) << user;
    return client;
  }
  // Sends the record as it is, for requests or values the client's own methods are not used for. A
  // missing answer counts as Failed, so it cannot pass for a refusal such as AdminError.
  static ResultCode Send(VorlenClient& client, const Record& request) {
    auto r = testing_util::Ask<VorlenResult>(*client.Connection(), request);
    return r ? r->Code : ResultCode::Failed;
  }
  static ResultCode CodeOf(const VorlenClient::AnyResult& r) {
    return r ? r->Code : ResultCode::Failed;
  }
  // A request the server makes itself: it passes the administrator check and skips the
  // intake's validation, so the handlers' own checks show.
  ResultCode SendInternal(std::unique_ptr<VorlenRequest> request) {
    auto context = std::make_shared<RequestContext>("Admin", std::move(request));
    context->IsInternal = true;
    server().AddRequest(context);
    EXPECT_TRUE(context->WaitCompleted(std::chrono::seconds(30)));
    // A request that ended without a result, or did not end within the wait, gives Timeout.
    return context->Result() ? context->Result()->Code : ResultCode::Timeout;
  }

  // Reads the file on each call. An unreadable file gives empty rules, so a missing entry alone
  // does not prove that the file was read.
  ServerRules StoredRules() {
    return Utils::LoadAndDeserializeFromFile<ServerRules>(paths_.Rules, nullptr, false)
        .value_or(ServerRules());
  }
  RepositoryMaps StoredMaps() {
    return Utils::LoadAndDeserializeFromFile<RepositoryMaps>(paths_.RepositoryMaps, nullptr, false)
        .value_or(RepositoryMaps());
  }
  std::optional<RepositoryDesc> StoredDescription(const std::string& name) {
    return Utils::LoadAndDeserializeFromFile<RepositoryDesc>(paths_.RepositoryDescription(name),
                                                             nullptr, false);
  }
  // An atomic save puts a new file in place: its inode number tells whether a save happened.
  static ino_t Inode(const std::string& path) {
    // A missing file gives 0. The tests compare the rules file, which SetUp has already saved, so
    // equal numbers there mean the same file and not two missing ones.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Creates the parent folders first, so a test can plant a file in a branch folder that does not
  // exist yet. The temporary stream closes at the end of the statement, so the text is on disk
  // before the next request is sent.
  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<std::string> ListedRepositories(VorlenClient& client) {
    auto info = client.GetServerInfo();
    EXPECT_TRUE(info && info->Code == ResultCode::Ok);
    return info && info->RepositoryNames ? *info->RepositoryNames : std::vector<std::string>();
  }
  // A branch answers its pending-operation query only for users it lets read.
  static ResultCode BranchAnswerFor(VorlenClient& client, const std::string& branch = "main") {
    auto r = client.RequestFileOps("Proj", branch, std::vector<uint64_t>());
    return r ? r->Code : ResultCode::Failed;
  }
  fs::path Repos() const { return paths_.Repositories; }

  // Members are destroyed in reverse order: the client goes first, then the server, and the folder
  // last, so the server never runs on a folder that is already removed.
  TempDir dir_;
  ServerPaths paths_;
  std::unique_ptr<StartedServer> server_;
  std::unique_ptr<VorlenClient> root_;
};

TEST_F(RepositoryAdminTest, OnlyServerAdministratorsAdministerRepositoriesAndRules) {
  // Each request names a seeded group, repository or branch, or a name still free, so AdminError
  // cannot be confused with a refusal for an unknown target.
  std::vector<std::unique_ptr<Record>> all;
  all.push_back(std::make_unique<CreateRepositoryRequest>("Other"));
  all.push_back(std::make_unique<DeleteRepositoryRequest>("Proj"));
  all.push_back(std::make_unique<DeleteRepositoryBranchRequest>("Proj", "dev"));
  all.push_back(std::make_unique<DeleteBranchRequest>("Proj", "dev"));
  all.push_back(
      std::make_unique<SetRepositoryAccessRequest>("Readers", "Proj", AccessLevel::Read, false));
  all.push_back(std::make_unique<SetBranchAccessRequest>("Readers", "Proj", "main",
                                                         AccessLevel::Read, false));
  all.push_back(std::make_unique<SetDirectoryAccessRequest>("Readers", "Proj", "main", 7,
                                                            AccessLevel::Read, false));
  all.push_back(std::make_unique<SetFileAccessRequest>("Readers", "Proj", "main", 7,
                                                       AccessLevel::Read, false));
  all.push_back(std::make_unique<SetFileMaximumRevisionsRequest>("Proj", "main", 7, 3, false));
  const std::string rules_before = Read(paths_.Rules);
  // "rita" holds Admin in the repository's own rules only: that is no server-level right.
  for (const auto& [user, password] : {std::pair{"rita", "rita-secret"}, {"bob.b", "bob-secret"}}) {
    auto client = Client(user, password);
    // Sending does not consume a record, so both users send the same nine.
    for (const auto& request : all) {
      EXPECT_EQ(Send(*client, *request), ResultCode::AdminError)
          << user << " " << typeid(*request).name();
    }
  }
  EXPECT_EQ(Read(paths_.Rules), rules_before);
  EXPECT_FALSE(fs::exists(Repos() / "Other"));
  EXPECT_EQ(StoredDescription("Proj")->Branches.size(), 2u);
  // This map holds nothing but "dev", so a branch deletion that slipped through would have removed
  // it.
  EXPECT_TRUE(StoredMaps().contains("only-dev"));
}

TEST_F(RepositoryAdminTest, CreatedRepositoryHasMainItsMapAndSurvivesARestart) {
  ASSERT_EQ(CodeOf(root_->CreateRepository("Game")), ResultCode::Ok);
  const std::optional<RepositoryDesc> desc = StoredDescription("Game");
  ASSERT_TRUE(desc.has_value());
  EXPECT_EQ(desc->Name, "Game");
  ASSERT_EQ(desc->Branches.size(), 1u);
  EXPECT_EQ(desc->Branches[0].Name, "main");
  EXPECT_EQ(desc->Branches[0].ParentBranchName, "root");
  EXPECT_EQ(desc->Branches[0].RepositoryName, "Game");
  EXPECT_EQ(desc->Branches[0].RootRevisionCLID, 0u);
  const RepositoryMaps maps = StoredMaps();
  // The default map is named after the repository and its first branch: "Game" and "main" give
  // "Game-main", with one entry that maps the root path to that branch.
  ASSERT_TRUE(maps.contains("Game-main"));
  EXPECT_EQ(maps.Find("Game-main")->Entries,
            std::vector<RepositoryMap::Entry>{Entry("/", "Game", "main")});
  auto info = root_->GetRepositoryInfo("game");  // looked up ignoring case
  ASSERT_TRUE(info && info->Code == ResultCode::Ok);
  EXPECT_EQ(info->BranchNames, std::vector<std::string>{"main"});
  EXPECT_EQ(ListedRepositories(*root_), (std::vector<std::string>{"Proj", "Game"}));
  // The in-process file server is the new repository's primary.
  auto* bindings =
      server_->Server->store().file_server_database().GetFileServerRepositoryBindings("Game");
  ASSERT_NE(bindings, nullptr);
  EXPECT_EQ(bindings->GetPrimaryFSName(), "FS-DEFAULT");

  struct Case {
    std::string Name;
    ResultCode Expected;
  };
  const Case refused[] = {
      {"GAME", ResultCode::RepositoryAlreadyExists},  // names differ in case only
      {"proj", ResultCode::RepositoryAlreadyExists},
      {"Taken", ResultCode::RepositoryMapAlreadyExists},  // its default map name is in use
      {"..", ResultCode::FailedParameterValidation},
      {"Bad.", ResultCode::FailedParameterValidation},
      {"a/b/c", ResultCode::FailedParameterValidation},
  };
  const std::string maps_before = Read(paths_.RepositoryMaps);
  for (const Case& c : refused) {
    EXPECT_EQ(CodeOf(root_->CreateRepository(c.Name)), c.Expected) << c.Name;
  }
  EXPECT_EQ(Read(paths_.RepositoryMaps), maps_before);
  // The refusal over the map name must leave no folder behind, or a later attempt with this name
  // would be refused for the folder instead.
  EXPECT_FALSE(fs::exists(Repos() / "Taken"));
  // From a client the name ".." already fails in validation. An internal request skips that step,
  // so the different code shows that the handler refuses the name by itself.
  EXPECT_EQ(SendInternal(std::make_unique<CreateRepositoryRequest>("..")),
            ResultCode::InvalidParameters);
  // A folder left behind by an earlier repository is not adopted by a new one.
  Write(Repos() / "Stale" / "Branches" / "main" / "leftover", "old");
  // No description exists for "Stale"; the folder alone is enough to count as an existing
  // repository.
  EXPECT_EQ(CodeOf(root_->CreateRepository("Stale")), ResultCode::RepositoryAlreadyExists);
  EXPECT_EQ(Read(Repos() / "Stale" / "Branches" / "main" / "leftover"), "old");

  // The new repository is loaded again at the next start.
  root_.reset();
  // The assignment below builds the new server before it destroys the old one, so without this
  // stop two servers would run on the same folder at once.
  server_->Stop();
  server_ = std::make_unique<StartedServer>(testing_util::TestServerParams(dir_.path()));
  ASSERT_EQ(server_->Outcome, VorlenServerStatus::Running);
  root_ = Client("root", "root-secret");
  info = root_->GetRepositoryInfo("Game");
  ASSERT_TRUE(info && info->Code == ResultCode::Ok);
  EXPECT_EQ(info->BranchNames, std::vector<std::string>{"main"});
}

TEST_F(RepositoryAdminTest, DeletingARepositoryLeavesOnesSharingItsPrefix) {
  for (const char* name : {"Tool", "Tool-b"}) {
    ASSERT_EQ(CodeOf(root_->CreateRepository(name)), ResultCode::Ok) << name;
    // Gives both repositories a rules record, so that the checks below can tell the removed one
    // from the one that must stay.
    ASSERT_EQ(Send(*root_, SetRepositoryAccessRequest("Readers", name, AccessLevel::Read, false)),
              ResultCode::Ok);
  }
  // "Tool" has a branch "b-main", so "Tool-b-main" looks like one of its own maps as well; and
  // files beside the repository folders must survive.
  ASSERT_EQ(Send(*root_, CreateBranchRequest("Tool", "main", "b-main", 0)), ResultCode::Ok);
  Write(Repos() / "Tool.txt", "beside");
  Write(dir_.path() / "outside.txt", "outside");

  // Sent in upper case on purpose: the repository is found ignoring case, and the folder removed
  // must still be the one spelled "Tool".
  ASSERT_EQ(Send(*root_, DeleteRepositoryRequest("TOOL")), ResultCode::Ok);

  EXPECT_FALSE(fs::exists(Repos() / "Tool"));
  EXPECT_TRUE(StoredDescription("Tool-b").has_value());
  EXPECT_EQ(Read(Repos() / "Tool.txt"), "beside");
  EXPECT_EQ(Read(dir_.path() / "outside.txt"), "outside");
  const RepositoryMaps maps = StoredMaps();
  EXPECT_FALSE(maps.contains("Tool-main"));
  EXPECT_TRUE(maps.contains("Tool-b-main"));
  // This map belongs to "Proj" only and has no entry for the deleted repository.
  EXPECT_TRUE(maps.contains("mixed"));
  const ServerRules rules = StoredRules();
  EXPECT_EQ(rules.FindRepositoryRules("Tool"), nullptr);
  EXPECT_NE(rules.FindRepositoryRules("Tool-b"), nullptr);
  EXPECT_EQ(ListedRepositories(*root_), (std::vector<std::string>{"Proj", "Tool-b"}));
  EXPECT_EQ(Send(*root_, DeleteRepositoryRequest("Tool")), ResultCode::InvalidRepository);
  auto info = root_->GetRepositoryInfo("Tool-b");
  ASSERT_TRUE(info && info->Code == ResultCode::Ok);
  EXPECT_EQ(info->BranchNames, std::vector<std::string>{"main"});
  // The name is free again, with nothing of the old repository in it.
  ASSERT_EQ(CodeOf(root_->CreateRepository("Tool")), ResultCode::Ok);
  // The old branch "b-main" must not come back with the reused name.
  info = root_->GetRepositoryInfo("Tool");
  ASSERT_TRUE(info && info->Code == ResultCode::Ok);
  EXPECT_EQ(info->BranchNames, std::vector<std::string>{"main"});
  // The Read level that "Readers" had on the old repository must not carry over to a new one of
  // the same name.
  EXPECT_EQ(StoredRules().FindRepositoryRules("Tool"), nullptr);
}

TEST_F(RepositoryAdminTest, DeletingABranchRemovesItsFilesRulesAndMapEntries) {
  // Gives "dev" a rules record, so that its removal can be checked after the deletion.
  ASSERT_EQ(
      Send(*root_, SetBranchAccessRequest("Readers", "Proj", "dev", AccessLevel::Read, false)),
      ResultCode::Ok);
  // Markers inside the branch, in its sibling and beside the "Branches" folder show exactly how
  // far the file removal reaches.
  Write(Repos() / "Proj" / "Branches" / "dev" / "marker", "dev");
  Write(Repos() / "Proj" / "Branches" / "main" / "marker", "main");
  Write(Repos() / "Proj" / "outside-branches", "kept");

  struct Case {
    std::string Repository, Branch;
    ResultCode Expected;
  };
  // "main" is refused although it exists, while unknown names get a code that tells whether the
  // branch or the repository was not found.
  const Case refused[] = {
      {"Proj", "main", ResultCode::BranchCannotBeDeleted},
      {"Proj", "nope", ResultCode::InvalidBranch},
      {"Nope", "dev", ResultCode::InvalidRepository},
      {"Proj", "..", ResultCode::FailedParameterValidation},
      {"Proj", ".", ResultCode::FailedParameterValidation},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(CodeOf(root_->DeleteBranch(c.Repository, c.Branch)), c.Expected)
        << c.Repository << "/" << c.Branch;
  }
  // Skips the intake's validation, so this is the handler's own refusal. As a path, ".." below
  // "Branches" would be the repository's whole folder.
  EXPECT_EQ(SendInternal(std::make_unique<DeleteRepositoryBranchRequest>("Proj", "..")),
            ResultCode::InvalidParameters);
  EXPECT_TRUE(fs::exists(Repos() / "Proj" / "Branches" / "dev" / "marker"));

  // The repository name is given in another case than the stored one and still has to reach the
  // folder "Proj".
  ASSERT_EQ(CodeOf(root_->DeleteBranch("proj", "dev")), ResultCode::Ok);
  EXPECT_FALSE(fs::exists(Repos() / "Proj" / "Branches" / "dev"));
  EXPECT_EQ(Read(Repos() / "Proj" / "Branches" / "main" / "marker"), "main");
  EXPECT_EQ(Read(Repos() / "Proj" / "outside-branches"), "kept");
  EXPECT_EQ(StoredDescription("Proj")->Branches.size(), 1u);
  EXPECT_EQ(StoredRules().FindBranchRules("Proj", "dev"), nullptr);
  const RepositoryMaps maps = StoredMaps();
  EXPECT_FALSE(maps.contains("only-dev"));  // left without entries
  ASSERT_TRUE(maps.contains("mixed"));
  // Started with two entries; the one at "/dev" goes with its branch and the one at "/" stays, so
  // the map survives.
  EXPECT_EQ(maps.Find("mixed")->Entries,
            std::vector<RepositoryMap::Entry>{Entry("/", "Proj", "main")});
  auto info = root_->GetRepositoryInfo("Proj");
  ASSERT_TRUE(info && info->Code == ResultCode::Ok);
  EXPECT_EQ(info->BranchNames, std::vector<std::string>{"main"});
  EXPECT_EQ(CodeOf(root_->DeleteBranch("Proj", "dev")), ResultCode::InvalidBranch);
}

TEST_F(RepositoryAdminTest, GroupLevelsAreSetClearedAndPrunedPerTarget) {
  // Both sign in before any rule changes and keep these connections, so the later checks show that
  // new rules apply to sessions already open.
  auto bob = Client("bob.b", "bob-secret");
  auto otto = Client("otto", "otto-secret");
  // Write at server level alone does not show a repository; Admin group members see all.
  EXPECT_EQ(ListedRepositories(*otto), std::vector<std::string>{});
  EXPECT_EQ(ListedRepositories(*root_), std::vector<std::string>{"Proj"});
  // The starting point for "bob.b": without this check, the Ok after the new rule would prove
  // nothing.
  EXPECT_NE(BranchAnswerFor(*bob), ResultCode::Ok);

  ASSERT_EQ(Send(*root_, SetRepositoryAccessRequest("Readers", "proj", AccessLevel::Write, false)),
            ResultCode::Ok);
  // The branches have the new rules before the next request reaches them.
  EXPECT_EQ(BranchAnswerFor(*bob), ResultCode::Ok);
  EXPECT_EQ(ListedRepositories(*bob), std::vector<std::string>{"Proj"});
  // The request named "proj", yet the level is found under "Proj": the rule is stored under the
  // repository's own spelling, not the one sent.
  EXPECT_EQ(*StoredRules().FindRepositoryRules("Proj")->AccessPerGroup.Find(Hash("Readers")),
            AccessLevel::Write);

  // Setting what is there already, or clearing what is not, writes nothing.
  const ino_t before = Inode(paths_.Rules);
  EXPECT_EQ(Send(*root_, SetRepositoryAccessRequest("Readers", "Proj", AccessLevel::Write, false)),
            ResultCode::Ok);
  // The last argument set to true clears the group's level. Directory 11 has no record yet, so
  // there is nothing to clear, and the answer is still Ok.
  EXPECT_EQ(Send(*root_, SetDirectoryAccessRequest("Readers", "Proj", "main", 11,
                                                   AccessLevel::NoAccess, true)),
            ResultCode::Ok);
  EXPECT_EQ(Inode(paths_.Rules), before);

  // Labelled by hand because several cases use the same request type, so a type name would not
  // tell which one failed.
  struct Case {
    const char* Label;
    std::unique_ptr<Record> Request;
    ResultCode Expected;
  };
  // Group and branch names must match in case, unlike repository names: "readers" and "Main" are
  // refused here although "proj" was accepted above.
  Case refused[] = {
      {"level 6",
       std::make_unique<SetRepositoryAccessRequest>("Readers", "Proj", static_cast<AccessLevel>(6),
                                                    false),
       ResultCode::FailedParameterValidation},
      {"no group",
       std::make_unique<SetRepositoryAccessRequest>("Nobody", "Proj", AccessLevel::Read, false),
       ResultCode::InvalidUserGroup},
      {"group in other case",
       std::make_unique<SetRepositoryAccessRequest>("readers", "Proj", AccessLevel::Read, false),
       ResultCode::InvalidUserGroup},
      {"no repository",
       std::make_unique<SetRepositoryAccessRequest>("Readers", "Nope", AccessLevel::Read, false),
       ResultCode::InvalidParameters},
      {"no branch",
       std::make_unique<SetBranchAccessRequest>("Readers", "Proj", "nope", AccessLevel::Read,
                                                false),
       ResultCode::InvalidParameters},
      {"branch in other case",
       std::make_unique<SetFileAccessRequest>("Readers", "Proj", "Main", 5, AccessLevel::Read,
                                              false),
       ResultCode::InvalidParameters},
  };
  for (Case& c : refused) EXPECT_EQ(Send(*root_, *c.Request), c.Expected) << c.Label;
  EXPECT_EQ(SendInternal(std::make_unique<SetRepositoryAccessRequest>(
                "Readers", "Proj", static_cast<AccessLevel>(6), false)),
            ResultCode::InvalidParameters);
  // Still the number from before the table, so none of the refused requests saved the rules, not
  // even with unchanged content.
  EXPECT_EQ(Inode(paths_.Rules), before);

  // Branch, directory and file records, each pruned when its last group goes.
  ASSERT_EQ(Send(*root_, SetDirectoryAccessRequest("Readers", "Proj", "main", 11, AccessLevel::Read,
                                                   false)),
            ResultCode::Ok);
  // NoAccess with the last argument false is a level of its own and is stored as such; only the
  // argument true removes the group.
  ASSERT_EQ(Send(*root_,
                 SetFileAccessRequest("Readers", "Proj", "main", 22, AccessLevel::NoAccess, false)),
            ResultCode::Ok);
  ASSERT_EQ(Send(*root_, SetFileMaximumRevisionsRequest("Proj", "main", 22, 4, false)),
            ResultCode::Ok);
  ASSERT_EQ(Send(*root_, SetBranchAccessRequest("Operators", "Proj", "main", AccessLevel::SuperUser,
                                                false)),
            ResultCode::Ok);
  {
    // The pointers below point into this copy, and the block ends their use before the rules are
    // loaded again.
    const ServerRules rules = StoredRules();
    const BranchRules* main = rules.FindBranchRules("Proj", "main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->Name, "main");
    EXPECT_EQ(*main->AccessPerGroup.Find(Hash("Operators")), AccessLevel::SuperUser);
    EXPECT_EQ(*main->Directories.Find(11)->AccessPerGroup.Find(Hash("Readers")), AccessLevel::Read);
    EXPECT_EQ(main->Files.Find(22)->MaxRevisions, 4);
    EXPECT_EQ(*main->Files.Find(22)->AccessPerGroup.Find(Hash("Readers")), AccessLevel::NoAccess);
  }
  // "Readers" is the only group on file 22, so clearing it removes the whole file record,
  // including the limit of 4 set above.
  ASSERT_EQ(Send(*root_,
                 SetFileAccessRequest("Readers", "Proj", "main", 22, AccessLevel::NoAccess, true)),
            ResultCode::Ok);
  ASSERT_EQ(Send(*root_, SetDirectoryAccessRequest("Readers", "Proj", "main", 11,
                                                   AccessLevel::NoAccess, true)),
            ResultCode::Ok);
  {
    const ServerRules rules = StoredRules();
    const BranchRules* main = rules.FindBranchRules("Proj", "main");
    ASSERT_NE(main, nullptr);                // still holds the group "Operators"
    EXPECT_FALSE(main->Files.contains(22));  // the revision limit went with the last group
    EXPECT_FALSE(main->Directories.contains(11));
  }
  // By now the files and directories are pruned, so "Operators" is the last thing in the branch
  // record, and clearing it removes the record itself.
  ASSERT_EQ(Send(*root_,
                 SetBranchAccessRequest("Operators", "Proj", "main", AccessLevel::NoAccess, true)),
            ResultCode::Ok);
  ASSERT_EQ(
      Send(*root_, SetRepositoryAccessRequest("Readers", "Proj", AccessLevel::NoAccess, true)),
      ResultCode::Ok);
  const ServerRules rules = StoredRules();
  EXPECT_EQ(rules.FindBranchRules("Proj", "main"), nullptr);
  ASSERT_NE(rules.FindRepositoryRules("Proj"), nullptr);  // repository records stay
  EXPECT_EQ(rules.FindRepositoryRules("Proj")->AccessPerGroup.Find(Hash("Readers")), nullptr);
  // Access ends as it began: the open connection of "bob.b" is refused again once the repository
  // level is cleared.
  EXPECT_NE(BranchAnswerFor(*bob), ResultCode::Ok);
}

TEST_F(RepositoryAdminTest, RevisionLimitsAreForMainAndMustMeanSomething) {
  struct Case {
    const char* Label;
    // The concrete type lets each row be written as plain constructor arguments and the table stay
    // const: repository, branch, file, limit and whether to clear.
    SetFileMaximumRevisionsRequest Request;
    ResultCode Expected;
  };
  // "dev" exists, so its refusal is about the branch not being "main". The values 0 and -2 are
  // refused as limits to set, though 0 is accepted below when the request clears.
  const Case refused[] = {
      {"other branch", {"Proj", "dev", 9, 3, false}, ResultCode::InvalidBranch},
      {"no repository", {"Nope", "main", 9, 3, false}, ResultCode::InvalidParameters},
      {"zero", {"Proj", "main", 9, 0, false}, ResultCode::InvalidParameters},
      {"below -1", {"Proj", "main", 9, -2, false}, ResultCode::InvalidParameters},
  };
  const ino_t before = Inode(paths_.Rules);
  for (const Case& c : refused) EXPECT_EQ(Send(*root_, c.Request), c.Expected) << c.Label;
  EXPECT_EQ(Inode(paths_.Rules), before);

  ASSERT_EQ(Send(*root_, SetFileMaximumRevisionsRequest("Proj", "main", 9, 3, false)),
            ResultCode::Ok);
  // The limit alone creates the branch and file records; no group has a level on this file.
  EXPECT_EQ(StoredRules().FindBranchRules("Proj", "main")->Files.Find(9)->MaxRevisions, 3);
  const ino_t saved = Inode(paths_.Rules);
  // Repeating the stored limit answers Ok without a save, which the unchanged inode number shows.
  EXPECT_EQ(Send(*root_, SetFileMaximumRevisionsRequest("Proj", "main", 9, 3, false)),
            ResultCode::Ok);
  EXPECT_EQ(Inode(paths_.Rules), saved);
  ASSERT_EQ(Send(*root_, SetFileMaximumRevisionsRequest("Proj", "main", 9, 0, true)),
            ResultCode::Ok);
  // Clearing a limit keeps the file's record and stores -1 in it, unlike clearing the last group,
  // which removes the record with its limit.
  EXPECT_EQ(StoredRules().FindBranchRules("Proj", "main")->Files.Find(9)->MaxRevisions, -1);
  // Clearing where no limit was set is accepted and must not create a record for file 10. The
  // branch record looked up below exists because file 9 still has its own.
  ASSERT_EQ(Send(*root_, SetFileMaximumRevisionsRequest("Proj", "main", 10, 0, true)),
            ResultCode::Ok);
  EXPECT_FALSE(StoredRules().FindBranchRules("Proj", "main")->Files.contains(10));
}

}  // namespace
}  // namespace vscm
