// End to end against a real `vscm host-server`: a tree submitted through the client library is
// brought into fresh workspaces by the refresh and the sync, changelist by changelist and back,
// exported without touching the workspace, and pulled from the secondary file server when the
// workspace prefers it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/workspace/sync/sync_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using namespace testing_util;

// Repository path -> content.
using Tree = std::map<std::string, std::string>;

Tree FirstTree(int small_files, int64_t large_size) {
  Tree tree;
  tree["/empty.bin"] = "";
  tree["/one.bin"] = "1";
  tree["/big/large.bin"] = Content(large_size, 1);
  for (int i = 0; i < small_files; ++i) {
    tree["/src/d" + std::to_string(i % 7) + "/e" + std::to_string(i % 3) + "/f" +
         std::to_string(i) + ".txt"] = Content(1 + (i * 37) % 3000, 100 + i);
  }
  return tree;
}

void WriteTree(const fs::path& root, const Tree& tree) {
  for (const auto& [path, content] : tree) WriteFile(root / path.substr(1), content);
}

// Every file of `tree` under `root` with its content, and no other file.
::testing::AssertionResult HoldsExactly(const fs::path& root, const Tree& tree) {
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + entry.path().lexically_relative(root).generic_string();
    auto it = tree.find(path);
    if (it == tree.end()) return ::testing::AssertionFailure() << "extra file " << path;
    if (ReadAll(entry.path()) != it->second) {
      return ::testing::AssertionFailure() << "wrong content of " << path;
    }
  }
  if (files != tree.size()) {
    return ::testing::AssertionFailure() << files << " files instead of " << tree.size();
  }
  return ::testing::AssertionSuccess();
}

uint32_t HaveRevision(Workspace& ws, const std::string& path) {
  return ws.Index().GetCurrentFileRevisionNumberByWUID(Utils::GenerateUID(path));
}

class WorkspaceSyncTest : public SyncSuite {
 protected:
  // Submits every file of the tree as an add; the changelist id (0 when it failed).
  uint64_t SubmitAdds(SubmitDriver& driver, const Tree& tree) {
    std::vector<std::string> paths;
    for (const auto& [path, content] : tree) paths.push_back(path);
    const auto outcome = driver.AddAndSubmit(paths, "the first tree");
    return outcome.Actual == ResultCode::Ok ? outcome.ChangeListId : 0;
  }
};

TEST_F(WorkspaceSyncTest, FreshWorkspaceSyncsEachChangeAndBackAndExportsWithoutChangingIt) {
  HostedSyncServer server(dir_.path());
  ASSERT_TRUE(server.Start());
  auto driver = server.Driver(dir_ / "src");
  ASSERT_NE(driver, nullptr);
  const Tree first = FirstTree(300, (10 << 20) + 1);
  WriteTree(dir_ / "src", first);
  const uint64_t cl1 = SubmitAdds(*driver, first);
  ASSERT_NE(cl1, 0u);

  Workspace ws;
  const fs::path root = dir_ / "ws";
  ASSERT_TRUE(ws.Initialize(SyncWorkspaceDescription("sync-one", root, server.PrimaryPort()),
                            SyncWorkspaceParams(server.Endpoint(), server.Thumbprint()))
                  .ok());
  ASSERT_TRUE(WaitUntilConnected(ws))
      << (ws.LastLoginResult() ? ws.LastLoginResult()->ToString() : std::string("no login"));
  auto refreshed = RunRequest(ws, std::make_shared<RequestRefreshWorkspace>());
  ASSERT_NE(refreshed, nullptr);
  ASSERT_EQ(refreshed->Code, ResultCode::Ok);
  EXPECT_EQ(ws.Description().MostRecentCLID, cl1);
  auto synced = RunRequest(ws, SyncAll(cl1));
  ASSERT_NE(synced, nullptr);
  ASSERT_EQ(synced->Code, ResultCode::Ok) << synced->ToString();
  EXPECT_TRUE(HoldsExactly(root, first));
  for (const auto& [path, content] : first) EXPECT_EQ(HaveRevision(ws, path), 1u) << path;

  // The second changelist edits, deletes and moves.
  Tree second = first;
  std::vector<FileOperation> ops;
  std::vector<std::tuple<uint32_t, std::string>> revisions;  // per operation, in order
  const auto edit = [&](const std::string& path, std::string content) {
    ops.push_back(WorkspaceOp("edit", path));
    revisions.emplace_back(2, path);
    second[path] = std::move(content);
  };
  const auto remove = [&](const std::string& path) {
    ops.push_back(WorkspaceOp("delete", path));
    revisions.emplace_back(2, "");
    second.erase(path);
  };
  const auto move = [&](const std::string& from, const std::string& to) {
    FileOperation del = WorkspaceOp("delete", from);
    FileOperation add = WorkspaceOp("add", to);
    del.MD = ChangeList::MoveInformation{"main", to, add.RUID, 1};
    add.MS = ChangeList::MoveInformation{"main", from, del.RUID, 1};
    ops.push_back(del);
    revisions.emplace_back(2, "");
    ops.push_back(add);
    revisions.emplace_back(1, to);
    second[to] = second[from];
    second.erase(from);
  };
  edit("/one.bin", "22");
  edit("/big/large.bin", Content((10 << 20) + 1, 2));
  remove("/empty.bin");
  std::vector<std::string> small;
  for (const auto& [path, content] : first) {
    if (path.starts_with("/src/")) small.push_back(path);
  }
  for (int i = 0; i < 20; ++i) edit(small[i], "edited " + std::to_string(i));
  for (int i = 20; i < 30; ++i) remove(small[i]);
  for (int i = 30; i < 35; ++i) move(small[i], "/moved/m" + std::to_string(i) + ".txt");
  WriteTree(dir_ / "src", second);
  const std::vector<uint64_t> ids = driver->Mark(ops);
  ASSERT_EQ(ids.size(), ops.size());
  std::vector<std::tuple<uint64_t, uint32_t, std::string>> entries;
  for (size_t i = 0; i < ids.size(); ++i) {
    entries.emplace_back(ids[i], std::get<0>(revisions[i]), std::get<1>(revisions[i]));
  }
  const auto outcome = driver->Submit(entries, "edits, deletes and moves");
  ASSERT_EQ(outcome.Actual, ResultCode::Ok);
  const uint64_t cl2 = outcome.ChangeListId;

  // An incremental sync: files the changelist did not touch are not written again.
  const std::string untouched = small.back();
  const auto untouched_time = fs::last_write_time(root / untouched.substr(1));
  ASSERT_EQ(RunRequest(ws, std::make_shared<RequestRefreshWorkspace>())->Code, ResultCode::Ok);
  synced = RunRequest(ws, SyncAll(cl2));
  ASSERT_NE(synced, nullptr);
  ASSERT_EQ(synced->Code, ResultCode::Ok) << synced->ToString();
  EXPECT_TRUE(HoldsExactly(root, second));
  EXPECT_EQ(fs::last_write_time(root / untouched.substr(1)), untouched_time);
  EXPECT_EQ(HaveRevision(ws, "/big/large.bin"), 2u);
  EXPECT_EQ(HaveRevision(ws, small[0]), 2u);
  EXPECT_EQ(HaveRevision(ws, "/moved/m30.txt"), 1u);
  EXPECT_EQ(HaveRevision(ws, "/empty.bin"), 2u) << "the delete is the revision held";

  // Back to the first changelist: deleted files return, moved ones go back.
  synced = RunRequest(ws, SyncAll(cl1));
  ASSERT_NE(synced, nullptr);
  ASSERT_EQ(synced->Code, ResultCode::Ok) << synced->ToString();
  EXPECT_TRUE(HoldsExactly(root, first));
  EXPECT_EQ(HaveRevision(ws, "/big/large.bin"), 1u);

  // An export of the second changelist leaves the workspace and its records as they were.
  const fs::path revisions_file = dir_ / "data" / "workspaces" / "sync-one" / "Revisions.json";
  const std::string revisions_before = ReadAll(revisions_file);
  ASSERT_FALSE(revisions_before.empty());
  auto exported = SyncAll(cl2);
  exported->DestinationPath = (dir_ / "export").string();
  ASSERT_EQ(RunRequest(ws, exported)->Code, ResultCode::Ok);
  EXPECT_TRUE(HoldsExactly(dir_ / "export", second));
  EXPECT_TRUE(HoldsExactly(root, first));
  EXPECT_EQ(ReadAll(revisions_file), revisions_before);
  EXPECT_EQ(HaveRevision(ws, "/big/large.bin"), 1u);
  ws.Shutdown();
}

TEST_F(WorkspaceSyncTest, PullsFromThePreferredSecondaryFileServer) {
  HostedSyncServer server(dir_.path());
  ASSERT_TRUE(server.Start(/*secondary=*/true));
  auto driver = server.Driver(dir_ / "src");
  ASSERT_NE(driver, nullptr);
  const Tree tree = FirstTree(20, (1 << 20) + 3);
  WriteTree(dir_ / "src", tree);
  const uint64_t cl = SubmitAdds(*driver, tree);
  ASSERT_NE(cl, 0u);

  Workspace ws;
  const fs::path root = dir_ / "ws";
  ASSERT_TRUE(ws.Initialize(SyncWorkspaceDescription("sync-two", root, server.PrimaryPort(),
                                                     server.SecondaryPort()),
                            SyncWorkspaceParams(server.Endpoint(), server.Thumbprint()))
                  .ok());
  ASSERT_TRUE(WaitUntilConnected(ws));
  ASSERT_EQ(RunRequest(ws, std::make_shared<RequestRefreshWorkspace>())->Code, ResultCode::Ok);
  // The secondary serves the files once it has replicated them; until then it refuses the
  // contract (the branch answers Failed, naming that refusal), and the sync changes nothing.
  std::shared_ptr<RequestSyncToRevision> sync;
  std::shared_ptr<const VorlenResult> synced;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    if (synced) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sync = SyncAll(cl);
    synced = RunRequest(ws, sync);
    ASSERT_NE(synced, nullptr);
  } while ((synced->Code == ResultCode::FileServerNotAvailable ||
            synced->Msg.value_or("").find("refused the transfer") != std::string::npos) &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(synced->Code, ResultCode::Ok) << synced->ToString();
  EXPECT_TRUE(HoldsExactly(root, tree));
  // The pull names the endpoint it received from.
  EXPECT_EQ(sync->Title(),
            "Sync to revision (127.0.0.1:" + std::to_string(server.SecondaryPort()) + ")");
  // The data connection's counts, as the progress display reads them: the blocks received,
  // and the block requests sent.
  EXPECT_GT(sync->TotalBytesReceived(), (1 << 20));
  EXPECT_GT(sync->TotalBytesSent(), 0);
  ws.Shutdown();
}

}  // namespace
}  // namespace vscm
