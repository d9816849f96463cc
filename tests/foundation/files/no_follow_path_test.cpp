#include "foundation/files/no_follow_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// A root with a file, a folder, a link to a folder outside and a link to a file outside.
class NoFollowPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root_ / "a.txt", "a");
    WriteFile(root_ / "dir/b.txt", "b");
    WriteFile(outside_ / "c.txt", "outside");
    fs::create_directory_symlink(outside_.path(), root_ / "linkdir");
    fs::create_symlink(outside_ / "c.txt", root_ / "dir/link.txt");
  }
  TempDir root_;
  TempDir outside_;
};

TEST_F(NoFollowPathTest, StatOpenAndRemoveNeverPassALink) {
  const struct {
    const char* name;
    int stat_error;  // 0: found
    bool is_link;
    bool opens;
    const char* first_link;
  } cases[] = {
      {"/a.txt", 0, false, true, ""},
      {"dir/b.txt", 0, false, true, ""},
      {"/dir/link.txt", 0, true, false, "dir/link.txt"},
      {"/linkdir", 0, true, false, "linkdir"},
      {"/linkdir/c.txt", ELOOP, false, false, "linkdir"},
      {"/a.txt/x", ENOTDIR, false, false, ""},
      {"/nothing/x", ENOENT, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st {};
    EXPECT_EQ(Utils::StatNoFollow(root_.path(), c.name, &st), c.stat_error);
    if (c.stat_error == 0) {
      EXPECT_EQ(S_ISLNK(st.st_mode), c.is_link);
    }
    const int fd = Utils::OpenNoFollow(root_.path(), c.name, O_RDONLY);
    EXPECT_EQ(fd >= 0, c.opens);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(Utils::FirstLinkOnPath(root_.path(), c.name), c.first_link);
  }
  // A link is removed itself; a path through one is refused, naming the link.
  const Status through = Utils::RemoveNoFollow(root_.path(), "/linkdir/c.txt");
  EXPECT_FALSE(through.ok());
  EXPECT_NE(through.message().find("passes through the link '" + (root_ / "linkdir").string()),
            std::string::npos)
      << through.message();
  EXPECT_TRUE(Utils::RemoveNoFollow(root_.path(), "/dir/link.txt").ok());
  EXPECT_TRUE(Utils::RemoveNoFollow(root_.path(), "/linkdir").ok());
  EXPECT_TRUE(Utils::RemoveNoFollow(root_.path(), "/gone.txt").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "linkdir")));
  EXPECT_EQ(ReadFile(outside_ / "c.txt"), "outside");
  // A root reached through a link of its own is still a root.
  fs::create_directory_symlink(root_.path(), outside_ / "root-link");
  struct stat st {};
  EXPECT_EQ(Utils::StatNoFollow(outside_ / "root-link", "/dir/b.txt", &st), 0);
}

}  // namespace
}  // namespace vscm
