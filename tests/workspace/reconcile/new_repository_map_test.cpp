// Replacing a workspace's repository map against a real server: the request keeps what is known
// of the unchanged files and asks for a hard reset; the next start links the new map, and its
// first refresh takes the files nobody touched as their revisions without reading them.
#include <gtest/gtest.h>

#include <filesystem>

#include "contracts/refresh_cache.h"
#include "foundation/files/file_persistence.h"
#include "protocol/client/workspace_description_files.h"
#include "tests/workspace/marking/hosted_workspace_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

class NewRepositoryMapTest : public HostedWorkspaceTest {
 protected:
  testing_util::SubmissionSeed Seed() const override {
    testing_util::SubmissionSeed seed;
    seed.OtherBranches = {"dev"};
    return seed;
  }
  // The content reads the refresh and the reconciles have made since the workspace started.
  int64_t Reads() {
    int64_t reads = 0;
    OnWorker([&] { reads = ws_->Index().Md5Computations() + ws_->Reconciler().Md5Computations(); });
    return reads;
  }
};

TEST_F(NewRepositoryMapTest, TheNextStartLinksTheNewMapAndTakesUntouchedFilesWithoutReadingThem) {
  // A reconcile records the time of each copy it finds unchanged.
  auto reconcile = std::make_shared<RequestReconcileDirectory>();
  reconcile->Path = ws_->RootPath();
  reconcile->Recursive = true;
  Run(reconcile);
  const fs::path reset_file = ws_->Paths().ResetFile;

  // Without a map nothing is kept and nothing changes.
  auto bare = std::make_shared<RequestSaveNewRepositoryMap>();
  ResultPtr refused = Run(bare);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Code, ResultCode::InvalidParameters);
  EXPECT_EQ(refused->MsgKey, "Workspace_Error_InvalidRequest");
  EXPECT_FALSE(fs::exists(reset_file));

  RepositoryMap map("alice-desk-two");
  map.Entries.resize(2);
  map.Entries[0].Repository = map.Entries[1].Repository = "Proj";
  map.Entries[0].Branch = "main";
  map.Entries[0].WorkspacePath = "";
  map.Entries[1].Branch = "dev";
  map.Entries[1].WorkspacePath = "/dev";
  auto request = std::make_shared<RequestSaveNewRepositoryMap>();
  request->RepositoryMap = map;
  ASSERT_EQ(CodeOf(Run(request)), ResultCode::Ok);
  auto kept = Utils::LoadAndDeserializeFromFile<RefreshCache>(reset_file, nullptr, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), DepotFiles().size());
  std::optional<WorkspaceDesc> stored = Utils::GetWorkspaceDescription(kHostedWorkspace);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->HardResetRequested);
  EXPECT_EQ(stored->RepositoryMap->Name, "alice-desk-two");

  // One copy changes afterwards, keeping its size: it alone must be read again.
  WriteLocal("/doc/b.txt", "BRAVO");
  ws_.reset();
  ws_ = LoadWorkspace(*stored);
  std::vector<std::pair<std::string, std::string>> links;
  for (RepositoryLink* link : ws_->Links().Links()) {
    links.emplace_back(link->Branch(), link->WorkspacePath());
  }
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links,
            (std::vector<std::pair<std::string, std::string>>{{"dev", "/dev"}, {"main", ""}}));
  stored = Utils::GetWorkspaceDescription(kHostedWorkspace);
  EXPECT_FALSE(stored->HardResetRequested);
  EXPECT_FALSE(fs::exists(ws_->Paths().RevisionsFile));

  ASSERT_EQ(CodeOf(Run(std::make_shared<RequestRefreshWorkspace>())), ResultCode::Ok);
  EXPECT_EQ(Reads(), 1) << "only the changed copy is read";
  for (const auto& [name, content] : DepotFiles()) {
    SCOPED_TRACE(name);
    uint32_t have = 0;
    OnWorker([&] { have = ws_->Index().GetCurrentFileRevisionNumberByWUID(Uid(name)); });
    if (name == "/doc/b.txt") {
      EXPECT_EQ(have, 0u);  // its content is no revision of it
      EXPECT_TRUE(Has(name, Flag::NewRevisionAvailable));
    } else {
      EXPECT_EQ(have, 1u);
      EXPECT_FALSE(Has(name, Flag::Modified));
    }
  }
  // The cache served its one refresh.
  EXPECT_FALSE(fs::exists(reset_file));
  EXPECT_EQ(Utils::GetWorkspaceDescription(kHostedWorkspace)->MostRecentCLID,
            driver_->History().back().Id);
}

}  // namespace
}  // namespace vscm::testing
