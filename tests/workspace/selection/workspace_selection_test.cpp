// What a selection denotes: the disk scan below a selected folder, files and folders hidden by
// the ignore rules (exceptions and new revisions still shown), faulted links, the filter bits,
// each item once, a cancelled scan, the grouping per link and the link of a workspace path
// (whole segments, longest wins).
#include "workspace/selection/workspace_selection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "foundation/crypto/uid.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/ignore/ignore_test_util.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;
using testing_util::WriteFile;
using Flag = WorkspaceFileFlag;

class WorkspaceSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"/a.txt", "/src/main.c", "/src/deep/util.c", "/src/x.tmp", "/build/out.bin",
          "/build/keep.txt", "/ab/art.png", "/ab/cd/deep.psd", "/abc/other.txt"}) {
      WriteFile(fs::path(ws_.model.root + name), name);
    }
    WriteIgnoreFile(ws_.model.root, {{"", {"/build"}, {}, {".tmp"}, {}, {"/build/keep.txt"}}});
    ws_.Load({{"Game", "main", ""}, {"Art", "main", "/ab"}, {"Deep", "main", "/ab/cd"}});
  }

  static uint64_t Uid(const std::string& name) { return Utils::GenerateUID(name); }
  std::set<std::string> Names(const WorkspaceFileMap& files) {
    std::set<std::string> names;
    for (const auto& [wuid, file] : files) {
      EXPECT_EQ(wuid, file->WUID());
      names.insert(file->Name());
    }
    return names;
  }
  WorkspaceFileMap Select(std::vector<uint64_t> dirs, std::vector<uint64_t> files,
                          uint32_t filter = kSelectNoFilter, Request* request = nullptr) {
    return selection_.GetAllWorkspaceFilesFromSelection(
        dirs, files, WorkspaceSelection::kDepthLimit, filter, request);
  }

  TempDir dir_;
  IgnoreHarness ws_{dir_.path()};
  WorkspaceSelection selection_{ws_.model.root, ws_.model.index, ws_.model.links, ws_.loader};
};

TEST_F(WorkspaceSelectionTest, AFolderBringsItsFilesFromDiskWithoutTheHiddenOnes) {
  const WorkspaceFileMap all = Select({0}, {});
  EXPECT_EQ(Names(all), (std::set<std::string>{"/.vscmignore", "/a.txt", "/src/main.c",
                                               "/src/deep/util.c", "/build/keep.txt", "/ab/art.png",
                                               "/ab/cd/deep.psd", "/abc/other.txt"}));
  for (const auto& [wuid, file] : all) EXPECT_TRUE(file->Has(Flag::PresentOnWorkspace));
  // The ignored file was registered by the scan and flagged, not selected.
  WorkspaceFile* tmp = ws_.model.index.GetWorkspaceFileByWUID(Uid("/src/x.tmp"));
  ASSERT_NE(tmp, nullptr);
  EXPECT_TRUE(tmp->Has(Flag::Ignore));
  EXPECT_TRUE(selection_.IsHiddenByIgnoreRules(*tmp));

  // A hidden file is left out even when named; one with a new revision is not hidden.
  EXPECT_TRUE(Select({}, {Uid("/src/x.tmp"), Uid("/build/out.bin")}).empty());
  tmp->SetNewRevisionAvailable(true);
  EXPECT_EQ(Names(Select({}, {Uid("/src/x.tmp")})), (std::set<std::string>{"/src/x.tmp"}));
}

TEST_F(WorkspaceSelectionTest, HiddenFoldersAreSkippedUnlessSomethingBelowIsShown) {
  (void)Select({0}, {});
  WorkspaceDirectory* build = ws_.Directory("/build");
  ASSERT_NE(build, nullptr);
  EXPECT_GT(build->IgnoreFlag(), 0);
  // The exception below keeps it visible.
  EXPECT_FALSE(selection_.IsHiddenByIgnoreRules(*build));
  EXPECT_EQ(Names(Select({build->WUID()}, {})), (std::set<std::string>{"/build/keep.txt"}));

  WriteIgnoreFile(ws_.model.root, {{"", {"/build"}, {}, {}, {}, {}}});
  ws_.loader.ReloadAllIgnoreRules();
  EXPECT_TRUE(selection_.IsHiddenByIgnoreRules(*build));
  EXPECT_TRUE(Select({build->WUID()}, {}).empty());
  ws_.File("/build/out.bin")->SetNewRevisionAvailable(true);
  EXPECT_FALSE(selection_.IsHiddenByIgnoreRules(*build));
}

TEST_F(WorkspaceSelectionTest, FaultedLinksFiltersAndRepeatsLeaveTheRightFilesOnce) {
  (void)Select({0}, {});
  ws_.model.links.SetRepositoryLinkFaulted(ws_.model.Link(2));  // "/ab/cd"
  const uint64_t src = Uid("/src");
  // A folder, its sub-folder and a file in it, named twice, give each file once.
  const WorkspaceFileMap repeated =
      Select({src, Uid("/src/deep"), src}, {Uid("/src/main.c"), Uid("/src/main.c")});
  EXPECT_EQ(Names(repeated), (std::set<std::string>{"/src/main.c", "/src/deep/util.c"}));
  // The faulted link's folder and file are dropped, by folder and by name.
  EXPECT_TRUE(Select({Uid("/ab/cd")}, {Uid("/ab/cd/deep.psd")}).empty());
  EXPECT_EQ(Names(Select({Uid("/ab")}, {})), (std::set<std::string>{"/ab/art.png"}));

  ws_.File("/src/deep/util.c")->SetHintModified(true);
  ws_.File("/a.txt")->SetHintMissing(true);
  struct Case {
    uint32_t filter;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {kSelectHintModified, {"/src/deep/util.c"}},
      {kSelectHintMissing, {"/a.txt"}},
      {kSelectHintModified | kSelectHintMissing, {"/src/deep/util.c", "/a.txt"}},
      {kSelectHintExtra, {}},
      {kSelectNewRevisionAvailable, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(Names(Select({0}, {Uid("/a.txt")}, c.filter)), c.names);
  }
}

TEST_F(WorkspaceSelectionTest, ACancelledRequestYieldsWhatWasCollected) {
  RequestMarkForAdd request;
  request.RequestCancel();
  EXPECT_TRUE(Select({0}, {}, kSelectNoFilter, &request).empty());
}

TEST_F(WorkspaceSelectionTest, FilesAreGroupedByTheLinkOfTheirFolder) {
  const auto groups = selection_.SplitFilesPerRepositoryLink(Select({0}, {}));
  ASSERT_EQ(groups.size(), 3u);
  std::map<std::string, std::set<std::string>> by_path;
  for (const auto& [uid, group] : groups) {
    EXPECT_EQ(uid, group.Link->UID());
    by_path[group.Link->WorkspacePath()] = Names(group.Files);
  }
  EXPECT_EQ(by_path["/ab"], (std::set<std::string>{"/ab/art.png"}));
  EXPECT_EQ(by_path["/ab/cd"], (std::set<std::string>{"/ab/cd/deep.psd"}));
  // "/abc" is not inside "/ab".
  EXPECT_TRUE(by_path[""].contains("/abc/other.txt"));
}

TEST_F(WorkspaceSelectionTest, TheLinkOfAPathComparesWholeSegmentsAndTheLongestWins) {
  struct Case {
    const char* path;
    const char* link;  // its workspace path; null for none
  };
  const Case cases[] = {
      {"/abc/x", ""},     {"/ab/x", "/ab"}, {"/ab", "/ab"}, {"/ab/cd/e", "/ab/cd"},
      {"/ab/cde", "/ab"}, {"/AB/x", ""},    {"/", ""},      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const RepositoryLink* link = selection_.GetRepositoryLinkForWorkspacePath(c.path);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->WorkspacePath(), c.link);
  }
  for (RepositoryLink* link : ws_.model.links.Links()) {
    EXPECT_EQ(selection_.GetRepositoryLinkByUID(link->UID()), link);
  }
  EXPECT_EQ(selection_.GetRepositoryLinkByUID(12345), nullptr);

  // Without a link at the root, a path outside every link has none.
  TempDir other;
  IgnoreHarness bare(other.path());
  bare.Load({{"Art", "main", "/ab"}});
  WorkspaceSelection lookup(bare.model.root, bare.model.index, bare.model.links, bare.loader);
  EXPECT_EQ(lookup.GetRepositoryLinkForWorkspacePath("/abc/x"), nullptr);
  EXPECT_NE(lookup.GetRepositoryLinkForWorkspacePath("/ab/x"), nullptr);
}

}  // namespace
}  // namespace vscm::testing
