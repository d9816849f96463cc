// The copy's maps: an id is known per link, a file's list keeps arrival order, and an id two
// links hold stays findable until both let it go.
#include "workspace/fileops/pending_file_operations.h"

#include <gtest/gtest.h>

namespace vscm::testing {
namespace {

FileOperation Op(uint64_t sid, std::string kind) {
  FileOperation op("Game", "main", 1, "alice-desk", "/a.txt", 7, std::move(kind), 1);
  op.SID = sid;
  return op;
}

TEST(PendingFileOperationsTest, AnIdIsKnownPerLinkAndLeavesWithItsLastLink) {
  PendingFileOperations ops;
  constexpr uint64_t kLink = 10, kSameBranchElsewhere = 20, kFile = 99;
  ASSERT_NE(ops.Record(kLink, kFile, Op(1, "edit")), nullptr);
  ASSERT_NE(ops.Record(kLink, kFile, Op(2, "lock")), nullptr);
  EXPECT_EQ(ops.Record(kLink, kFile, Op(1, "edit")), nullptr);  // known: nothing changes
  ASSERT_NE(ops.Record(kSameBranchElsewhere, kFile + 1, Op(1, "edit")), nullptr);

  auto list = ops.ForWUID(kFile);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->SID, 1u);
  EXPECT_EQ(list[1]->SID, 2u);
  EXPECT_EQ(ops.IdsOfLink(kLink), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(ops.Count(), 2u);

  EXPECT_EQ(ops.Remove(kLink, kFile, 3), nullptr);  // unknown: nothing changes
  ASSERT_NE(ops.Remove(kLink, kFile, 1), nullptr);
  EXPECT_EQ(ops.Remove(kLink, kFile, 1), nullptr);
  ASSERT_NE(ops.ById(1), nullptr);  // the other link still holds it
  EXPECT_FALSE(ops.LinkHolds(kLink, 1));
  ASSERT_NE(ops.Remove(kSameBranchElsewhere, kFile + 1, 1), nullptr);
  EXPECT_EQ(ops.ById(1), nullptr);
  EXPECT_FALSE(ops.HasAnyForWUID(kFile + 1));
  // A list handed out earlier stays valid after its operations left.
  EXPECT_EQ(list[0]->SID, 1u);
  ASSERT_NE(ops.Remove(kLink, kFile, 2), nullptr);
  EXPECT_FALSE(ops.HasAnyForWUID(kFile));
  EXPECT_EQ(ops.Count(), 0u);
}

}  // namespace
}  // namespace vscm::testing
