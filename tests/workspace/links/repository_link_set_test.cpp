/*
 * Checks how repository links divide a workspace between them and what the set of links does
 * across all of them. Each link owns the tree under its workspace path, except for parts that
 * belong to a link nested inside it. Change lists are added through the set to one link, which
 * creates the files they name. Faults spread from a link to its nested links and files, and new
 * server rules move revision limits between files. A link's description is stored in its own
 * folder and read back when the same links are loaded again.
 */
#include "workspace/links/repository_link_set.h"

#include <gtest/gtest.h>

#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/file_persistence.h"
#include "tests/workspace/history/history_test_util.h"

namespace vscm::testing {
namespace {

using testing_util::TempDir;

// A prefix must end where a segment ends: /src holds /src/a and itself but not /src2/a. The empty
// prefix holds everything, and a prefix with a trailing slash matches nothing below it, so paths
// have to be normalized first.
TEST(RepositoryLinkTest, PathPrefixesCompareWholeSegments) {
  const struct {
    const char* prefix;
    const char* path;
    bool inside;
  } cases[] = {
      {"/src", "/src/a", true}, {"/src", "/src", true}, {"/src", "/src2/a", false},
      {"", "/anything", true},  {"/a/b", "/a", false},  {"/src/", "/src/a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " | " + c.path);
    EXPECT_EQ(RepositoryLink::IsPathPrefix(c.prefix, c.path), c.inside);
  }
}

TEST(RepositoryLinkTest, ALinkOfASubFolderIsNestedAndKeepsItsFiles) {
  TempDir dir;
  ModelHarness model(dir.path());
  model.LoadLinks({{"Game", "main", "/"}, {"Art", "main", "/art"}, {"Code", "dev", "/art2"}});
  RepositoryLink& root = model.Link(0);
  // The path "/" is stored as the empty string, the form that acts as a prefix of every path.
  EXPECT_EQ(root.WorkspacePath(), "");
  ASSERT_EQ(root.SubRepositoryLinks().size(), 2u);
  EXPECT_TRUE(model.Link(1).SubRepositoryLinks().empty());  // "/art" does not hold "/art2"
  EXPECT_EQ(model.Link(1).RootDirectory()->Name(), "/art");
  EXPECT_EQ(model.Link(1).RootDirectory()->GetRepositoryLink(), &model.Link(1));

  // The root link drops /art/logo.png because the nested link owns /art, but keeps /art.txt, which
  // merely begins with the same letters. Its file count is therefore 1.
  model.links.AddRepositoryChangeList(
      root, MakeChangeList(1, {Op("add", "/art/logo.png", 1), Op("add", "/art.txt", 1)}));
  EXPECT_EQ(CountLogLines("Repository  is ignoring file /art/logo.png since it belongs to a "
                          "sub-repository"),
            1);
  EXPECT_EQ(root.FileCount(), 1u);
  model.links.AddRepositoryChangeList(model.Link(1),
                                      MakeChangeList(2, {Op("add", "/logo.png", 1)}));
  // One file has two keys: the WUID comes from its workspace name /art/logo.png, the RUID from
  // /logo.png, its name within the link.
  WorkspaceFile* logo = model.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/art/logo.png"));
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->RUID(), Utils::GenerateUID("/logo.png"));
  EXPECT_EQ(model.Link(1).GetWorkspaceFileByRUID(logo->RUID()), logo);
  EXPECT_EQ(logo->Name(), "/art/logo.png");
}

TEST(RepositoryLinkTest, ChangeListIdsAreKeptOncePerLinkAndTheFirstLinkWinsTheWorkspaceMap) {
  TempDir dir;
  ModelHarness model(dir.path());
  model.LoadLinks({{"Game", "main", "/game"}, {"Tools", "main", "/tools"}});
  const ChangeList* first =
      model.links.AddRepositoryChangeList(model.Link(0), MakeChangeList(7, {Op("add", "/a", 1)}));
  // The same id on the same link is refused with null, so the caller must check the result; the
  // second link accepts id 7.
  EXPECT_EQ(model.links.AddRepositoryChangeList(model.Link(0), MakeChangeList(7, {})), nullptr);
  EXPECT_EQ(CountLogLines("Trying to add change list '7' more than once to repository 'Game'"), 1);
  EXPECT_NE(model.links.AddRepositoryChangeList(model.Link(1), MakeChangeList(7, {})), nullptr);
  EXPECT_EQ(model.links.GetChangeListById(7), first);
  EXPECT_EQ(model.Link(0).ChangeListsById().size(), 1u);
  EXPECT_EQ(model.Link(1).ChangeListsById().size(), 1u);
  // The refused change list left no trace: the file still has just the operation of the first one.
  EXPECT_EQ(model.index.GetWorkspaceFileByWUID(Utils::GenerateUID("/game/a"))->OperationCount(),
            1u);
}

TEST(RepositoryLinkTest, TheDescriptionIsCreatedOnceAndReadBack) {
  TempDir dir;
  {
    // The first model lives in an inner scope, so it is gone before a second one opens the same
    // directory.
    ModelHarness model(dir.path());
    model.LoadLinks({{"Game", "main", "/game/"}});
    RepositoryLink& link = model.Link();
    EXPECT_EQ(link.UID(), RepositoryLink::ComputeUID("Game", "main", "/game"));
    EXPECT_EQ(link.Folder(), model.meta + "/Repos/" + std::to_string(link.UID()));
    link.RaiseMostRecentCLID(1234);
    ASSERT_TRUE(link.Save());
  }
  ModelHarness model(dir.path());
  // Loaded without the trailing slash this time. Both spellings normalize to /game and give the
  // same UID and folder, so the saved description is found.
  model.LoadLinks({{"Game", "main", "/game"}});
  EXPECT_EQ(model.Link().MostRecentCLID(), 1234u);
  EXPECT_EQ(model.Link().Desc().WorkspacePath, "/game");
}

TEST(RepositoryLinkTest, AFaultedLinkFlagsItsOwnTreeAndItsSubLinksOnce) {
  TempDir dir;
  ModelHarness model(dir.path());
  model.LoadLinks(
      {{"Game", "main", "/game"}, {"Art", "main", "/game/art"}, {"Tools", "main", "/tools"}});
  WorkspaceFile* code = model.index.GetWorkspaceFile("/game/src/main.c", nullptr);
  WorkspaceFile* art = model.index.GetWorkspaceFile("/game/art/logo.png", nullptr);
  WorkspaceFile* tool = model.index.GetWorkspaceFile("/tools/run.sh", nullptr);
  // Both files get a hint, so the checks can show that a fault clears it in the faulted tree and
  // leaves it in /tools.
  code->SetHintMissing(true);
  tool->SetHintMissing(true);
  model.links.SetRepositoryLinkFaulted(model.Link(0));
  EXPECT_TRUE(model.Link(0).Faulted());
  EXPECT_TRUE(model.Link(1).Faulted());  // nested in the faulted link
  EXPECT_FALSE(model.Link(2).Faulted());
  EXPECT_TRUE(code->Has(WorkspaceFileFlag::RepoLinkFaulted));
  EXPECT_FALSE(code->Has(WorkspaceFileFlag::HintMissing));
  EXPECT_TRUE(art->Has(WorkspaceFileFlag::RepoLinkFaulted));
  EXPECT_EQ(code->Directory()->RepoLinkFaultedFlag(), 1);
  EXPECT_FALSE(tool->Has(WorkspaceFileFlag::RepoLinkFaulted));
  EXPECT_TRUE(tool->Has(WorkspaceFileFlag::HintMissing));
  // Faulting the link a second time must not touch its files again.
  const int32_t changes = code->ChangeCount();
  model.links.SetRepositoryLinkFaulted(model.Link(0));
  EXPECT_EQ(code->ChangeCount(), changes);
  // A file made later under a faulted link starts faulted.
  EXPECT_TRUE(model.index.GetWorkspaceFile("/game/new.txt", nullptr)
                  ->Has(WorkspaceFileFlag::RepoLinkFaulted));
}

TEST(RepositoryLinkTest, NewRulesMoveTheRevisionLimitsOfFiles) {
  TempDir dir;
  ModelHarness model(dir.path());
  model.LoadLinks({{"Game", "main", ""}});
  WorkspaceFile* a = model.index.GetWorkspaceFile("/a.bin", nullptr);
  WorkspaceFile* b = model.index.GetWorkspaceFile("/b.bin", nullptr);
  // Builds server rules that cap one file. Repository and branch are keyed by the hash of their
  // names and must match the link's "Game" and "main"; the file is keyed by its UID.
  auto capping = [](const char* file, int32_t max) {
    FileRules rule;
    rule.MaxRevisions = max;
    BranchRules main;
    main.Name = "main";
    main.Files[Utils::GenerateUID(file)] = rule;
    RepositoryRules repository;
    repository.Name = "Game";
    repository.Branches[VorlenStringExtension::VorlenHashCode("main")] = main;
    ServerRules rules;
    rules.Repositories[VorlenStringExtension::VorlenHashCode("Game")] = repository;
    return rules;
  };
  const ServerRules old_rules = capping("/a.bin", 3);
  const ServerRules new_rules = capping("/b.bin", 5);
  // Null stands for having no earlier rules, so limits are only added.
  model.links.ReEvaluateFileRevisions(nullptr, &old_rules);
  EXPECT_TRUE(a->Has(WorkspaceFileFlag::RevisionLimit));
  EXPECT_EQ(a->MaxRevisions(), 3);
  // The new rules no longer name /a.bin, so its limit is withdrawn, while /b.bin gains a limit of
  // 5.
  model.links.ReEvaluateFileRevisions(&old_rules, &new_rules);
  EXPECT_FALSE(a->Has(WorkspaceFileFlag::RevisionLimit));
  EXPECT_TRUE(b->Has(WorkspaceFileFlag::RevisionLimit));
  EXPECT_EQ(b->MaxRevisions(), 5);
}

}  // namespace
}  // namespace vscm::testing
