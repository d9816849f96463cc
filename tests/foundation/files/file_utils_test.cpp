/*
 * Checks the Utils file helpers in two ways. The renaming, write-permission and removal tests work
 * on real files in a temporary directory of their own and then look at names, contents and entry
 * counts on disk. The two path checks are given only strings, tables of names to refuse followed
 * by names that must pass. No test depends on another.
 */
#include "foundation/files/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// Counts direct entries only, without descending. The empty braces become a default-constructed
// iterator, which is the end of a directory walk.
size_t CountEntries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(AttemptRenameFileCasing, RenamesWithinItsDirectory) {
  TempDir dir;
  WriteFile(dir / "Readme.md", "text");
  ASSERT_TRUE(Utils::AttemptRenameFileCasing(dir / "Readme.md", "README.md").ok());
  EXPECT_EQ(ReadFile(dir / "README.md"), "text");
  // Needs a case-sensitive file system: elsewhere the old spelling would still find the renamed
  // file.
  EXPECT_FALSE(fs::exists(dir / "Readme.md"));
  // One entry proves that neither a copy nor an intermediate name stays behind.
  EXPECT_EQ(CountEntries(dir.path()), 1u);
}

TEST(AttemptRenameFileCasing, RefusesBadArgumentsAndPutsTheFileBackOnFailure) {
  TempDir dir;
  WriteFile(dir / "a.txt", "mine");
  WriteFile(dir / "b.txt", "theirs");
  EXPECT_EQ(Utils::AttemptRenameFileCasing("", "x").message(), "path");
  EXPECT_EQ(Utils::AttemptRenameFileCasing(dir / "a.txt", " ").message(), "newFileName");
  EXPECT_EQ(Utils::AttemptRenameFileCasing(dir / "a.txt", "a.txt").message(),
            "Filenames are equal.");
  // The message holds more than this sentence, so it is searched, not compared whole.
  EXPECT_NE(
      Utils::AttemptRenameFileCasing(dir / "nope", "x").message().find("Source file not found."),
      std::string::npos);
  // An existing target is never replaced, and the file is not left under its temporary name.
  EXPECT_FALSE(Utils::AttemptRenameFileCasing(dir / "a.txt", "b.txt").ok());
  EXPECT_EQ(ReadFile(dir / "a.txt"), "mine");
  EXPECT_EQ(ReadFile(dir / "b.txt"), "theirs");
  EXPECT_EQ(CountEntries(dir.path()), 2u);
}

TEST(JoinPathUnderRoot, RefusesPathsThatCouldLeaveTheRoot) {
  const fs::path root = "/srv/root";
  const std::string_view refused[] = {"",     "/etc/passwd", "../x", "a/../../x", "a/./b", ".",
                                      "a//b", "a/",          "a\\b", "..",        "a/.."};
  for (std::string_view rel : refused) {
    EXPECT_FALSE(Utils::JoinPathUnderRoot(root, rel).ok()) << rel;
  }
  // The explicit length keeps the zero byte in the view; built from the bare literal it would end
  // after "a" and test another name.
  EXPECT_FALSE(Utils::JoinPathUnderRoot(root, std::string_view("a\0b", 3)).ok());
  // "..name" merely begins with two dots. Only a component that is exactly ".." climbs, so a plain
  // prefix test would refuse too much.
  auto ok = Utils::JoinPathUnderRoot(root, "dir/..name/file.txt");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, fs::path("/srv/root/dir/..name/file.txt"));
}

TEST(IsSafeRootedPath, TakesOnlyRootedNamesThatStayUnderAnyRoot) {
  const std::string_view refused[] = {"",      "/",   "a/b", "/a/../b", "/a/./b", "/..",
                                      "/a//b", "/a/", "//a", "/a\\b",   "/.",     "/a/.."};
  for (std::string_view name : refused) EXPECT_FALSE(Utils::IsSafeRootedPath(name)) << name;
  // Length 4 again carries the zero byte into the check.
  EXPECT_FALSE(Utils::IsSafeRootedPath(std::string_view("/a\0b", 4)));
  for (std::string_view name : {"/a", "/dir/..name/file.txt", "/a b/c.d", "/.hidden/x"}) {
    EXPECT_TRUE(Utils::IsSafeRootedPath(name)) << name;
  }
}

TEST(RemoveReadOnlyFromFileIfPresent, GivesBackWritePermission) {
  TempDir dir;
  WriteFile(dir / "ro", "x");
  // Replaces the whole mode, leaving 0400, so the write bit seen below can only come from the
  // call.
  fs::permissions(dir / "ro", fs::perms::owner_read);
  Utils::RemoveReadOnlyFromFileIfPresent(dir / "ro", nullptr);
  EXPECT_NE(fs::status(dir / "ro").permissions() & fs::perms::owner_write, fs::perms::none);
  Utils::RemoveReadOnlyFromFileIfPresent(dir / "missing", nullptr);  // nothing happens

  Utils::RemoveFileIfPresent(dir / "ro");
  Utils::RemoveFileIfPresent(dir / "missing");
  EXPECT_FALSE(fs::exists(dir / "ro"));
}

}  // namespace
}  // namespace vscm
