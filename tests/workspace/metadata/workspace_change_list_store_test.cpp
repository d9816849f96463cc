// The workspace changelists when two processes have one workspace loaded: each save keeps what
// the other saved since, and puts only its own changes on top.
#include "workspace/metadata/workspace_change_list_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <vector>

#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {
namespace {

using testing_util::TempDir;

// Each changelist's description and files, by id.
std::map<uint64_t, std::pair<std::string, std::vector<uint64_t>>> Contents(
    const WorkspaceChangeListStore& store) {
  std::map<uint64_t, std::pair<std::string, std::vector<uint64_t>>> contents;
  for (const WorkspaceCL& cl : store.Snapshot()) {
    contents[cl.Id] = {cl.Description.value_or(""), cl.GetCopyOfAllFileWUIDs()};
  }
  return contents;
}

TEST(WorkspaceChangeListStoreTest, ASaveKeepsWhatAnotherProcessSavedSinceItLoaded) {
  TempDir dir;
  const std::string path = (dir.path() / "workspacecls" / "cls.json").string();
  {
    WorkspaceChangeListStore first(path, "ann", /*save=*/true);
    first.Load(nullptr);
    first.CreateWorkspaceCL(5, "five");
    first.CreateWorkspaceCL(6, "six");
    ASSERT_TRUE(first.AddFile(0, 1));
    ASSERT_TRUE(first.AddFile(5, 2));
    ASSERT_TRUE(first.AddFile(6, 3));
    ASSERT_TRUE(first.Save().ok());
  }
  WorkspaceChangeListStore editor(path, "ann", true);
  WorkspaceChangeListStore shell(path, "ann", true);
  editor.Load(nullptr);
  shell.Load(nullptr);

  editor.CreateWorkspaceCL(7, "seven");
  editor.RemoveFileFromAll(1);
  ASSERT_TRUE(editor.AddFile(7, 1));
  ASSERT_TRUE(editor.Save().ok());
  EXPECT_TRUE(shell.ChangedOnDisk());

  ASSERT_TRUE(shell.SetDescription(5, "five, edited"));
  shell.RemoveFileFromAll(2);
  ASSERT_TRUE(shell.AddFile(0, 2));
  // A changelist deleted here hands the files it still held to the default one.
  ASSERT_TRUE(shell.Remove(6).has_value());
  ASSERT_TRUE(shell.AddFile(0, 3));
  ASSERT_TRUE(shell.Save().ok());
  EXPECT_FALSE(shell.ChangedOnDisk());

  using Expected = std::map<uint64_t, std::pair<std::string, std::vector<uint64_t>>>;
  const Expected expected{
      {0, {"<default change list>", {2, 3}}}, {5, {"five, edited", {}}}, {7, {"seven", {1}}}};
  EXPECT_EQ(Contents(shell), expected);
  WorkspaceChangeListStore reloaded(path, "ann", true);
  reloaded.Load(nullptr);
  EXPECT_EQ(Contents(reloaded), expected);
}

TEST(WorkspaceChangeListStoreTest, ASaveWritesOnlyWhenThisProcessChangedSomething) {
  TempDir dir;
  const std::string path = (dir.path() / "workspacecls" / "cls.json").string();
  // Every write renames a new file into place: the same inode is the same file, not rewritten.
  const auto inode = [&path] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  WorkspaceChangeListStore store(path, "ann", /*save=*/true);
  store.Load(nullptr);
  const auto made = inode();
  ASSERT_NE(made, 0u);
  ASSERT_TRUE(store.Save().ok());
  EXPECT_EQ(inode(), made);

  ASSERT_TRUE(store.AddFile(0, 1));
  ASSERT_TRUE(store.Save().ok());
  const auto changed = inode();
  EXPECT_NE(changed, made);
  ASSERT_TRUE(store.Save().ok());
  EXPECT_EQ(inode(), changed);

  // A file that is gone is written anew, unchanged or not.
  std::filesystem::remove(path);
  ASSERT_TRUE(store.Save().ok());
  WorkspaceChangeListStore reloaded(path, "ann", true);
  reloaded.Load(nullptr);
  EXPECT_EQ(Contents(reloaded), Contents(store));
}

}  // namespace
}  // namespace vscm::testing
