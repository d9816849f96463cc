// The branch's file and directory model and its access chain from the branch down to one file.
#include <gtest/gtest.h>

#include "tests/server/branches/branch_test_util.h"

namespace vscm {
namespace {
using testing_util::BranchWorld;
using testing_util::CLOp;
using testing_util::Hash;
using testing_util::MakeCL;

TEST(BranchFileModelTest, FilesAreFiledUnderTheirFolders) {
  BranchWorld world;
  auto branch = world.Make();
  branch->AddChangeList(MakeCL(1001, {CLOp("add", "/top.txt")}));
  EXPECT_EQ(branch->DirectoryEntryCount(), 1u);  // the root only
  branch->AddChangeList(MakeCL(1002, {CLOp("add", "/a/b/c.txt"), CLOp("add", "/a/d.txt")}));
  ASSERT_EQ(branch->DirectoryEntryCount(), 3u);
  const DirectoryEntry* a = branch->FindDirectoryEntry(Utils::GenerateUID("/a"));
  const DirectoryEntry* ab = branch->FindDirectoryEntry(Utils::GenerateUID("/a/b"));
  ASSERT_TRUE(a && ab);
  EXPECT_EQ(a->Name, "/a");
  EXPECT_EQ(a->ParentUID, 0u);
  EXPECT_EQ(ab->ParentUID, a->UID);
  EXPECT_EQ(ab->Parent, a);
  EXPECT_EQ(a->Files.size(), 1u);
  const FileEntry* c = branch->FindFileEntry(Utils::GenerateUID("/a/b/c.txt"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->directory(), ab);
  EXPECT_EQ(branch->FindDirectoryEntry(0)->Files.size(), 1u);

  // A delete of a file never held changes nothing; a head "move" counts as deleted.
  branch->AddChangeList(
      MakeCL(1003, {CLOp("delete", "/never.txt", 2), CLOp("move", "/top.txt", 2)}));
  EXPECT_EQ(branch->FindFileEntry(Utils::GenerateUID("/never.txt")), nullptr);
  EXPECT_EQ(branch->FileEntryCount(), 3u);
  EXPECT_TRUE(branch->FindFileEntry(Utils::GenerateUID("/top.txt"))->IsDeletedAtHead());
  EXPECT_FALSE(c->IsDeletedAtHead());

  // A folder is one entry however its path is written: in another case, with a doubled
  // separator, or with backslashes.
  const struct {
    const char* file;
    const DirectoryEntry* folder;
  } spellings[] = {
      {"/A/B/upper.txt", ab},  {"/a//b/doubled.txt", ab}, {"\\a\\b\\back.txt", ab},
      {"/a/b//twice.txt", ab}, {"/A/top-of-a.txt", a},
  };
  // The second round files another file under each spelling, which is found as written then.
  uint64_t id = 1100;
  for (const char* suffix : {"", ".2"}) {
    for (const auto& spelling : spellings) {
      const std::string file = std::string(spelling.file) + suffix;
      SCOPED_TRACE(file);
      branch->AddChangeList(MakeCL(id++, {CLOp("add", file)}));
      const FileEntry* entry = branch->FindFileEntry(Utils::GenerateUID(file));
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->directory(), spelling.folder);
    }
  }
  EXPECT_EQ(branch->DirectoryEntryCount(), 3u);
}

TEST(BranchFileModelTest, ObliterateFollowsTheNamesOfAMovedFile) {
  BranchWorld world;
  auto branch = world.Make();
  branch->AddChangeList(MakeCL(1001, {CLOp("add", "/old.txt")}));
  branch->AddChangeList(MakeCL(1002, {CLOp("edit", "/old.txt", 2)}));
  auto from = CLOp("delete", "/old.txt", 3);
  auto to = CLOp("add", "/new.txt");
  from.MD = ChangeList::MoveInformation{"main", "/new.txt", to.RUID, 1};
  to.MS = ChangeList::MoveInformation{"main", "/old.txt", from.RUID, 2};
  branch->AddChangeList(MakeCL(1003, {from, to}));
  branch->AddChangeList(MakeCL(1004, {CLOp("edit", "/new.txt", 2)}));
  auto gone = CLOp("delete", "/new.txt", 3);
  gone.Obliterate = true;
  branch->AddChangeList(MakeCL(1005, {gone}));
  for (const char* name : {"/old.txt", "/new.txt"}) {
    const FileEntry* e = branch->FindFileEntry(Utils::GenerateUID(name));
    ASSERT_EQ(e->OperationCount(), 3u);
    for (size_t r = 1; r <= 3; ++r) EXPECT_TRUE(e->Operation(r)->Obliterate) << name << r;
  }
  // A single revision is never marked.
  auto lone = world.Make("dev");
  lone->AddChangeList(MakeCL(2001, {CLOp("add", "/one.txt")}));
  auto only = CLOp("delete", "/one.txt", 2);
  only.Obliterate = true;
  lone->AddChangeList(MakeCL(2002, {only}));
  EXPECT_TRUE(lone->FindFileEntry(Utils::GenerateUID("/one.txt"))->Operation(1)->Obliterate);
}

// An entry keeps no name of its own: it reads the one of the operation that named it last, in
// a changelist the branch may share with its parent until it takes a copy of it.
TEST(BranchFileModelTest, AnEntryIsNamedByItsFirstRevisionOrItsNewestRenamingEdit) {
  BranchWorld world;
  auto parent = world.Make();
  const uint64_t uid = Utils::GenerateUID("/dir/case.txt");
  parent->AddChangeList(MakeCL(1001, {CLOp("add", "/dir/case.txt")}));
  auto rename = CLOp("edit", "/dir/case.txt", 2);
  rename.MD = ChangeList::MoveInformation{"main", "/dir/Case.txt", uid, 1};
  auto child = world.Make("dev", parent.get(), 1001);
  parent->AddChangeList(MakeCL(1002, {rename}));
  parent->AddChangeList(MakeCL(1003, {CLOp("edit", "/dir/case.txt", 3)}));
  EXPECT_EQ(parent->FindFileEntry(uid)->name(), "/dir/Case.txt");

  // The child forked before the rename; its obliterate copies the inherited changelist, and
  // its entry then reads the copy, which outlives the parent.
  child->AddChangeList(MakeCL(2001, {CLOp("edit", "/dir/case.txt", 2)}));
  auto gone = CLOp("delete", "/dir/case.txt", 3);
  gone.Obliterate = true;
  child->AddChangeList(MakeCL(2002, {gone}));
  parent.reset();
  const FileEntry* entry = child->FindFileEntry(uid);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->Operation(1)->Obliterate);
  EXPECT_EQ(entry->name(), "/dir/case.txt");
  EXPECT_EQ(entry->directory()->Files.front()->name(), "/dir/case.txt");
}

TEST(BranchFileModelTest, AccessChainFromFileToRepository) {
  BranchWorld world;
  world.AddUser("alice", "Staff");  // branch Read, Write on one file
  world.AddUser("dora", "Docs");    // Write below /docs only
  world.AddUser("fs.node", "FileServers");
  world.AddUser("ghost", "Ghosts");        // only a server-level rule
  world.AddUser("repo.user", "RepoWide");  // repository rule only
  world.rules().AccessPerGroup.insert_or_assign(Hash("Ghosts"), AccessLevel::Admin);
  auto& branch_rules = world.BranchRulesOf("main");
  branch_rules.AccessPerGroup.insert_or_assign(Hash("Staff"), AccessLevel::Read);
  FileRules one;
  one.AccessPerGroup.insert_or_assign(Hash("Staff"), AccessLevel::Write);
  branch_rules.Files.insert_or_assign(Utils::GenerateUID("/src/mine.txt"), one);
  DirectoryRules docs;
  docs.AccessPerGroup.insert_or_assign(Hash("Docs"), AccessLevel::Write);
  branch_rules.Directories.insert_or_assign(Utils::GenerateUID("/docs"), docs);
  world.rules().FindRepositoryRules("Proj")->AccessPerGroup.insert_or_assign(Hash("RepoWide"),
                                                                             AccessLevel::Write);
  auto branch = world.Make();
  branch->AddChangeList(MakeCL(1001, {CLOp("add", "/src/mine.txt"), CLOp("add", "/src/other.txt"),
                                      CLOp("add", "/docs/guide/a.md")}));
  struct Case {
    const char* user;
    const char* file;
    bool write;
  };
  const Case cases[] = {
      {"alice", "/src/mine.txt", true},      {"alice", "/src/other.txt", false},
      {"alice", "/src/new.txt", false},      {"dora", "/docs/guide/a.md", true},
      {"dora", "/docs/new/b.md", true},      {"dora", "/src/mine.txt", false},
      {"fs.node", "/src/other.txt", true},   {"ghost", "/src/other.txt", false},
      {"repo.user", "/src/other.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.file);
    const User* user = branch->Users().FindUserByName(c.user);
    ASSERT_TRUE(user);
    std::vector<FileOperationError> errors;
    FileOperation op = testing_util::PendingOp("edit", c.file);
    EXPECT_EQ(branch->ValidateUserRightsToFileOperation(*user, op, errors), c.write);
    EXPECT_EQ(errors.empty(), c.write);
    // By UID the branch knows only the folders of files it holds.
    if (branch->FindFileEntry(Utils::GenerateUID(c.file)) != nullptr) {
      EXPECT_EQ(branch->ValidateGroupAccessToFile(user->GroupIds, Utils::GenerateUID(c.file),
                                                  AccessLevel::Write),
                c.write);
    }
  }
  // A check for a file not yet in the branch makes no folders.
  EXPECT_EQ(branch->FindDirectoryEntry(Utils::GenerateUID("/docs/new")), nullptr);

  const auto on_branch = [&](const char* user, AccessLevel level) {
    return branch->ValidateGroupAccessToThisBranch(branch->Users().FindUserByName(user)->GroupIds,
                                                   level);
  };
  EXPECT_TRUE(on_branch("alice", AccessLevel::Read));
  EXPECT_FALSE(on_branch("alice", AccessLevel::Write));
  EXPECT_TRUE(on_branch("fs.node", AccessLevel::Admin));
  EXPECT_FALSE(on_branch("ghost", AccessLevel::Read));
  EXPECT_FALSE(on_branch("dora", AccessLevel::Read));
  EXPECT_TRUE(on_branch("repo.user", AccessLevel::Write));
}

}  // namespace
}  // namespace vscm
