// Repository, branch and file-server information and the user database through the real
// client against a real server on loopback: read rights, unknown names and the keys kept back.
#include <gtest/gtest.h>

#include "foundation/files/file_persistence.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/file_server_admin_records.h"
#include "protocol/records/refresh_records.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/user_admin_records.h"
#include "tests/server/intake_test_util.h"

namespace vscm {
namespace {
using testing_util::StartedServer;
using testing_util::TempDir;

// The rules are keyed by the hash of a group or repository name, not by the name itself.
int32_t Hash(std::string_view s) { return VorlenStringExtension::VorlenHashCode(s); }

// Runs a fresh server for each test, on its own temporary folder, with one logged-in client per
// seeded user. The helpers send one request as a named user and reduce the answer to what the
// tests compare.
class UserRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "alice" may read "Proj"; "brenda" has no rule anywhere.
    testing_util::SeedServer(dir_.path(), {{"root", "root-secret", "Admin"},
                                           {"alice", "alice-secret", "Staff"},
                                           {"brenda", "brenda-secret", "Outsiders"}});
    // The access rules and the repository description are written through a separate ServerState
    // before the server starts, so that they are already on disk when it opens the folder.
    ServerState state;
    paths_ = ServerPaths::ForBase(*ServerPaths::BasePathFor(dir_.path().string(), "VORLEN"));
    ASSERT_TRUE(state.Open(paths_, "VORLEN").ok());
    RepositoryRules repo;
    repo.Name = "Proj";
    repo.AccessPerGroup.insert_or_assign(Hash("Staff"), AccessLevel::Read);
    state.store().rules().Repositories.insert_or_assign(Hash("Proj"), repo);
    ASSERT_TRUE(state.store().SaveRules());
    ASSERT_TRUE(testing_util::SaveRepositoryDescription(paths_, "Proj"));
    server_ = std::make_unique<StartedServer>(testing_util::TestServerParams(dir_.path()));
    // A failed assertion here leaves SetUp at once, so no client tries to log in to a server that
    // is not running.
    ASSERT_EQ(server_->Outcome, VorlenServerStatus::Running);
    for (const std::string user : {"root", "alice", "brenda"}) clients_[user] = Client(user);
  }
  VorlenServer& server() { return *server_->Server; }

  // Logs in with the password pattern used when seeding, the user name followed by "-secret"; a
  // new user must follow it too. The code starts as Failed, so a login that never sets it cannot
  // pass for a success.
  std::unique_ptr<VorlenClient> Client(const std::string& user) {
    ResultCode code = ResultCode::Failed;
    auto client = testing_util::LogInClient(server(), user, user + "-secret", &code);
    EXPECT_EQ(code, ResultCode::Ok) << user;
    return client;
  }
  ResultCode RepositoryInfo(const std::string& user, const std::string& repository) {
    auto r = clients_[user]->GetRepositoryInfo(repository);
    // A missing answer counts as Failed, so a broken connection shows up as a wrong code instead
    // of a null dereference.
    return r ? r->Code : ResultCode::Failed;
  }
  ResultCode BranchInfo(const std::string& user, const std::string& repository,
                        const std::string& branch) {
    auto r = clients_[user]->GetRepositoryBranchInfo(repository, branch);
    return r ? r->Code : ResultCode::Failed;
  }
  // Returns the whole answer, since its test also looks at the name and the file servers. It may
  // be null, so callers check it first.
  std::shared_ptr<GetRepositoryFSInfoResult> FSInfo(const std::string& user,
                                                    const std::string& repository) {
    return testing_util::Ask<GetRepositoryFSInfoResult>(*clients_[user]->Connection(),
                                                        GetRepositoryFSInfoRequest(repository));
  }

  // Members are destroyed in reverse order: the clients go first, then the server, and the folder
  // last. Keep dir_ above server_, or the folder would vanish under a running server.
  TempDir dir_;
  ServerPaths paths_;
  std::unique_ptr<StartedServer> server_;
  std::map<std::string, std::unique_ptr<VorlenClient>> clients_;
};

TEST_F(UserRequestsTest, RepositoryInfoNeedsReadAccessAndHidesFileServerKeys) {
  // The lower-case "proj" must find "Proj", so the lookup ignores case. The rule added in SetUp
  // names only Staff, yet root is let in through Admin, while brenda is refused.
  struct Case {
    std::string user, repository;
    ResultCode code;
  } cases[] = {
      {"root", "Proj", ResultCode::Ok},
      {"alice", "proj", ResultCode::Ok},
      {"brenda", "Proj", ResultCode::RequiresReadAccess},
      {"alice", "Nope", ResultCode::InvalidRepository},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RepositoryInfo(c.user, c.repository), c.code) << c.user << " " << c.repository;
  }
  auto r = clients_["alice"]->GetRepositoryInfo(std::string("Proj"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->BranchNames, std::vector<std::string>{"main"});
  ASSERT_TRUE(r->SecondaryFileServers);
  // A primary file server may be absent from the answer, but if one is present its key must not
  // be. The same holds for the secondary links below.
  if (r->PrimaryFileServer) {
    EXPECT_FALSE(r->PrimaryFileServer->FSKey);
  }
  for (const auto& link : *r->SecondaryFileServers) EXPECT_FALSE(link.FSKey);
}

TEST_F(UserRequestsTest, BranchInfoAnswersUnknownRepositoriesAndBranchesApart) {
  // An unknown repository gives InvalidParameters here, whereas RepositoryInfo answers
  // InvalidRepository for the same name. A missing branch in a known repository has a code of its
  // own.
  struct Case {
    std::string user, repository, branch;
    ResultCode code;
  } cases[] = {
      {"alice", "Proj", "main", ResultCode::Ok},
      {"alice", "Nope", "main", ResultCode::InvalidParameters},
      {"brenda", "Proj", "main", ResultCode::RequiresReadAccess},
      {"root", "Proj", "dev", ResultCode::InvalidBranch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BranchInfo(c.user, c.repository, c.branch), c.code) << c.user << " " << c.branch;
  }
  auto r = clients_["alice"]->GetRepositoryBranchInfo(std::string("Proj"), std::string("main"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->RepositoryName, "Proj");
  // The seeded main branch has no changes yet: its parent is named "root", which has nothing to do
  // with the user root, it has no GUID, and both changelist ids are 0.
  EXPECT_EQ(r->ParentBranchName, "root");
  EXPECT_FALSE(r->GUID);
  EXPECT_EQ(r->RootRevisionCLID, 0u);
  EXPECT_EQ(r->LatestCLID, 0u);
}

TEST_F(UserRequestsTest, FileServerInfoChecksReadAccessOnlyForExistingRepositories) {
  auto refused = FSInfo("brenda", "Proj");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Code, ResultCode::RequiresReadAccess);
  // For a name that does not exist, even a user without rights gets Ok, with the name echoed and
  // no file servers. Only an existing repository leads to the access check.
  auto unknown = FSInfo("brenda", "Nope");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->Code, ResultCode::Ok);
  EXPECT_EQ(unknown->RepositoryName, "Nope");
  EXPECT_FALSE(unknown->FileServers);
  auto read = FSInfo("alice", "Proj");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Code, ResultCode::Ok);
  EXPECT_EQ(read->RepositoryName, "Proj");
}

TEST_F(UserRequestsTest, UserDatabaseComesAsTheServersCachedTexts) {
  auto r = clients_["alice"]->GetUserDatabase();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Code, ResultCode::Ok);
  ASSERT_TRUE(r->jsonUserDatabase && r->jsonServerRules);
  // The server runs inside the test process, so its cached texts can be read directly and compared
  // character for character.
  EXPECT_EQ(*r->jsonUserDatabase, *server().store().UserDatabaseText());
  EXPECT_EQ(*r->jsonServerRules, *server().store().RulesText());
  // Equal texts could both be empty, so these two lines also look for seeded content.
  EXPECT_NE(r->jsonUserDatabase->find("alice"), std::string::npos);
  EXPECT_NE(r->jsonServerRules->find("Proj"), std::string::npos);
}

TEST_F(UserRequestsTest, RefreshKeepsRequestOrderAroundFailingEntries) {
  RefreshWorkspaceRequest request;
  // The two failing entries stand between two equal good ones, so an answer that was dropped or
  // moved would show up.
  for (auto [repository, branch] : {std::pair{"Proj", "main"}, std::pair{"Proj", "dev"},
                                    std::pair{"Nope", "main"}, std::pair{"Proj", "main"}}) {
    WorkspaceRefreshRepositoryBranchRequestEntry entry;
    entry.RepositoryName = repository;
    entry.BranchName = branch;
    request.RepositoryBranches->push_back(entry);
  }
  auto r = clients_["alice"]->RefreshWorkspace(request);
  ASSERT_TRUE(r);
  // The request as a whole succeeds although entries 1 and 2 fail; failures are reported per
  // entry.
  EXPECT_EQ(r->Code, ResultCode::Ok);
  ASSERT_TRUE(r->RepositoryBranches);
  const auto& answers = *r->RepositoryBranches;
  ASSERT_EQ(answers.size(), 4u);
  for (const auto& answer : answers) ASSERT_TRUE(answer);
  // Entry 1 names a known repository with the unknown branch "dev", yet refresh gives it the same
  // code as the unknown repository in entry 2.
  EXPECT_EQ(answers[1]->Code, ResultCode::InvalidRepository);
  EXPECT_EQ(answers[2]->Code, ResultCode::InvalidRepository);
  // Both entries of the existing branch were answered by the branch itself.
  EXPECT_NE(answers[0]->Code, ResultCode::InvalidRepository);
  // The exact code is left open; what matters is that the same question gets the same answer at
  // both ends of the list.
  EXPECT_EQ(answers[0]->Code, answers[3]->Code);
}

}  // namespace
}  // namespace vscm
