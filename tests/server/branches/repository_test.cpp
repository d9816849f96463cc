// Repository: loading its branches, creating and deleting branches on its thread, and the
// answers every queued request gets.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/files/file_persistence.h"
#include "protocol/records/repository_records.h"
#include "tests/server/branches/branch_test_util.h"
#include "tests/server/intake_test_util.h"

namespace vscm {
namespace {
using testing_util::BranchWorld;
using testing_util::CLOp;
using testing_util::Hash;
using testing_util::MakeCL;

// A branch without a parent gets the parent name "root" and root 0, the same values
// BranchWorld::Make uses, so a description built here matches the branch that SetUp writes to
// disk.
BranchDesc Desc(const std::string& name, const std::string& parent, uint64_t root = 0) {
  BranchDesc d;
  d.Name = name;
  d.RepositoryName = "Proj";
  d.ParentBranchName = parent;
  d.RootRevisionCLID = root;
  return d;
}

// Each test runs a real Repository over the folder, users and rules that world_ prepares. SetUp
// fills the disk, Start loads it, and Ask sends one request and waits for its code.
class RepositoryTest : public ::testing::Test {
 protected:
  // Users and rules have to be complete before Services() is called, because it serializes both at
  // that moment; a later change would not reach a repository already started. "stranger" is a
  // known user whose group gets no access, which differs from a user that does not exist.
  void SetUp() override {
    world_.AddUser("alice", "Staff");
    world_.AddUser("stranger", "Nobody");
    // Called for its side effect: it creates the rules of "Proj", so the pointer dereferenced in
    // the next statement is not null.
    world_.BranchRulesOf("main");
    world_.rules().FindRepositoryRules("Proj")->AccessPerGroup.insert_or_assign(Hash("Staff"),
                                                                                AccessLevel::Read);
    {
      // "main" holds changelists 1001 and 1002.
      auto main = world_.Make();
      for (uint64_t id : {1001, 1002}) {
        auto cl = MakeCL(id, {CLOp(id == 1001 ? "add" : "edit", "/a.txt", id == 1001 ? 1 : 2)});
        main->AddChangeList(cl);
        // Saving puts the changelist on disk, where the repository under test finds it. The branch
        // object itself is gone at the end of this block, before Start opens the same folder.
        ASSERT_TRUE(main->SaveChangeList(*cl, true));
      }
    }
  }
  void Start(std::vector<BranchDesc> branches) {
    RepositoryDesc desc;
    desc.Name = "Proj";
    desc.Branches = std::move(branches);
    repo_ = std::make_unique<Repository>();
    repo_->Initialize(world_.Services(), desc);
  }
  // An unanswered request ends as Timeout after 30 seconds, so a lost answer shows up as a wrong
  // code instead of a null dereference. EXPECT is used because ASSERT cannot return from a
  // function that has a result.
  ResultCode Ask(const std::string& user, std::unique_ptr<VorlenRequest> request) {
    auto context = std::make_shared<RequestContext>(user, std::move(request));
    repo_->AddRequest(context);
    EXPECT_TRUE(context->WaitCompleted(std::chrono::seconds(30)));
    return context->Result() ? context->Result()->Code : ResultCode::Timeout;
  }
  ResultCode Create(const std::string& user, const std::string& from, const std::string& name,
                    uint64_t clid = 1001) {
    return Ask(user, std::make_unique<CreateBranchRequest>("Proj", from, name, clid));
  }
  ResultCode Delete(const std::string& name) {
    return Ask("alice", std::make_unique<DeleteBranchRequest>("Proj", name));
  }
  // A description that cannot be loaded becomes an empty one, so the callers' checks on the branch
  // count fail.
  RepositoryDesc Stored() {
    auto d = Utils::LoadAndDeserializeFromFile<RepositoryDesc>(
        world_.base() / "Repos/Proj/Proj.json", nullptr, false);
    return d.value_or(RepositoryDesc());
  }

  // Declared before repo_ so that it is destroyed after it: the services given to the repository
  // hold a callback that points into this object.
  BranchWorld world_;
  std::unique_ptr<Repository> repo_;
};

TEST_F(RepositoryTest, CreatingBranchesChecksInOrder) {
  Start({Desc("main", "root")});
  struct Case {
    const char* user;
    const char* from;
    const char* name;
    ResultCode code;
  };
  // The rows share one repository and run in order: "dev" has to be created by its row before the
  // last row can branch from it.
  const Case cases[] = {
      {"alice", "nope", "", ResultCode::InvalidBranch},  // the source is checked first
      {"ghost", "main", "dev", ResultCode::InvalidUser},
      {"stranger", "main", "dev", ResultCode::RequiresReadAccess},
      {"alice", "main", "main", ResultCode::BranchAlreadyExists},
      {"alice", "main", "", ResultCode::InvalidBranch},
      {"alice", "main", ".", ResultCode::InvalidBranch},
      {"alice", "main", "..", ResultCode::InvalidBranch},
      {"alice", "main", "dev", ResultCode::Ok},
      {"alice", "dev", "Main", ResultCode::Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.from + " -> " + c.name);
    EXPECT_EQ(Create(c.user, c.from, c.name), c.code);
  }
  EXPECT_EQ(repo_->BranchNames(), (std::vector<std::string>{"main", "dev", "Main"}));
  auto dev = repo_->GetBranchByName("dev");
  // "main" has 1001 and 1002; a root of 1001 leaves out 1002, so one changelist remains.
  EXPECT_EQ(dev->ChangeLists().size(), 1u);  // up to 1001
  EXPECT_EQ(dev->ParentBranchName(), "main");
  const RepositoryDesc stored = Stored();
  ASSERT_EQ(stored.Branches.size(), 3u);
  EXPECT_EQ(stored.Branches[2].ParentBranchName, "dev");
  EXPECT_EQ(stored.Branches[1].RootRevisionCLID, 1001u);

  // Restarted from its description, the repository loads parents before children.
  repo_->Shutdown();
  RepositoryDesc desc = stored;
  repo_ = std::make_unique<Repository>();
  repo_->Initialize(world_.Services(), desc);
  // "Main" reaches 1001 through two levels, from "main" by way of "dev", so a count of 1 needs
  // both parents loaded.
  EXPECT_EQ(repo_->GetBranchByName("Main")->ChangeLists().size(), 1u);
}

TEST_F(RepositoryTest, DeletingBranchesKeepsMainAndParents) {
  Start({Desc("main", "root"), Desc("dev", "main", 1002), Desc("Main", "dev", 1001)});
  // "main" also has the child "dev" here, yet the answer is not BranchHasChildBranches: the
  // protection of "main" takes precedence.
  EXPECT_EQ(Delete("main"), ResultCode::BranchCannotBeDeleted);
  EXPECT_EQ(Delete("dev"), ResultCode::BranchHasChildBranches);
  EXPECT_EQ(Delete("none"), ResultCode::InvalidBranch);
  EXPECT_EQ(Delete("Main"), ResultCode::Ok);  // letter case matters
  // The same request was refused above; it succeeds now because "Main", the only child of "dev",
  // is gone.
  EXPECT_EQ(Delete("dev"), ResultCode::Ok);
  EXPECT_EQ(repo_->BranchNames(), std::vector<std::string>{"main"});
  EXPECT_EQ(Stored().Branches.size(), 1u);
  // The folder stays.
  EXPECT_TRUE(std::filesystem::exists(world_.BranchFolder("main")));

  // A request for a branch that is gone is still answered.
  EXPECT_EQ(Ask("alice", std::make_unique<QueryFileOpsChangedRequest>("Proj", "dev", 0)),
            ResultCode::InvalidRepository);
  EXPECT_EQ(Ask("alice", std::make_unique<QueryFileOpsChangedRequest>("Proj", "main", 0)),
            ResultCode::Ok);
}

TEST_F(RepositoryTest, ProgressQueryIsAnsweredWhileTheThreadIsBusy) {
  Start({Desc("main", "root")});
  // The repository thread sets a branch creation's result itself; holding it there keeps the
  // thread busy.
  testing_util::Gate gate;
  auto busy = std::make_shared<RequestContext>(
      "alice", std::make_unique<CreateBranchRequest>("Proj", "main", "dev", 1001));
  busy->AfterResultSent = [&](RequestContext&, const VorlenResult&) { gate.WaitHere(); };
  repo_->AddRequest(busy);
  // Without this wait the next request could be served before the thread is held, and the check
  // that it has no result would prove nothing.
  ASSERT_TRUE(gate.WaitUntilSomeoneWaits());
  auto queued = std::make_shared<RequestContext>(
      "alice", std::make_unique<QueryFileOpsChangedRequest>("Proj", "main", 0));
  repo_->AddRequest(queued);
  auto progress = std::make_shared<RequestContext>(
      "alice", std::make_unique<QuerySubmitProgressRequest>("Proj", "main", 1));
  repo_->AddRequest(progress);
  // Answered on this thread (Failed: there is no submission 1), while the queue waits.
  EXPECT_TRUE(progress->HasResult());
  EXPECT_FALSE(queued->HasResult());
  gate.Open();
  EXPECT_TRUE(queued->WaitCompleted(std::chrono::seconds(30)));
  EXPECT_EQ(queued->Result()->Code, ResultCode::Ok);
}

// A branch's refusal is logged naming the request as the wire names it, never a compiler's
// mangled type.
TEST_F(RepositoryTest, ABranchRefusalIsLoggedUnderTheRequestsRegistryName) {
  Start({Desc("main", "root")});
  ASSERT_NE(Ask("ghost", std::make_unique<QueryFileOpsChangedRequest>("Proj", "main", 0)),
            ResultCode::Ok);
  // The line follows the answer on the branch's own thread.
  const std::string line =
      "ProcessRequest FAILED: user='ghost', request='VorlenSCM.QueryFileOpsChangedRequest'. "
      "result='";
  std::string log;
  // Up to 3000 rounds of 10 ms, about 30 seconds; the whole log is read again each round because
  // another thread is appending to it.
  for (int i = 0; i < 3000; ++i) {
    log = testing_util::ReadFile(testing_util::QuietServerLog());
    if (log.find(line) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // "N4vscm" is how an Itanium ABI mangled name begins for a type in namespace vscm: N for nested,
  // then the length 4 and the name.
  EXPECT_EQ(log.find("request='N4vscm"), std::string::npos) << log;
}

TEST_F(RepositoryTest, RequestsAfterShutdownAreAnswered) {
  // Listed twice, "main" loads once; a stored "." never becomes a folder.
  Start({Desc("main", "root"), Desc("main", "root"), Desc(".", "main", 1001)});
  EXPECT_EQ(repo_->BranchNames(), std::vector<std::string>{"main"});
  repo_->Shutdown();
  // Failed, not Timeout, shows that the request was answered rather than left in a queue that no
  // thread serves.
  EXPECT_EQ(Ask("alice", std::make_unique<QueryFileOpsChangedRequest>("Proj", "main", 0)),
            ResultCode::Failed);
}

}  // namespace
}  // namespace vscm
