// The workspace's load of its links and history: a digest that cannot be used gives way to the
// batches on the worker thread, which then serves requests as usual.
#include <gtest/gtest.h>

#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/text.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "tests/workspace/history/history_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"
#include "workspace/history/change_list_batches.h"
#include "workspace/history/digest_format.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// Both passes share one metadata folder and one stored batch; each pass spoils the digest again,
// so the second also overwrites what the first load wrote.
TEST(WorkspaceHistoryLoadTest, ABrokenDigestIsRebuiltFromTheBatchesWithoutStoppingTheWorker) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((dir / "data").string(), &error));
  const std::string data_dir = *Utils::GetApplicationDataPath();
  const std::string meta = FixtureMetadataFolder(data_dir).string();

  RepositoryLink link;
  link.Init("Game", "main", "", meta, /*save=*/true, nullptr);
  auto first = MakeChangeList(1001, {Op("add", "/src/a.txt", 1, 2, 7)}, "#release 1.0");
  auto second = MakeChangeList(1002, {Op("edit", "/src/a.txt", 2, 3, 8)});
  // Saved once, ahead of the loop: with the digest unusable, this batch is what both loads have to
  // rebuild the history from.
  ASSERT_TRUE(SaveChangeListBatch(link, {first.get(), second.get()}).ok());
  const std::string digest = link.DigestFile();
  // In both cases the digest file exists, once with bytes that do not decode and once with no
  // bytes at all.
  for (const std::string& broken : {std::string("junk"), std::string()}) {
    SCOPED_TRACE(broken.empty() ? "empty digest" : "junk digest");
    WriteFile(digest, broken);
    const uint64_t a = Utils::GenerateUID("/src/a.txt");
    // Written before the load starts, as a JSON array holding the id of the file whose flag is
    // checked below.
    WriteFile(meta + "/oodf.json", "[" + std::to_string(a) + "]");

    WorkspaceDesc desc = FixtureDescription(dir / "root", "Game");
    Workspace::InitializationParams params;
    params.ReconcileOnFirstConnection = false;
    ScriptedWorkspace ws;
    // Login is refused, so the changelists counted below come from the stored batch and not from a
    // server.
    ws.login = [] { return VorlenResult(ResultCode::ConnectionRefused, "nobody home"); };
    ASSERT_TRUE(ws.Initialize(desc, params).ok());
    ASSERT_TRUE(WaitFor([&] { return ws.Initialized(); }));

    // Its completion shows that the worker outlived the rebuild and still takes requests.
    auto request = std::make_shared<RequestReconcileFile>();
    ws.AddRequest(request);
    ASSERT_TRUE(WaitFor([&] { return request->Completed(); }));
    EXPECT_EQ(ws.Links().ChangeListCount(), 2u);
    const WorkspaceFile* file = ws.Index().GetWorkspaceFileByWUID(a);
    ASSERT_NE(file, nullptr);
    // Changelist 1001 adds revision 1 and 1002 edits it to revision 2, hence two operations on one
    // file.
    EXPECT_EQ(file->OperationCount(), 2u);
    EXPECT_TRUE(file->Has(WorkspaceFileFlag::NewRevisionAvailable));
    // Only 1001 has "#release 1.0" in its description, so 1002 must not appear under the tag.
    EXPECT_EQ(ws.Tags().GetChangeListsForTag("release"), (std::vector<uint64_t>{1001}));
    EXPECT_TRUE(fs::exists(meta + "/ChangelistTags.json"));
    // The digest was written anew and is whole.
    EXPECT_TRUE(DecodeDigest(ReadFile(digest)).ok());
    // Ends this workspace before the next pass rewrites the files in the same folder.
    ws.Shutdown();
  }
}

}  // namespace
}  // namespace vscm::testing
