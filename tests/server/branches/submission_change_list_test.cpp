// Cutting a large submission into changelists: parts in order, never splitting a move, and
// the recorded form of a submission.
#include "server/branches/submission_change_list.h"

#include <gtest/gtest.h>

#include "tests/server/branches/branch_test_util.h"

namespace vscm {
namespace {
using testing_util::MoveOps;
using testing_util::PendingOp;

// The paths of each part.
std::vector<std::vector<std::string>> Split(const std::vector<FileOperation>& ops, size_t limit) {
  // The split works on pointers into `ops`, so `ops` must outlive the parts; the paths are copied
  // out before returning.
  std::vector<const FileOperation*> kept;
  for (const FileOperation& op : ops) kept.push_back(&op);
  std::vector<std::vector<std::string>> paths;
  for (const auto& part : SubmissionChangeList::SplitOperations(kept, limit)) {
    paths.emplace_back();
    for (const FileOperation* op : part) paths.back().push_back(*op->F);
  }
  return paths;
}

TEST(SubmissionChangeListTest, PartsKeepTheOrderAndNeverSplitAMove) {
  const std::vector<FileOperation> move = MoveOps("/a", "/z");  // delete /a, add /z
  struct Case {
    const char* Name;
    std::vector<FileOperation> Ops;
    std::vector<std::vector<std::string>> Parts;
  };
  // With a limit of 2, "move first" takes delete /a, pulls its partner add /z forward from the
  // end, and so fills part one; /b and /c keep their order in part two. "add half first" shows
  // that either half can pull the other, and that the half met first stays first.
  const Case cases[] = {
      {"plain",
       {PendingOp("add", "/b"), PendingOp("add", "/c"), PendingOp("add", "/d")},
       {{"/b", "/c"}, {"/d"}}},
      {"move first",
       {move[0], PendingOp("add", "/b"), PendingOp("add", "/c"), move[1]},
       {{"/a", "/z"}, {"/b", "/c"}}},
      // The half that fills a part brings its partner: one more than the limit.
      {"move at the limit",
       {PendingOp("add", "/b"), move[0], PendingOp("add", "/c"), move[1]},
       {{"/b", "/a", "/z"}, {"/c"}}},
      {"add half first", {move[1], PendingOp("add", "/b"), move[0]}, {{"/z", "/a"}, {"/b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Split(c.Ops, 2), c.Parts);
  }
  // No operations give no parts at all, not one empty part.
  EXPECT_TRUE(Split({}, 2).empty());
}

TEST(SubmissionChangeListTest, RecordedFormCarriesEveryMember) {
  SubmissionChangeList s;
  // Each member gets a different value, so that two members swapped in the conversion would show.
  s.Id = 1234;
  s.R = "Proj";
  s.B = "main";
  s.U = "alice";
  s.W = "ws-one";
  s.D = "text";
  s.T = 99;
  s.O = MoveOps("/a", "/z");
  s.O[1].FS = 5;
  s.O[1].MD5 = 77;
  s.O[1].R = 1;
  const ChangeList cl = s.ToChangeList();
  EXPECT_EQ(cl.Id, 1234u);
  EXPECT_EQ(cl.R, "Proj");
  EXPECT_EQ(cl.B, "main");
  EXPECT_EQ(cl.U, "alice");
  EXPECT_EQ(cl.W, "ws-one");
  EXPECT_EQ(cl.D, "text");
  EXPECT_EQ(cl.T, 99u);
  // Asserted rather than expected, because the at() calls below would throw on a shorter list.
  ASSERT_EQ(cl.O->size(), 2u);
  EXPECT_EQ(cl.O->at(0).Op, "delete");
  // The two halves of the move must still point at each other: the delete names the target, the
  // add names the source.
  EXPECT_EQ(cl.O->at(0).MD->File, "/z");
  EXPECT_EQ(cl.O->at(1).MS->File, "/a");
  EXPECT_EQ(cl.O->at(1).FS, 5);
  EXPECT_EQ(cl.O->at(1).MD5, UInt128(77));
  EXPECT_EQ(cl.O->at(1).OwnerChangeList, nullptr);
}

}  // namespace
}  // namespace vscm
