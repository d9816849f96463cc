/*
 * Checks how a repository map ties workspace paths to a repository and branch, from its stored
 * form to look-ups. Set stores each path with forward slashes and a leading slash and keeps the
 * entries unique and sorted. GetEntryByWorkspacePath compares the text as given, so its callers
 * must pass the stored form, while DeleteEntryByPath accepts looser spellings. FindEntryForPath
 * picks the longest entry that matches in whole segments. The validity cases fill Entries
 * directly, so that malformed values arrive as written.
 */
#include "protocol/model/repository_map.h"

#include <gtest/gtest.h>

#include "tests/protocol/model/data_model_golden.h"
#include "tests/support/json_golden_test_util.h"

namespace vscm {
namespace {

using golden::kMapsFile;

using testing::ExpectRoundTrip;
using testing::ReadJson;
using testing::WriteJson;

using Paths = std::vector<std::string>;
// Lists the paths in stored order, so a comparison checks the sorting as well as the content. A
// null path appears as "<null>" to keep it distinct from an empty one.
Paths PathsOf(const RepositoryMap& map) {
  Paths out;
  for (const auto& e : map.Entries) out.push_back(e.WorkspacePath.value_or("<null>"));
  return out;
}

TEST(RepositoryMapStoredTest, MapsFileReadsBackAndWritesAgainByteIdentical) {
  RepositoryMaps maps;
  RepositoryMap first("Game-main");
  first.Set("/", "Game", "main");
  maps.insert_or_assign("Game-main", first);
  auto read = ReadJson<RepositoryMaps>(kMapsFile);
  EXPECT_EQ(*read.Find("Game-main"), first);
  ExpectRoundTrip<RepositoryMaps>(kMapsFile);
  EXPECT_EQ(WriteJson(RepositoryMaps(), true), "{}");
  // A default map writes just its entry list; neither a name nor the Custom flag appears.
  EXPECT_EQ(WriteJson(RepositoryMap()), R"({"Entries":[]})");
}

TEST(RepositoryMapTest, FixPath) {
  // FixPath turns backslashes into slashes and adds a leading slash where there is none. It does
  // nothing else: double slashes, a trailing slash and blanks stay, so " a " becomes "/ a ".
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "/"},           {"/", "/"},      {"a\\b", "/a/b"},  {"\\a\\", "/a/"},
      {"a//b/", "/a//b/"}, {" a ", "/ a "}, {"/x\\y", "/x/y"},
  };
  for (const Case& c : cases) EXPECT_EQ(RepositoryMap::FixPath(c.in), c.want) << c.in;
}

TEST(RepositoryMapTest, SetKeepsPathsUniqueAndSorted) {
  RepositoryMap map("m");
  // The paths go in unsorted and partly without a leading slash, so the order checked below has to
  // come from Set itself.
  map.Set("/", "R", "main");
  map.Set("zeta", "R", "b1");
  map.Set("Alpha\\sub", "R", "b2");
  map.Set("alpha", "R", "b3");
  map.Set("/10", "R", "b4");
  map.Set("/_x", "R", "b5");
  EXPECT_TRUE(map.Custom);
  // Separator and punctuation first, digits, then letters with lower case before upper case.
  EXPECT_EQ(PathsOf(map), (Paths{"/", "/_x", "/10", "/alpha", "/Alpha/sub", "/zeta"}));

  // Same path: replaced in place, Custom untouched; another letter case is another entry.
  map.Custom = false;
  // The backslash form becomes "/zeta", which already exists, so its repository and branch are
  // overwritten. It sorts last, which is why back() finds it.
  map.Set("\\zeta", "R2", "b9");
  EXPECT_FALSE(map.Custom);
  EXPECT_EQ(map.Entries.back().Repository, "R2");
  EXPECT_EQ(map.Entries.back().Branch, "b9");
  map.Set("/ZETA", "R", "b1");
  // Six entries plus "/ZETA" make seven, and adding one sets Custom again.
  EXPECT_EQ(map.Entries.size(), 7u);
  EXPECT_TRUE(map.Custom);

  EXPECT_EQ(map.GetEntryByWorkspacePath("zeta"), nullptr);  // not normalised here
  EXPECT_NE(map.GetEntryByWorkspacePath("/zeta"), nullptr);
  // Unlike the look-up above, the deletion normalises its argument: "ZETA" removes "/ZETA" and
  // leaves "/zeta" alone.
  EXPECT_TRUE(map.DeleteEntryByPath("ZETA"));
  // The result is true even when no entry matches, so it does not tell whether something was
  // removed.
  EXPECT_TRUE(map.DeleteEntryByPath("nothing"));
  EXPECT_EQ(map.GetEntryByWorkspacePath("/ZETA"), nullptr);
  EXPECT_EQ(map.Entries.size(), 6u);
}

TEST(RepositoryMapTest, CloneIsIndependent) {
  RepositoryMap map("m");
  map.Set("/", "R", "main");
  RepositoryMap clone = map.CloneMe();
  // One change replaces an existing entry and the other adds one, so sharing either the list or
  // its elements would show in the original map.
  clone.Set("/", "R", "dev");
  clone.Set("/x", "R", "dev");
  EXPECT_EQ(map.Entries.size(), 1u);
  EXPECT_EQ(map.Entries[0].Branch, "main");
  EXPECT_EQ(clone.Name, "m");
}

TEST(RepositoryMapTest, IsValid) {
  auto map_with = [](std::optional<std::string> name, std::string path, std::string repo,
                     std::string branch) {
    RepositoryMap map;
    map.Name = std::move(name);
    map.Entries.push_back({std::move(path), std::move(repo), std::move(branch)});
    return map;
  };
  struct Case {
    const char* what;
    RepositoryMap map;
    bool want;
  };
  // The helper takes a plain string for the branch, so a null one has to be set afterwards.
  RepositoryMap null_branch = map_with("m", "/", "R", "b");
  null_branch.Entries[0].Branch.reset();
  // The name and branch cases sit on both sides of their limits: 64 characters pass and 65 fail,
  // 128 pass and 129 fail. The path length counts the leading slash, so 1 + 1024 gives the refused
  // 1025.
  Case cases[] = {
      {"fine", map_with("m", "/x", "R", "b"), true},
      {"64-character name", map_with(std::string(64, 'n'), "/", "R", "b"), true},
      {"65-character name", map_with(std::string(65, 'n'), "/", "R", "b"), false},
      {"no name", map_with(std::nullopt, "/", "R", "b"), false},
      {"blank name", map_with("  ", "/", "R", "b"), false},
      {"no entries", RepositoryMap("m"), false},
      {"128-character branch", map_with("m", "/", "R", std::string(128, 'b')), true},
      {"129-character branch", map_with("m", "/", "R", std::string(129, 'b')), false},
      {"257-character repository", map_with("m", "/", std::string(257, 'r'), "b"), false},
      {"1025-character path", map_with("m", "/" + std::string(1024, 'p'), "R", "b"), false},
      {"control character", map_with("m", "/a\nb", "R", "b"), false},
      {"null branch", null_branch, false},
      // The workspace path is joined to a workspace root: whole "." and ".." segments are out.
      {"path that climbs", map_with("m", "/src/../../x", "R", "b"), false},
      {"path that climbs with backslashes", map_with("m", "\\src\\..", "R", "b"), false},
      {"path with a . segment", map_with("m", "/./x", "R", "b"), false},
      {"two dots inside a name", map_with("m", "/a..b", "R", "b"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.map.IsValid(), c.want) << c.what;
}

TEST(RepositoryMapTest, WholeSegmentPrefixes) {
  // A prefix has to end at a segment boundary, so "/src" covers "/src/a" but not "/src2/a". A
  // trailing slash on the prefix makes no difference, and letter case counts.
  struct Case {
    const char* prefix;
    const char* path;
    bool want;
  } cases[] = {
      {"/", "/a/b", true},        {"/src", "/src", true},    {"/src", "/src/a", true},
      {"/src", "/src2/a", false}, {"/src/", "/src/a", true}, {"/src", "/sr", false},
      {"/src", "/SRC/a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RepositoryMap::IsPathPrefix(c.prefix, c.path), c.want) << c.prefix << " " << c.path;
  }
  RepositoryMap map("m");
  map.Set("/", "R", "main");
  map.Set("/src", "S", "main");
  map.Set("/src/lib", "L", "main");
  // "/src" matches the first letters of "/src2/a" but not its whole first segment, so the root
  // entry answers.
  EXPECT_EQ(map.FindEntryForPath("/src2/a")->Repository, "R");
  // All three entries cover this path and the longest wins. For "/src/libs" below, "/src/lib"
  // drops out and "/src" is the longest left.
  EXPECT_EQ(map.FindEntryForPath("/src/lib/x.cpp")->Repository, "L");
  EXPECT_EQ(map.FindEntryForPath("/src/libs")->Repository, "S");
  // With no covering entry the result is null, so a caller may dereference it only when it knows
  // that a root entry exists.
  EXPECT_EQ(RepositoryMap("e").FindEntryForPath("/a"), nullptr);
}

}  // namespace
}  // namespace vscm
