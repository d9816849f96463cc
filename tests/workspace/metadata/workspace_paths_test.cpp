// Where a workspace keeps its state, which names may build those paths, and how the root
// folder is normalised.
#include "workspace/metadata/workspace_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vscm::testing {
namespace {

// The data directory is given with a trailing slash, yet the expected paths have a single slash at
// the join.
TEST(WorkspacePathsTest, TableUnderTheDataDirectory) {
  auto p = WorkspacePaths::Build("/d/", "alice-desk", "alice", "G1");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->MetadataFolder, "/d/workspaces/alice-desk");
  // The description file lies beside the metadata folder, not inside it, so removing that folder
  // alone leaves the description.
  EXPECT_EQ(p->DescriptionFile, "/d/workspaces/alice-desk.json");
  EXPECT_EQ(p->TempFolder, "/d/workspaces/alice-desk/Tmp");
  EXPECT_EQ(p->FilesNotAtLatestFile, "/d/workspaces/alice-desk/oodf.json");
  EXPECT_EQ(p->WorkspaceCLsFile, "/d/workspaces/alice-desk/workspacecls/cls.json");
  EXPECT_EQ(p->WorkspaceCLAttachmentFilesFolder,
            "/d/workspaces/alice-desk/metadata/workspacecl-attachments");
  EXPECT_EQ(p->ResetFile, "/d/workspaces/alice-desk/alice-desk.reset.json");
  // Stash paths are built from the user and the server GUID without the workspace name, so two
  // workspaces of alice on G1 share them.
  EXPECT_EQ(p->LocalStashesFile, "/d/stashes/alice/G1/LocalStashChangeLists.json");
  EXPECT_EQ(p->StashAttachmentMetadataFolder, "/d/stashes/alice/G1/attachments/metadata");
  // Without a server GUID there is no shared stash folder to point into.
  EXPECT_EQ(WorkspacePaths::Build("/d/", "alice-desk", "alice", "")->StashFolder, "");
}

TEST(WorkspacePathsTest, NamesThatWouldLeaveTheirFolderAreRefused) {
  struct Case {
    const char* name;
    const char* user;
    const char* guid;
  };
  // Each row differs from alice-desk, alice, G in one argument, so a row that is accepted points
  // at the argument whose check let it through.
  const Case refused[] = {
      {"..", "alice", "G"},       {"desk.", "alice", "G"},      {"desk ", "alice", "G"},
      {"a/b/c", "alice", "G"},    {"abc", "alice", "G"},        {"alice-desk", "..", "G"},
      {"alice-desk", "a/b", "G"}, {"alice-desk", "alice", "."}, {"alice-desk", "alice", "a\\b"},
  };
  for (const Case& c : refused) {
    auto p = WorkspacePaths::Build("/d/", c.name, c.user, c.guid);
    ASSERT_FALSE(p.ok()) << c.name << " " << c.user << " " << c.guid;
    EXPECT_EQ(p.status().code(), ResultCode::InvalidParameters);
  }
}

TEST(WorkspacePathsTest, RootNormalisation) {
  // A relative root is anchored at the current directory, so its expected value is computed at run
  // time: in /tmp, "game" becomes /tmp/game.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string given, want;
  };
  const Case cases[] = {
      {"/home/alice/game/", "/home/alice/game"},
      {"/home/alice/game///", "/home/alice/game"},
      {"\\home\\alice\\game\\", "/home/alice/game"},
      {"/", "/"},  // the file-system root keeps its single slash
      {"//", "/"},
      {"game", cwd + "/game"},
      {"/home/alice/game", "/home/alice/game"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeWorkspaceRootPath(c.given), c.want) << c.given;
}

}  // namespace
}  // namespace vscm::testing
