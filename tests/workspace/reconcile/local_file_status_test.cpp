#include "workspace/reconcile/local_file_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;
using testing_util::WriteFile;

// Every name a listing holds, for comparing two listings of one folder whole.
std::string Describe(const DirectoryListing& listing) {
  std::string text = listing.listed ? "listed;" : "unlisted;";
  for (size_t i = 0; i < listing.files.size(); ++i) {
    text += " file " + listing.files[i];
    if (i < listing.statuses.size()) {
      const LocalFileStatus& s = listing.statuses[i];
      text += "(" + std::to_string(s.exists) + "," + std::to_string(s.size) + "," +
              std::to_string(s.ticks) + ")";
    }
  }
  for (const std::string& folder : listing.folders) text += " folder " + folder;
  for (const std::string& link : listing.links) text += " link " + link;
  for (const auto& [second, first] : listing.twins) text += " twin " + second + "=" + first;
  return text;
}

TEST(LocalFileStatusTest, TheParallelTreeHoldsEachFolderAsItsOwnListingHasIt) {
  TempDir dir;
  const std::string root = (dir.path() / "root").string();
  TempDir outside;
  WriteFile(outside / "secret.txt", "outside");
  // Folders three deep, with files, links and case-only twins of both kinds on the way.
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      for (int c = 0; c < 3; ++c) {
        const std::string folder =
            root + "/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c);
        for (int f = 0; f < 5; ++f) WriteFile(folder + "/f" + std::to_string(f) + ".txt", "x");
      }
    }
  }
  WriteFile(root + "/a1/Twin.txt", "T");
  WriteFile(root + "/a1/twin.txt", "t");
  WriteFile(root + "/a2/b0/Sub/inner.txt", "i");
  WriteFile(root + "/a2/b0/sub/inner.txt", "i");
  fs::create_directory_symlink(outside.path(), root + "/a3/b3/linked");
  fs::create_symlink(outside / "secret.txt", root + "/a0/key.txt");

  const auto tree = ListLocalTree(root, 8, nullptr, root);
  size_t folders = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() && !entry.is_symlink()) ++folders;
  }
  // The root and every real folder below it but the second spelling "sub" of "Sub".
  EXPECT_EQ(tree.size(), folders);
  for (const auto& [path, listing] : tree) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Describe(listing), Describe(ListLocalDirectory(path, true, root)));
  }
  EXPECT_FALSE(tree.contains(root + "/a3/b3/linked"));
  EXPECT_FALSE(tree.contains(root + "/a2/b0/sub"));
  ASSERT_TRUE(tree.contains(root + "/a1"));
  EXPECT_EQ(tree.at(root + "/a1").twins.size(), 1u);
}

TEST(LocalFileStatusTest, AFolderReplacedByALinkBeforeItIsReadIsNeverEntered) {
  TempDir dir;
  const std::string root = (dir.path() / "root").string();
  TempDir outside;
  WriteFile(outside / "secret.txt", "outside");
  WriteFile(outside / "child" / "leak.txt", "outside");
  WriteFile(root + "/sub/inner.txt", "inside");
  WriteFile(root + "/sub/child/c.txt", "inside");
  // The walk asks whether to stop before each folder it reads: the first time before the root,
  // the second before "sub", which by then the root's listing has named as a folder.
  int asked = 0;
  const auto swap_at_second_folder = [&] {
    if (++asked == 2) {
      fs::rename(root + "/sub", dir.path() / "aside");
      fs::create_directory_symlink(outside.path(), root + "/sub");
    }
    return false;
  };
  const auto tree = ListLocalTree(root, 1, swap_at_second_folder, root);
  EXPECT_GE(asked, 2);
  ASSERT_TRUE(tree.contains(root));
  EXPECT_EQ(tree.at(root).folders, std::vector<std::string>{"sub"});
  ASSERT_TRUE(tree.contains(root + "/sub"));
  EXPECT_FALSE(tree.at(root + "/sub").listed);
  EXPECT_TRUE(tree.at(root + "/sub").files.empty());
  EXPECT_EQ(tree.size(), 2u);  // nothing below the link was read
}

}  // namespace
}  // namespace vscm::testing
