/*
 * Checks how a workspace file carries its flags, names and revision history, using a model built
 * in a temporary directory. Setting a flag on a file moves a bit in the file and, for counted
 * flags, a counter in each directory from its own up to the root; directories also hold flags of
 * their own that stay local. Names are derived from the directory chain and the link a file lies
 * under. Revisions arrive as change lists added to a link, and the file then answers lookups by
 * index, content and time.
 */
#include "workspace/index/workspace_file.h"

#include <gtest/gtest.h>

#include "tests/workspace/history/history_test_util.h"

namespace vscm::testing {
namespace {

using testing_util::TempDir;

// The flag table as the file model defines it: bit, name, counted up the directory chain.
struct FlagRow {
  int bit;
  std::string_view name;
  bool counted;
};
// Rows must stand in the same order as kWorkspaceFileFlags, because the test pairs the two tables
// by index.
constexpr FlagRow kExpectedFlags[] = {
    {0, "PresentOnWorkspace", true},
    {1, "PresentOnDepot", true},
    {2, "NewRevisionAvailable", true},
    {3, "CheckedOut", true},
    {4, "Locked", true},
    {5, "Modified", true},
    {6, "MarkedForAdd", true},
    {7, "MarkedForDelete", true},
    {8, "MarkedAsMoveSource", false},
    {9, "MarkedAsMoveDestination", false},
    {10, "CheckedOutByOther", true},
    {11, "LockedByOther", true},
    {12, "MarkedForAddByOther", true},
    {13, "MarkedForDeleteByOther", true},
    {14, "DeletedAtHead", true},
    {15, "Ignore", false},
    {16, "IgnoreException", true},
    {17, "RevisionLimit", false},
    {18, "RepoLinkFaulted", false},
    {19, "HintModified", true},
    {20, "HintMissing", true},
    {21, "HintExtra", true},
    {22, "MarkedForRename", false},
    {23, "MarkedForRenameByOther", false},
};

class WorkspaceFileTest : public ::testing::Test {
 protected:
  // Declared before model_, whose initializer reads the path; members are destroyed in reverse
  // order, so the directory also outlives the model.
  TempDir dir_;
  ModelHarness model_{dir_.path()};
};

TEST_F(WorkspaceFileTest, EveryFlagMovesItsBitAndCountsUpTheChainOnlyWhereTheTableSaysSo) {
  // One index runs over both tables, so a difference in length has to stop the test before the
  // loop.
  ASSERT_EQ(std::size(kExpectedFlags), kWorkspaceFileFlags.size());
  WorkspaceFile* file = model_.index.GetWorkspaceFile("/a/b/c/deep.txt", nullptr);
  // This file shares only /a and the root with the first one, so those two levels must count 2
  // while b and c count 1.
  WorkspaceFile* other = model_.index.GetWorkspaceFile("/a/other.txt", nullptr);
  std::vector<WorkspaceDirectory*> chain;
  for (WorkspaceDirectory* d = file->Directory(); d; d = d->Parent()) chain.push_back(d);
  ASSERT_EQ(chain.size(), 4u);  // c, b, a, root
  for (size_t i = 0; i < std::size(kExpectedFlags); ++i) {
    const FlagRow& row = kExpectedFlags[i];
    const WorkspaceFileFlagInfo& info = kWorkspaceFileFlags[i];
    SCOPED_TRACE(row.name);
    ASSERT_EQ(static_cast<int>(info.flag), row.bit);
    ASSERT_EQ(info.name, row.name);
    ASSERT_EQ(info.counted, row.counted);

    // Change counts keep growing from row to row, unlike the flag counters, so the starting values
    // are read afresh for each row.
    const int32_t changes = file->ChangeCount();
    std::vector<int32_t> dir_changes;
    for (auto* d : chain) dir_changes.push_back(d->ChangeCount());
    file->SetFlag(info.flag, true);
    other->SetFlag(info.flag, true);
    EXPECT_EQ(file->Flags() & (uint32_t{1} << row.bit), uint32_t{1} << row.bit);
    EXPECT_EQ(file->ChangeCount(), changes + 1);
    const int32_t expected = row.counted ? 1 : 0;
    EXPECT_EQ(chain[0]->Counter(info.flag), expected);
    EXPECT_EQ(chain[1]->Counter(info.flag), expected);
    EXPECT_EQ(chain[2]->Counter(info.flag), 2 * expected);  // both files lie below /a
    EXPECT_EQ(chain[3]->Counter(info.flag), 2 * expected);
    EXPECT_EQ(chain[0]->ChangeCount(), dir_changes[0] + expected);

    file->SetFlag(info.flag, true);  // the value it has: nothing moves
    EXPECT_EQ(file->ChangeCount(), changes + 1);
    EXPECT_EQ(chain[3]->Counter(info.flag), 2 * expected);

    file->SetFlag(info.flag, false);
    other->SetFlag(info.flag, false);
    EXPECT_FALSE(file->Has(info.flag));
    for (auto* d : chain) EXPECT_EQ(d->Counter(info.flag), 0);
  }
  EXPECT_EQ(file->Flags(), 0u);
  // The named setters are the same setters.
  file->SetMarkedAsMoveSource(true);
  EXPECT_TRUE(file->Has(WorkspaceFileFlag::MarkedAsMoveSource));
  EXPECT_EQ(chain[0]->Counter(WorkspaceFileFlag::MarkedAsMoveSource), 0);
  file->SetModified(true);
  EXPECT_EQ(chain[3]->Counter(WorkspaceFileFlag::Modified), 1);
}

TEST_F(WorkspaceFileTest, DirectoryOwnFlagsAreZeroOrOneAndTouchNoAncestor) {
  WorkspaceDirectory* dir = model_.index.GetOrCreateWorkspaceDirectoryForFile("/a/b/x.txt");
  WorkspaceDirectory* root = model_.index.RootDirectory();
  const int32_t root_changes = root->ChangeCount();
  dir->SetIgnore(true);
  // Setting the flag twice must still read 1: the value is a state, not a tally of calls.
  dir->SetIgnore(true);
  EXPECT_EQ(dir->IgnoreFlag(), 1);
  dir->SetIgnore(false);
  EXPECT_EQ(dir->IgnoreFlag(), 0);
  // Read once the flag is already clear, so the next call repeats the present value and must leave
  // the count alone.
  const int32_t changes = dir->ChangeCount();
  dir->SetIgnore(false);
  EXPECT_EQ(dir->ChangeCount(), changes);
  dir->SetRepoLinkFaulted(true);
  EXPECT_EQ(dir->RepoLinkFaultedFlag(), 1);
  EXPECT_EQ(root->ChangeCount(), root_changes);
}

TEST_F(WorkspaceFileTest, NamesComeFromTheDirectoryChain) {
  model_.LoadLinks({{"Game", "main", ""}, {"Tools", "main", "/tools/"}});
  WorkspaceFile* top = model_.index.GetWorkspaceFile("/a.c", nullptr);
  EXPECT_EQ(top->Directory(), model_.index.RootDirectory());
  EXPECT_EQ(top->RepositoryFileName(), "/a.c");
  EXPECT_EQ(top->Name(), "/a.c");
  WorkspaceFile* lib = model_.index.GetWorkspaceFile("/tools/src/lib/b.c", nullptr);
  EXPECT_EQ(lib->Name(), "/tools/src/lib/b.c");
  // The link's path is cut off the front, so /tools/src/lib/b.c becomes /src/lib/b.c, and the RUID
  // is generated from that shorter name.
  EXPECT_EQ(lib->RepositoryFileName(), "/src/lib/b.c");
  EXPECT_EQ(lib->RUID(), Utils::GenerateUID("/src/lib/b.c"));
  EXPECT_EQ(lib->Directory()->Name(), "/tools/src/lib");
  // From the link's root at /tools, src and lib give 2; from the workspace root, tools, src and
  // lib give 3.
  EXPECT_EQ(lib->Directory()->LinkDepth(), 2);
  EXPECT_EQ(lib->Directory()->Depth(), 3);
  EXPECT_EQ(model_.index.GetOrCreateWorkspaceDirectoryForFile("/src/x")->Name(), "/src");
  EXPECT_EQ(model_.index.RootDirectory()->Name(), "");
  EXPECT_EQ(model_.Link(1).RootDirectory()->RUID(), 0u);
}

TEST_F(WorkspaceFileTest, RevisionHistoryLookups) {
  model_.LoadLinks({{"Game", "main", ""}});
  RepositoryLink& link = model_.Link();
  const UInt128 same = 0xABCDEF;
  model_.links.AddRepositoryChangeList(link, MakeChangeList(10, {Op("add", "/f.txt", 1, 3, 1)}));
  WorkspaceFile* file = model_.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/f.txt"));
  ASSERT_NE(file, nullptr);
  // One operation answers any index.
  EXPECT_EQ(file->GetOperationAtRevision(0)->R, 1u);
  EXPECT_EQ(file->GetOperationAtRevision(7)->R, 1u);
  for (uint32_t r = 2; r <= 5; ++r) {
    // Revisions 2 and 5 share size 9 and one MD5, while 3 and 4 use their own number for both.
    const bool twin = r == 2 || r == 5;
    model_.links.AddRepositoryChangeList(
        link, MakeChangeList(10 + r, {Op("edit", "/f.txt", r, twin ? 9 : r, twin ? same : r)}));
  }
  EXPECT_EQ(file->OperationCount(), 5u);
  // The argument is a zero-based index, so 2 finds revision 3.
  EXPECT_EQ(file->GetOperationAtRevision(2)->R, 3u);
  // Revisions 2 and 5 both fit, and the newer one is the answer.
  EXPECT_EQ(file->GetRevisionByFileSizeAndMD5(9, same), 5u);
  EXPECT_EQ(file->GetRevisionByFileSizeAndMD5(9, 1), std::nullopt);
  const uint64_t t = file->GetOperationAtRevision(2)->OwnerChangeList->T;
  EXPECT_EQ(file->GetRevisionAtTimeStamp(t)->R, 3u);
  // A time with no revision at or before it gives null, not the oldest revision.
  EXPECT_EQ(file->GetRevisionAtTimeStamp(t - 100), nullptr);
  EXPECT_TRUE(file->Has(WorkspaceFileFlag::PresentOnDepot));

  // An edit carrying a move destination renames the file; a delete marks the head.
  ChangeList::Operation rename = Op("edit", "/f.txt", 6, 9, same);
  rename.MD = ChangeList::MoveInformation{"main", "/g.txt", Utils::GenerateUID("/g.txt"), 1};
  model_.links.AddRepositoryChangeList(link, MakeChangeList(20, {rename}));
  EXPECT_EQ(file->FileName(), "g.txt");
  // The delete still carries the path /f.txt and reaches the same object, so the rename changed
  // the file's name but not how operations find it.
  model_.links.AddRepositoryChangeList(link, MakeChangeList(21, {Op("delete", "/f.txt", 7)}));
  EXPECT_TRUE(file->Has(WorkspaceFileFlag::DeletedAtHead));
}

}  // namespace
}  // namespace vscm::testing
