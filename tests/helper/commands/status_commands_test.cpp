// "UpdateStatus" on a workspace loaded from a real server: per-file editor states, the pending
// operations only when the caller's time stamp is stale, the revert of an add whose file left
// the disk, and a refused call that changes nothing on disk or on the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "foundation/crypto/uid.h"
#include "helper/records/change_list_records.h"
#include "helper/records/status_records.h"
#include "tests/helper/commands/helper_commands_test_util.h"
#include "workspace/index/workspace_file.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

// The pending operations of every user under "/art/" as "verb path", sorted, fetched from the
// server first (the suite's server is shared by the tests of one process).
std::vector<std::string> PendingOps(testing_util::LoadedHelper& ws) {
  std::vector<std::string> ops;
  auto listed = ws.RunAs<ListOpsResult>("ListOps", R"({"Refresh":true,"FileContains":"/art/"})");
  if (!listed) return ops;
  for (const UEFileOperation& op : *listed->Operations) {
    ops.push_back(op.Op.value_or("") + " " + op.F.value_or(""));
  }
  std::sort(ops.begin(), ops.end());
  return ops;
}

// Every file of the workspace's metadata folder with its bytes.
std::map<std::string, std::string> MetadataFiles(const std::string& name) {
  std::map<std::string, std::string> files;
  const fs::path folder =
      fs::path(testing_util::HelperCommandsServer::Get().AppData()) / "workspaces" / name;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The lock files hold the id of whoever holds them at the moment.
    if (entry.is_regular_file() && entry.path().filename() != "LastAccessTimes.json" &&
        entry.path().parent_path().filename() != "Locks") {
      files[entry.path().string()] = testing_util::ReadFileText(entry.path());
    }
  }
  return files;
}

TEST(UpdateStatusTest, StatesStampsAndTheRevertOfAVanishedAdd) {
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("status-poll"));
  const std::string kept = ws.Write("art/kept.png", "kept");
  const std::string gone = ws.Write("art/gone.png", "gone");
  ws.ReconcileAll();
  auto marked = ws.Run("MarkForAdd", R"({"Files":)" + testing_util::JsonList({kept, gone}) + "}");
  ASSERT_EQ(marked->Code, ResultCode::Ok) << marked->ToString();
  ASSERT_EQ(PendingOps(ws), (std::vector<std::string>{"add /art/gone.png", "add /art/kept.png"}));
  fs::remove(gone);

  // A bad CLID is refused before the refresh, the reconcile and the revert: the add of the
  // vanished file stays, in the workspace's stored state and on the server.
  const auto before = MetadataFiles("status-poll");
  const std::string files = testing_util::JsonList({kept, gone, kept});
  auto refused = ws.Run("UpdateStatus", R"({"FileOpTS":"0","CLID":"CL-1","Files":)" + files + "}");
  EXPECT_EQ(refused->Code, ResultCode::InvalidParameters);
  EXPECT_EQ(refused->Msg, "Invalid CLID");
  EXPECT_EQ(MetadataFiles("status-poll"), before);
  EXPECT_EQ(PendingOps(ws), (std::vector<std::string>{"add /art/gone.png", "add /art/kept.png"}));

  auto polled = ws.RunAs<UpdateStatusResult>(
      "UpdateStatus", R"({"FileOpTS":"0","CLID":" 0 ","Files":)" + files + "}");
  ASSERT_NE(polled, nullptr);
  const std::string kept_wuid = std::to_string(Utils::GenerateUID("/art/kept.png"));
  const std::string gone_wuid = std::to_string(Utils::GenerateUID("/art/gone.png"));
  // Each file once: on disk and marked for add; the vanished one is missing and still marked
  // when the poll looked, and its add is reverted after.
  ASSERT_EQ(polled->FileStatesPerWUID->size(), 2u);
  EXPECT_EQ(*polled->FileStatesPerWUID->Find(kept_wuid), 16 + 32);
  EXPECT_EQ(*polled->FileStatesPerWUID->Find(gone_wuid) & 16, 0);
  EXPECT_EQ(PendingOps(ws), (std::vector<std::string>{"add /art/kept.png"}));
  // A stale stamp gets the pending operations, with the stamp to send next time.
  ASSERT_EQ(polled->RepositoryFileOps->size(), 1u);
  const auto& sent = *polled->RepositoryFileOps->front().Ops;
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const UEFileOperation& op) { return op.F == "/art/kept.png"; }),
            1);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const UEFileOperation& op) { return op.F == "/art/gone.png"; }),
            0);
  EXPECT_GT(polled->FileOpTimeStamp, 0u);
  EXPECT_EQ(polled->FileOpTimeStampAsString, std::to_string(polled->FileOpTimeStamp));
  EXPECT_EQ(polled->LatestCLIDAsString, std::to_string(polled->LatestCLID));

  // A stamp that is current gets none: the refresh of a poll may still move it once.
  const std::string kept_only = testing_util::JsonList({kept});
  std::string stamp = *polled->FileOpTimeStampAsString;
  std::shared_ptr<const UpdateStatusResult> current;
  for (int poll = 0; poll < 3; ++poll) {
    current = ws.RunAs<UpdateStatusResult>(
        "UpdateStatus", R"({"FileOpTS":")" + stamp + R"(","CLID":"0","Files":)" + kept_only + "}");
    ASSERT_NE(current, nullptr);
    if (*current->FileOpTimeStampAsString == stamp) break;
    stamp = *current->FileOpTimeStampAsString;
  }
  EXPECT_EQ(*current->FileOpTimeStampAsString, stamp);
  EXPECT_TRUE(current->RepositoryFileOps->empty());
  EXPECT_EQ(*current->FileStatesPerWUID->Find(kept_wuid), 16 + 32);
  // A file never submitted is known, with no revision yet.
  EXPECT_EQ(*current->AvailableRevisionsPerWUID->Find(kept_wuid), 0);
}

// The names of every file of the workspace's model, read on its worker.
std::set<std::string> ModelNames(testing_util::LoadedHelper& ws) {
  std::set<std::string> names;
  (void)ws.Helper().RunOnWorker([&](Workspace& engine) -> WorkspaceHelper::ResultPtr {
    for (uint64_t wuid : engine.Index().GetListOfWorkspaceFileWUIDS()) {
      if (const WorkspaceFile* file = engine.Index().GetWorkspaceFileByWUID(wuid)) {
        names.insert(file->Name());
      }
    }
    return nullptr;
  });
  return names;
}

// The folders of the files polled are reconciled only inside the workspace: a folder elsewhere,
// whose path is longer or shorter than the root's, must not be read into the model under names
// made by cutting the root's length off its path.
TEST(UpdateStatusTest, FoldersOutsideTheRootAreNotReadIntoTheModel) {
  testing_util::LoadedHelper ws;
  ASSERT_TRUE(ws.Load("status-outside"));
  const std::string inside = ws.Write("docs/kept.txt", "kept");
  const fs::path longer = ws.Root().string() + "-beside-the-root-with-a-longer-path";
  const fs::path shorter = ws.Root().parent_path() / "o";
  testing_util::WriteFile(longer / "a.txt", "a");
  testing_util::WriteFile(longer / "deep/b.txt", "b");
  testing_util::WriteFile(shorter / "c.txt", "c");
  const std::string poll = R"({"FileOpTS":"0","CLID":"0","Files":)";
  ASSERT_NE(
      ws.RunAs<UpdateStatusResult>("UpdateStatus", poll + testing_util::JsonList({inside}) + "}"),
      nullptr);
  const std::set<std::string> before = ModelNames(ws);
  ASSERT_TRUE(before.contains("/docs/kept.txt"));

  const std::string dotted = ws.Path("docs") + "/../../o/c.txt";
  // Spelled with "..", a folder of the root is still one of the workspace's.
  const std::string back_in = ws.Path("docs") + "/../../status-outside/docs/kept.txt";
  auto polled = ws.RunAs<UpdateStatusResult>(
      "UpdateStatus", poll +
                          testing_util::JsonList({(longer / "a.txt").string(),
                                                  (shorter / "c.txt").string(), dotted, back_in}) +
                          "}");
  ASSERT_NE(polled, nullptr);
  EXPECT_EQ(polled->FileStatesPerWUID->size(), 1u);  // the root's own file
  EXPECT_EQ(ModelNames(ws), before);
}

}  // namespace
}  // namespace vscm
