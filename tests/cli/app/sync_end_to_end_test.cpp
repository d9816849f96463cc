// sync, reconcile and clean-workspace of the vscm program against a real server holding a
// submitted tree: the files arrive byte for byte, reconcile lists what was changed, removed and
// added on disk, a clean brings the tree back, and a destination receives a copy.
#include <gtest/gtest.h>

#include "tests/cli/app/synced_tree_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing_util::LastLine;

TEST(SyncEndToEndTest, SyncReconcileAndCleanOfASubmittedTree) {
  testing_util::TempDir dir;
  testing_util::SyncedTreeServer server(dir);
  ASSERT_TRUE(server.Start({{"/big.bin", 10 * 1024 * 1024 + 1},
                            {"/d1/a.txt", 1000},
                            {"/d1/b.txt", 0},
                            {"/d2/deep/c.bin", 70000}}));
  const fs::path& root = server.Root();
  // This process's own sign-in keeps what it keeps in the test run's data directory, never in
  // the home folder of whoever runs the tests.
  const Result<std::string> own_data = Utils::GetApplicationDataPath();
  ASSERT_TRUE(own_data.ok());
  EXPECT_TRUE(own_data->starts_with(testing_util::SyncedTreeServer::DriverData().string()))
      << *own_data;

  auto run = server.Run({"sync"}, root);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(LastLine(run.err).starts_with("Result: Ok")) << run.err;
  EXPECT_EQ(server.Differences(root), std::vector<std::string>());

  // Changes on disk: one file changed, one removed, one added.
  testing_util::WriteFile(root / "d1/a.txt", "changed");
  fs::remove(root / "d2/deep/c.bin");
  testing_util::WriteFile(root / "d2/new.txt", "new");
  run = server.Run({"reconcile"}, root / "d1");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Workspace: ws-sync  (" + root.string() +
                         ")\nFiles:\n"
                         "  /d1/a.txt  [modified]\n"
                         "  /d2/deep/c.bin  [missing]\n"
                         "  /d2/new.txt  [extra]\n"
                         "Summary:\n  Files: 3\n  Modified: 1\n  Missing: 1\n  Extra: 1\n"
                         "  Not latest: 0\n");
  run = server.Run({"reconcile", "--extra:true", "--summary:false"}, root);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Workspace: ws-sync  (" + root.string() + ")\nFiles:\n  /d2/new.txt  [extra]\n");

  // A clean brings the submitted tree back and drops the extra file.
  run = server.Run({"clean-workspace"}, root);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(server.Differences(root), std::vector<std::string>());
  EXPECT_FALSE(fs::exists(root / "d2/new.txt"));
  run = server.Run({"clean-workspace", "--clid:99"}, root);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_TRUE(LastLine(run.err).starts_with("Result: InvalidParameters")) << run.err;

  // Directories as a list: one outside the root is refused by the helper.
  run = server.Run({"sync", R"(--directory:{"d1","/elsewhere"})"}, root);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_TRUE(run.err.ends_with("Directory must be under workspace root\n")) << run.err;
  run = server.Run({"sync", "--force:true", R"(--directory:["d1","d2"])"}, root);
  EXPECT_EQ(run.exit_code, 0) << run.err;

  // A destination gets a copy; the workspace keeps its state.
  const fs::path copy = dir.path() / "copy";
  run = server.Run({"sync", "--destination:" + copy.string()}, root);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(server.Differences(copy), std::vector<std::string>());

  run = server.Run({"refresh"}, root);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(LastLine(run.err).starts_with("Result: Ok")) << run.err;
}

}  // namespace
}  // namespace vscm
