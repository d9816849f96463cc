/*
 * Checks which workspace files and folders the ignore rules mark as ignored, first on one rule set
 * in memory and then through the loader on a temporary workspace. The loader tests write
 * ".vscmignore" files, load links and rules, and read the resulting flags from the model. The
 * ignore file has to be on disk before the load, and a later edit shows only after a reload. Files
 * already in the model get their flags from the recursive refresh, while files first asked for
 * afterwards get them on creation.
 */
#include "workspace/ignore/ignore_rule_loader.h"

#include <gtest/gtest.h>

#include "tests/workspace/ignore/ignore_test_util.h"

namespace vscm::testing {
namespace {

using testing_util::TempDir;

TEST(WorkspaceIgnoreRuleSetTest, MatchesByUidsExtensionAndExceptions) {
  IgnoreRules::IgnoreRuleSet source;
  source.Directories = {"/build", "/keep"};
  source.Files = {"/Build/Out.bin", "/docs/readme.txt"};
  source.Extensions = {".TMP", ".obj"};
  source.Exceptions = {"/keep", "/docs/readme.txt", "/src/gen/table.bin"};
  WorkspaceIgnoreRules owner;
  // The last argument is the link's workspace path, which is put before each rule path: "/build"
  // becomes "/game/build". The returned set stays owned by `owner`, as the address check at the
  // end confirms.
  const WorkspaceIgnoreRuleSet& set = owner.Add(0, "", source, "/game");
  const auto uid = [](const char* name) { return Utils::GenerateUID(name); };
  struct Case {
    const char* what;
    uint64_t directory;
    uint64_t file;
    const char* name;
    bool ignored;
  };
  // A UID of 0 means that the directory or file is not given, so each row tests one kind of rule.
  // In the "/game/keep" row the name "a.tmp" also matches ".TMP", yet the exception wins.
  const Case cases[] = {
      {"nothing given", 0, 0, "", false},
      {"listed directory, under the link's path", uid("/game/build"), 0, "", true},
      {"directory not under the link's path", uid("/build"), 0, "", false},
      {"listed directory that is also an exception", uid("/game/keep"), 0, "a.tmp", false},
      {"listed file, other letter case", 0, uid("/game/build/out.bin"), "out.bin", true},
      {"listed file that is an exception", 0, uid("/game/docs/readme.txt"), "readme.txt", false},
      {"upper-case rule, lower-case file", 0, uid("/game/a/x.tmp"), "/a/x.tmp", true},
      {"lower-case rule, upper-case file", 0, uid("/game/a/x.OBJ"), "/a/x.OBJ", true},
      {"extension is the last one only", 0, uid("/game/a/x.tmp.bak"), "/a/x.tmp.bak", false},
      {"no extension", 0, uid("/game/Makefile"), "Makefile", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(set.IsIgnored(c.directory, c.file, c.name), c.ignored);
  }
  // Holds the folders above each exception up to the link's path, not the exceptions themselves:
  // "/src/gen/table.bin" gives /game/src/gen, /game/src and /game, while "/keep" gives only /game.
  EXPECT_EQ(set.ExceptionParentUIDs,
            (std::unordered_set<uint64_t>{uid("/game"), uid("/game/docs"), uid("/game/src"),
                                          uid("/game/src/gen")}));
  EXPECT_EQ(owner.RuleSetsByRepositoryPath.at(""), &set);
}

// Loads no links itself, because each test must first write its ignore files.
class IgnoreRuleLoaderTest : public ::testing::Test {
 protected:
  TempDir dir_;
  IgnoreHarness ws_{dir_.path()};
};

TEST_F(IgnoreRuleLoaderTest, FlagsFollowTheRulesOfTheNearestFolder) {
  WriteIgnoreFile(
      ws_.model.root,
      {{"", {"/build"}, {"/Build/Out.bin"}, {".TMP"}, {"obj"}, {"/build/keep.txt", "/a/x.TMP"}},
       {"/lib", {}, {}, {".log"}}});
  // Folders the model already has before the rules are attached.
  ws_.model.index.GetWorkspaceFile("/lib/deep/x.tmp", nullptr);
  // Attaches the rules and refreshes the whole tree, which is how the existing /lib/deep/x.tmp
  // gets its flags.
  ws_.Load({{"Game", "main", ""}});
  struct Case {
    const char* name;
    bool ignore;
    bool exception;
  };
  // The directory name "obj" applies at any depth and in any letter case, and also covers what
  // lies below, as /src/OBJ/deep/b.c shows.
  const Case files[] = {
      {"/build/keep.txt", false, true},  // an exception inside an ignored folder is seen
      {"/build/other.txt", true, false},
      {"/build/out.bin", true, false},
      {"/a/z.tmp", true, false},
      {"/a/x.TMP", false, true},  // the same file: UIDs ignore case
      {"/a/y.TMP", true, false},
      {"/a/x.tmp.bak", false, false},
      {"/src/obj/a.c", true, false},
      {"/src/OBJ/deep/b.c", true, false},
      {"/lib/a.log", true, false},
      {"/a/a.log", false, false},
      // /lib has rules of its own: the root's extensions stop there.
      {"/lib/deep/x.tmp", false, false},
      {"/lib/deep/new.tmp", false, false},
  };
  for (const Case& c : files) {
    SCOPED_TRACE(c.name);
    // Creates the file, and with it the folders queried after the loop, unless the model already
    // has it.
    WorkspaceFile* file = ws_.File(c.name);
    EXPECT_EQ(file->Has(WorkspaceFileFlag::Ignore), c.ignore);
    EXPECT_EQ(file->Has(WorkspaceFileFlag::IgnoreException), c.exception);
  }
  EXPECT_EQ(ws_.Directory("/build")->IgnoreFlag(), 1);
  // /build is ignored but contains the exception keep.txt, so the folder has to report both.
  EXPECT_TRUE(ws_.loader.HasIgnoreException(*ws_.Directory("/build")));
  EXPECT_FALSE(ws_.loader.HasIgnoreException(*ws_.Directory("/src/obj")));
  // Flagged through its parent, since "deep" itself is not in any rule.
  EXPECT_EQ(ws_.Directory("/src/OBJ/deep")->IgnoreFlag(), 1);
  // An ignored subfolder does not make its parent ignored.
  EXPECT_EQ(ws_.Directory("/src")->IgnoreFlag(), 0);
}

TEST_F(IgnoreRuleLoaderTest, ANestedLinkKeepsItsRulesAndReloadClearsHints) {
  WriteIgnoreFile(ws_.model.root, {{"", {}, {}, {".tmp"}}, {"/engine", {}, {}, {".bak"}}});
  std::filesystem::create_directories(ws_.model.root + "/engine");
  WriteIgnoreFile(ws_.model.root + "/engine", {{"", {}, {}, {".log"}}});
  // The second link lies inside the first one's folder, so both ignore files could claim /engine.
  ws_.Load({{"Game", "main", ""}, {"Engine", "main", "/engine"}});
  EXPECT_TRUE(ws_.File("/a.tmp")->Has(WorkspaceFileFlag::Ignore));
  // The enclosing link's rules for /engine are skipped: that folder is the nested link's.
  EXPECT_EQ(CountLogLines("The ignore rules path '/engine' in the workspace for repository 'Game'"),
            1);
  EXPECT_TRUE(ws_.File("/engine/b.log")->Has(WorkspaceFileFlag::Ignore));
  // Neither the outer root's ".tmp" nor its "/engine" set with ".bak" reaches into the nested
  // link.
  EXPECT_FALSE(ws_.File("/engine/b.tmp")->Has(WorkspaceFileFlag::Ignore));
  EXPECT_FALSE(ws_.File("/engine/b.bak")->Has(WorkspaceFileFlag::Ignore));

  // Reloads the outer link alone; the refresh from the root then passes through /engine and must
  // still find the nested link's rules there.
  ws_.loader.ReloadIgnoreRulesForRepositoryLink(ws_.model.Link(0));
  ws_.loader.RefreshIgnoreFlagsRecursively(*ws_.model.index.RootDirectory());
  EXPECT_TRUE(ws_.File("/engine/b.log")->Has(WorkspaceFileFlag::Ignore));

  // A reload with the root's rules gone un-ignores the file and clears every hint.
  WorkspaceFile* hinted = ws_.File("/c.txt");
  hinted->SetHintExtra(true);
  // Leaves a valid file with one root set whose lists are all empty; the nested link's file is
  // untouched.
  WriteIgnoreFile(ws_.model.root, {{""}});
  ws_.loader.ReloadAllIgnoreRules();
  // The file is already in the model, so this shows that the full reload updates existing flags
  // without a separate refresh call.
  EXPECT_FALSE(ws_.File("/a.tmp")->Has(WorkspaceFileFlag::Ignore));
  EXPECT_FALSE(hinted->Has(WorkspaceFileFlag::HintExtra));
  EXPECT_TRUE(ws_.File("/engine/b.log")->Has(WorkspaceFileFlag::Ignore));
}

TEST_F(IgnoreRuleLoaderTest, AMissingOrDamagedFileMeansNoRulesAndStaysInPlace) {
  // Text that is not valid JSON stands for the damaged file; loading must neither fail nor rewrite
  // it.
  testing_util::WriteFile(ws_.model.root + "/.vscmignore", "{ not json");
  ws_.Load({{"Game", "main", ""}});
  EXPECT_FALSE(ws_.File("/a.tmp")->Has(WorkspaceFileFlag::Ignore));
  EXPECT_EQ(testing_util::ReadFile(ws_.model.root + "/.vscmignore"), "{ not json");
  const WorkspaceIgnoreRules* rules = ws_.loader.RulesOf(ws_.model.Link());
  // Stops the test here on null, since the next line dereferences the pointer.
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(rules->RuleSetsByRepositoryPath.size(), 1u);  // the default empty set
}

}  // namespace
}  // namespace vscm::testing
