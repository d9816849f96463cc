/*
 * Checks what the server finds on disk at start-up: which repository descriptions are loaded, and
 * which changelist id is the highest already stored. Each test lays out a small tree in its own
 * temporary folder and scans it. The last one goes through the whole opening of the server state,
 * where the highest stored id decides the next id to hand out.
 */
#include "server/storage/repository_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/files/file_persistence.h"
#include "server/storage/server_state.h"
#include "tests/server/server_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using testing_util::TempDir;
using testing_util::WriteFile;

// Folder and name are separate so that a test can make them disagree. A failed ASSERT_TRUE leaves
// only this helper, and the calling test carries on.
void WriteDescription(const ServerPaths& paths, const std::string& folder,
                      const std::string& name) {
  RepositoryDesc desc;
  desc.Name = name;
  BranchDesc main;
  main.Name = "main";
  main.RepositoryName = name;
  main.ParentBranchName = "root";
  desc.Branches.push_back(main);
  ASSERT_TRUE(
      Utils::SerializeAndSaveToFile(desc, paths.RepositoryDescription(folder), nullptr, true).ok());
}

TEST(RepositoryScanTest, AcceptsDescriptionsWhoseNameIsTheFolderNameExactly) {
  TempDir dir;
  const ServerPaths paths = ServerPaths::ForBase(dir.path().string());
  WriteDescription(paths, "Game", "Game");
  WriteDescription(paths, "Tools", "tools");  // differs in case only: not loaded
  fs::create_directories(paths.Repositories + "Empty");
  // A lone brace is incomplete JSON. The scan must pass over this folder and still return the
  // others.
  WriteFile(paths.Repositories + "Damaged/Damaged.json", "{");
  // Only the backup left by an interrupted save.
  WriteDescription(paths, "Art", "Art");
  fs::rename(paths.RepositoryDescription("Art"), paths.RepositoryDescription("Art") + ".backup");

  std::set<std::string> names;
  for (const RepositoryDesc& d : ScanRepositories(paths)) names.insert(*d.Name);
  EXPECT_EQ(names, (std::set<std::string>{"Game", "Art"}));
  // A base folder that does not exist counts as having no repositories.
  EXPECT_TRUE(ScanRepositories(ServerPaths::ForBase((dir / "none").string())).empty());
}

TEST(RepositoryScanTest, OfNamesThatDifferOnlyInCaseTheFirstListedIsLoaded) {
  TempDir dir;
  const ServerPaths paths = ServerPaths::ForBase(dir.path().string());
  WriteDescription(paths, "Game", "Game");
  WriteDescription(paths, "GAME", "GAME");
  std::string first_listed;
  // The order of a directory listing is unspecified, so the expected winner is read from the disk
  // and not assumed. The two folders can exist side by side only on a case-sensitive file system.
  for (const auto& e : fs::directory_iterator(paths.Repositories)) {
    first_listed = e.path().filename().string();
    break;
  }
  auto repos = ScanRepositories(paths);
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(*repos[0].Name, first_listed);
}

TEST(RepositoryScanTest, HighestStoredChangeListIdFollowsTheHighestNumberedFolders) {
  TempDir dir;
  const std::string branch = (dir / "b/").string();
  EXPECT_EQ(HighestStoredChangeListId(branch), 0u);
  // Folders are named after the id divided by 1000 and by 100, so 56789 lies in 56/567. They must
  // be compared as numbers: as text "9" sorts after "56", and 9999 would win. The digest files are
  // no changelists.
  for (const char* f : {"ChangeLists/1/10/1000.json", "ChangeLists/1/19/1999.json",
                        "ChangeLists/56/567/56789.json", "ChangeLists/56/567/56701.json",
                        "ChangeLists/56/567/digest.json", "ChangeLists/99/990/notes.txt",
                        "ChangeLists/9/99/9999.json", "ChangeLists/56/digest.json"}) {
    WriteFile(branch + f, "{}");
  }
  // The highest bucket holds no changelist, so the next one counts.
  EXPECT_EQ(HighestStoredChangeListId(branch), 56789u);
}

// A branch name read from a description is a folder name: one that climbs out of the
// repository's folder must not let a folder elsewhere on the disk raise the id sequence.
TEST(RepositoryScanTest, StartUpCountsOnlyBranchesWhoseNamesAreFolderNames) {
  TempDir dir;
  testing_util::QuietServerLog();
  const ServerPaths paths = ServerPaths::ForBase((dir / "srv").string());
  // The temporary state is gone at the end of this statement, before the second one opens the same
  // files.
  ASSERT_TRUE(ServerState().Open(paths, "VORLEN").ok());  // a new server's files
  RepositoryDesc desc;
  desc.Name = "Game";
  for (const char* name : {"main", "../../../../outside", ".."}) {
    BranchDesc b;
    b.Name = name;
    b.RepositoryName = "Game";
    b.ParentBranchName = "root";
    desc.Branches.push_back(b);
  }
  ASSERT_TRUE(
      Utils::SerializeAndSaveToFile(desc, paths.RepositoryDescription("Game"), nullptr, true).ok());
  WriteFile(BranchFolder(paths, "Game", "main") + "ChangeLists/1/15/1500.json", "{}");
  // Each bad name has a changelist waiting where it leads. Following the climbing name would make
  // the next id 1000000, and following ".." would make it 100000; main alone gives 1500 + 1.
  WriteFile((dir / "outside/ChangeLists/999/9999/999999.json").string(), "{}");
  WriteFile(paths.Repositories + "Game/ChangeLists/99/999/99999.json", "{}");

  ServerState state;
  ASSERT_TRUE(state.Open(paths, "VORLEN").ok());
  EXPECT_EQ(state.ids().NextAvailableId(), 1501u);
}

}  // namespace
}  // namespace vscm
