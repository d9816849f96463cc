// What a branch answers about its history and its folders: pages of at most 50 changelists,
// start ids that must name a changelist, the refresh that adds the pending operations only when
// they changed, and directory listings; all of it only for users who may read the branch.
#include <gtest/gtest.h>

#include "tests/server/branches/branch_test_util.h"

namespace vscm {
namespace {
using testing_util::BranchWorld;
using testing_util::CLOp;
using testing_util::Hash;
using testing_util::MakeCL;

// Each test starts from a fresh world with one branch filled in memory; nothing is saved, since
// the fixture calls AddChangeList but not SaveChangeList. Tests call the branch's request handlers
// directly and pass the user name as an argument, so no connection or login takes part.
class BranchHistoryTest : public ::testing::Test {
 protected:
  // 120 changelists with ids 1002, 1004, ... 1240, each adding one file under /dir.
  void SetUp() override {
    world_.AddUser("alice", "Staff");
    world_.AddUser("mallory", "Outsiders");
    // Only "Staff" gets a rule, so alice may read while mallory is a known user without access. A
    // name that was never added, such as "nobody", is a third case with its own result code.
    world_.RepoRules().AccessPerGroup.insert_or_assign(Hash("Staff"), AccessLevel::Read);
    branch_ = world_.Make();
    for (int i = 1; i <= 120; ++i) {
      branch_->AddChangeList(MakeCL(Id(i), {CLOp("add", "/dir/f" + std::to_string(i) + ".txt")}));
    }
  }
  // Ids are even, 1002 for n = 1 and 1240 for n = 120, so Id(n) + 1 is a number inside the range
  // that names no changelist.
  static uint64_t Id(int n) { return 1000 + 2 * static_cast<uint64_t>(n); }
  std::shared_ptr<RequestChangeListsResult> Page(uint64_t start,
                                                 const std::string& user = "alice") {
    RequestChangeListsRequest r;
    r.StartCLID = start;
    return branch_->OnRequestChangeListsRequest(user, r);
  }

  BranchWorld world_;
  std::unique_ptr<Branch> branch_;
};

// The start id is exclusive: asking from Id(50) = 1100 answers with 1102 first. Zero is the one
// start that names no changelist and is still accepted; it begins at the oldest.
TEST_F(BranchHistoryTest, ChangeListsPageByFiftyFromAnExistingId) {
  struct Case {
    uint64_t Start;
    ResultCode Code;
    size_t Count;
    uint64_t First;
  };
  const Case cases[] = {
      {0, ResultCode::Ok, 50, Id(1)},
      {Id(50), ResultCode::Ok, 50, Id(51)},
      {Id(100), ResultCode::Ok, 20, Id(101)},
      {Id(120), ResultCode::Ok, 0, 0},
      {Id(10) + 1, ResultCode::InvalidParameters, 0, 0},   // between two ids
      {999, ResultCode::InvalidParameters, 0, 0},          // below every id
      {Id(120) + 2, ResultCode::InvalidParameters, 0, 0},  // above the highest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Start);
    auto page = Page(c.Start);
    ASSERT_EQ(page->Code, c.Code);
    if (c.Code != ResultCode::Ok) continue;
    ASSERT_EQ(page->ChangeLists->size(), c.Count);
    // HigherCLID is the highest id of the branch, 1240 here, and not the last id of the page. It
    // stays the same on a full, a short and an empty page.
    EXPECT_EQ(page->HigherCLID, static_cast<int32_t>(Id(120)));
    // Starting at the last changelist is valid and gives an empty page, on which front() would be
    // undefined.
    if (c.Count > 0) {
      EXPECT_EQ(page->ChangeLists->front().Id, c.First);
    }
  }
  EXPECT_EQ(Page(0, "mallory")->Code, ResultCode::RequiresReadAccess);
  EXPECT_EQ(Page(0, "nobody")->Code, ResultCode::InvalidUser);
}

TEST_F(BranchHistoryTest, RefreshTellsWhetherMoreChangeListsFollow) {
  RefreshWorkspaceRepositoryBranchRequest r;
  auto first = branch_->OnRefreshWorkspaceRepositoryBranchRequest("alice", r);
  ASSERT_EQ(first->Code, ResultCode::Ok);
  EXPECT_EQ(first->ChangeLists->ChangeLists->size(), 50u);
  EXPECT_TRUE(first->HasMoreChangeLists);
  // The time stamp differed, so the pending operations (none) came along.
  ASSERT_TRUE(first->FileOperations);
  EXPECT_EQ(first->FileOpsTimeStamp, branch_->FileOpsTimeStamp());

  r.StartCLID = Id(100);
  // Sending back the time stamp of the first answer tells the branch which state of the pending
  // operations the caller already has.
  r.FileOpsTimeStamp = first->FileOpsTimeStamp;
  auto last = branch_->OnRefreshWorkspaceRepositoryBranchRequest("alice", r);
  ASSERT_EQ(last->Code, ResultCode::Ok);
  EXPECT_EQ(last->ChangeLists->ChangeLists->size(), 20u);
  EXPECT_FALSE(last->HasMoreChangeLists);
  // A null list means "unchanged since your time stamp", which differs from the empty list of the
  // first answer, meaning "nothing pending".
  EXPECT_FALSE(last->FileOperations);

  r.StartCLID = Id(3) + 1;
  EXPECT_EQ(branch_->OnRefreshWorkspaceRepositoryBranchRequest("alice", r)->Code,
            ResultCode::InvalidParameters);
}

TEST_F(BranchHistoryTest, DirectoryListingsNameFoldersAndFiles) {
  // A request without a directory UID asks for the root.
  GetDirectoryInfoRequest root;
  auto listed = branch_->OnRequestDirectoryInfoRequest("alice", root);
  ASSERT_EQ(listed->Code, ResultCode::Ok);
  EXPECT_EQ(*listed->DirectoryNames, std::vector<std::string>{"/dir"});
  EXPECT_TRUE(listed->FileNames->empty());
  GetDirectoryInfoRequest dir;
  dir.DirectoryUID = Utils::GenerateUID("/dir");
  listed = branch_->OnRequestDirectoryInfoRequest("alice", dir);
  ASSERT_EQ(listed->Code, ResultCode::Ok);
  ASSERT_EQ(listed->FileNames->size(), 120u);
  // "/dir/f1.txt" is first both in the order of adding and in byte order, because '.' sorts before
  // the '0' of "f10.txt".
  EXPECT_EQ(listed->FileNames->front(), "/dir/f1.txt");
  dir.DirectoryUID = Utils::GenerateUID("/nowhere");
  listed = branch_->OnRequestDirectoryInfoRequest("alice", dir);
  EXPECT_EQ(listed->Code, ResultCode::InvalidParameters);
  EXPECT_FALSE(listed->FileNames);
  EXPECT_EQ(branch_->OnRequestDirectoryInfoRequest("mallory", root)->Code,
            ResultCode::RequiresReadAccess);

  // The root exists even in a branch without changelists, so the answer is Ok with two empty
  // lists, unlike the null list for an unknown folder.
  auto empty = world_.Make("other");
  listed = empty->OnRequestDirectoryInfoRequest("alice", root);
  ASSERT_EQ(listed->Code, ResultCode::Ok);
  EXPECT_TRUE(listed->DirectoryNames->empty());
  EXPECT_TRUE(listed->FileNames->empty());
}

}  // namespace
}  // namespace vscm
