// Workspace changelists on the fixture metadata: creating with a server id, moving files
// between changelists (one changelist per file), editing, deleting with and without a revert,
// the default changelist that stays, no server meaning nothing moves, dropping entries whose
// pending operations are gone, and cls.json surviving a process killed while saving it.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <set>
#include <thread>

#include "contracts/user_data_files.h"
#include "foundation/files/application_data_path.h"
#include "foundation/text/text.h"
#include "tests/support/child_process_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// A workspace whose server hands out the ids a test queues (none left: no answer), and whose
// file model and pending operations a test describes by WUID (unset: every WUID has both).
class ChangeListWorkspace : public ScriptedWorkspace {
 public:
  ~ChangeListWorkspace() override { Shutdown(); }

  std::deque<uint64_t> server_ids;
  std::atomic<int> id_requests{0};
  std::optional<std::set<uint64_t>> model_files;
  std::optional<std::set<uint64_t>> pending_files;
  std::atomic<int> cl_notifications{0};
  std::atomic<int> change_notifications{0};

 protected:
  std::shared_ptr<AllocateServerIdResult> FetchServerId() override {
    ++id_requests;
    if (server_ids.empty()) return nullptr;
    auto answer = std::make_shared<AllocateServerIdResult>(ResultCode::Ok);
    answer->Id = server_ids.front();
    server_ids.pop_front();
    return answer;
  }
  bool HasWorkspaceFile(uint64_t wuid) const override {
    return !model_files || model_files->count(wuid) != 0;
  }
  bool HasLocalFileOps(uint64_t wuid) const override {
    return !pending_files || pending_files->count(wuid) != 0;
  }
};

class WorkspaceChangeListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Text::SetCurrentUICulture("en-US");
    std::string error;
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((dir_ / "data").string(), &error));
    data_dir_ = *Utils::GetApplicationDataPath();
    WriteFixtureMetadata(data_dir_);
    params_.ReconcileOnFirstConnection = false;
  }
  void TearDown() override { Text::SetCurrentUICulture(std::nullopt); }

  void Start(ChangeListWorkspace& ws) {
    ws.login = [] { return VorlenResult(ResultCode::ConnectionRefused); };
    ws.SetWorkspaceCLsChangeNotification([&ws] { ++ws.cl_notifications; });
    ws.SetChangeNotification([&ws] { ++ws.change_notifications; });
    ASSERT_TRUE(ws.Initialize(FixtureDescription(dir_ / "root/"), params_).ok());
    ASSERT_TRUE(WaitFor([&] { return ws.Initialized(); }));
  }
  // Queues the request and waits for it; its result (null when it gave none).
  template <class R>
  std::shared_ptr<const VorlenResult> Run(Workspace& ws, std::shared_ptr<R> request) {
    ws.AddRequest(request);
    EXPECT_TRUE(WaitFor([&] { return request->Completed(); }));
    return request->Result();
  }
  fs::path ClsJson() const {
    return FixtureMetadataFolder(data_dir_) / "workspacecls" / "cls.json";
  }
  // The stored changelists as id -> files, in list order.
  std::vector<std::pair<uint64_t, std::vector<uint64_t>>> OnDisk() const {
    auto loaded = LoadWorkspaceChangeLists(ClsJson());
    EXPECT_TRUE(loaded.ok() && loaded->has_value());
    std::vector<std::pair<uint64_t, std::vector<uint64_t>>> out;
    if (loaded.ok() && loaded->has_value()) {
      for (const WorkspaceCL& cl : **loaded) out.emplace_back(cl.Id, cl.FilesByWUID);
    }
    return out;
  }

  TempDir dir_;
  std::string data_dir_;
  Workspace::InitializationParams params_;
};

using Lists = std::vector<std::pair<uint64_t, std::vector<uint64_t>>>;

std::shared_ptr<RequestMoveFileOpsToWorkspaceCL> Move(std::vector<uint64_t> files,
                                                      std::optional<WorkspaceCL> target,
                                                      std::optional<std::string> description) {
  auto r = std::make_shared<RequestMoveFileOpsToWorkspaceCL>();
  r->Files = std::move(files);
  r->WorkspaceCL = std::move(target);
  r->Description = std::move(description);
  return r;
}

TEST_F(WorkspaceChangeListsTest, CreateMoveEditAndDeleteKeepEachFileInOneChangeList) {
  ChangeListWorkspace ws;
  ws.server_ids = {5001};
  Start(ws);

  // No target: a new changelist with the server's id takes the files from wherever they were.
  auto moved = Run(ws, Move({12, 21}, std::nullopt, "Audio pass"));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->Code, ResultCode::Ok);
  EXPECT_EQ(ws.id_requests.load(), 1);
  EXPECT_EQ(ws.cl_notifications.load(), 1);  // the creation
  EXPECT_GE(ws.change_notifications.load(), 1);
  auto created = ws.GetWorkspaceCL(5001);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->Name(), "CL-5001");
  EXPECT_EQ(created->Description, "Audio pass");
  EXPECT_EQ(created->User, kFixtureUser);
  EXPECT_EQ(OnDisk(), (Lists{{1042, {11}}, {0, {}}, {5001, {12, 21}}}));
  // Off the worker no id is asked for: the client is the worker's.
  ws.server_ids = {5002};
  EXPECT_EQ(ws.FindNewChangeListId(), 0u);
  EXPECT_EQ(ws.id_requests.load(), 1);

  // An empty description keeps the target's; a file already there goes to the end.
  EXPECT_EQ(Run(ws, Move({11, 12}, created, ""))->Code, ResultCode::Ok);
  EXPECT_EQ(ws.GetWorkspaceCL(5001)->Description, "Audio pass");
  EXPECT_EQ(ws.GetWorkspaceCLContainingFile(12)->Id, 5001u);
  // The default changelist as target never takes a description.
  EXPECT_EQ(Run(ws, Move({21}, ws.GetWorkspaceCL(0), "not mine"))->Code, ResultCode::Ok);
  EXPECT_EQ(ws.GetWorkspaceCL(0)->Description, "<default change list>");
  EXPECT_EQ(OnDisk(), (Lists{{1042, {}}, {0, {21}}, {5001, {11, 12}}}));

  // Edits: a numbered changelist takes any text, an empty one too; the default keeps its own.
  for (uint64_t id : {uint64_t{1042}, uint64_t{0}}) {
    auto edit = std::make_shared<RequestEditWorkspaceCL>();
    edit->WorkspaceCL = ws.GetWorkspaceCL(id);
    edit->Description = "";
    EXPECT_EQ(Run(ws, edit), nullptr);
  }
  EXPECT_EQ(ws.GetWorkspaceCL(1042)->Description, "");
  EXPECT_EQ(ws.GetWorkspaceCL(0)->Description, "<default change list>");
  EXPECT_EQ(ws.cl_notifications.load(), 3);

  // Deleting the default changelist, or an unknown id, changes and saves nothing.
  const std::string before = ReadFile(ClsJson());
  const int notified = ws.cl_notifications.load();
  for (uint64_t id : {uint64_t{0}, uint64_t{777}}) {
    auto del = std::make_shared<RequestDeleteWorkspaceCL>();
    del->WorkspaceCL = WorkspaceCL();
    del->WorkspaceCL->Id = id;
    Run(ws, del);
  }
  EXPECT_EQ(ReadFile(ClsJson()), before);
  EXPECT_EQ(ws.cl_notifications.load(), notified);

  // Without a revert, the files go in order to the end of the default changelist.
  auto del = std::make_shared<RequestDeleteWorkspaceCL>();
  del->WorkspaceCL = ws.GetWorkspaceCL(5001);
  Run(ws, del);
  EXPECT_FALSE(ws.GetWorkspaceCL(5001).has_value());
  EXPECT_EQ(OnDisk(), (Lists{{1042, {}}, {0, {21, 11, 12}}}));
  EXPECT_EQ(ws.cl_notifications.load(), notified + 1);
  ws.Shutdown();

  // What was saved is what a new load sees.
  ChangeListWorkspace reloaded;
  Start(reloaded);
  ASSERT_EQ(reloaded.GetAllWorkspaceCLs().size(), 2u);
  EXPECT_EQ(reloaded.GetWorkspaceCL(0)->FilesByWUID, (std::vector<uint64_t>{21, 11, 12}));
}

TEST_F(WorkspaceChangeListsTest, WithoutAServerNothingMoves) {
  // A real workspace whose server is a loopback port nobody listens on: no id can be had.
  params_.ServerAddress = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  params_.ServerCertificateSha256Thumbprint = std::string(64, 'A');
  Workspace ws;
  ASSERT_TRUE(ws.Initialize(FixtureDescription(dir_ / "root/"), params_).ok());
  ASSERT_TRUE(WaitFor([&] { return ws.Initialized(); }));
  const std::string before = ReadFile(ClsJson());

  auto moved = Run(ws, Move({11, 12}, std::nullopt, "Needs an id"));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->Code, ResultCode::ConnectionLost);
  // Saving a local revision of the default changelist needs a new changelist, so an id too.
  auto revision = std::make_shared<RequestSaveLocalChangeListRevision>();
  revision->Description = "Needs an id too";
  auto saved = Run(ws, revision);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->Code, ResultCode::ConnectionLost);
  EXPECT_EQ(ws.GetAllWorkspaceCLs().size(), 2u);
  EXPECT_EQ(ws.GetWorkspaceCL(1042)->FilesByWUID, (std::vector<uint64_t>{11, 12}));
  EXPECT_EQ(ReadFile(ClsJson()), before);
}

// Changelist 1042 has a saved local revision; 1043 and 1044 share one stash binding, and the
// later one in the list is the older.
constexpr char kRevisionedChangeLists[] = R"([
  {"Id": 1042, "FilesByWUID": [11, 12, 13], "Description": "Rework", "Timestamp": 300,
   "RevisionStashGUID": "0b1c2d3e-4f50-4a61-9b72-8c93d4e5f607", "RevisionCount": 2,
   "GUID": "a3e0c5a2-6f7d-4f6e-9a55-0c1f0e0d2b11", "StashBinding": "b4f1d6b3-7a8e-4a7f-8b66-1d2a1f1e3c22"},
  {"Id": 1043, "FilesByWUID": [21], "Timestamp": 200,
   "GUID": "c5a2e7c4-8b9f-4b80-9c77-2e3b2a2f4d33", "StashBinding": "e7c4a9e6-adb1-4da2-9e99-4a5d4c4b6f55"},
  {"Id": 1044, "FilesByWUID": [22], "Timestamp": 100,
   "GUID": "d6b3f8d5-9ca0-4c91-8d88-3f4c3b3a5e44", "StashBinding": "e7c4a9e6-adb1-4da2-9e99-4a5d4c4b6f55"},
  {"Id": 0, "Description": "<default change list>", "Timestamp": 50,
   "GUID": "f8d5bae7-bec2-4eb3-8faa-5b6e5d5c7a66", "StashBinding": "a9e6cbf8-cfd3-4fc4-9abb-6c7f6e6d8b77"}
])";

TEST_F(WorkspaceChangeListsTest, DeletingWithARevertRevertsKnownFilesAndDropsTheRevisionStash) {
  WriteFile(ClsJson(), kRevisionedChangeLists);
  ChangeListWorkspace ws;
  ws.model_files = std::set<uint64_t>{11, 13, 21, 22};  // 12 is unknown to the model
  std::vector<uint64_t> reverted;
  std::optional<std::string> deleted_stash;
  ws.scripts[static_cast<int32_t>(RequestKind::Revert)] = [&](Request& r) {
    reverted = dynamic_cast<RequestRevert&>(r).Files;
    EXPECT_TRUE(ws.FileWatcherPaused());
    return std::make_shared<const VorlenResult>(ResultCode::Ok);
  };
  // The revision stash is gone already: its deletion fails, which keeps nothing back.
  ws.scripts[static_cast<int32_t>(RequestKind::DeleteStash)] = [&](Request& r) {
    deleted_stash = dynamic_cast<RequestDeleteStash&>(r).StashGUID;
    return std::make_shared<const VorlenResult>(ResultCode::InvalidParameters);
  };
  Start(ws);

  EXPECT_EQ(ws.GetWorkspaceCLWithStashBinding("e7c4a9e6-adb1-4da2-9e99-4a5d4c4b6f55")->Id, 1044u);
  EXPECT_FALSE(ws.GetWorkspaceCLWithStashBinding(std::nullopt).has_value());

  // Reverting alone: known files only, the unknown one still counted in the total.
  auto revert = std::make_shared<RequestRevertWorkspaceCL>();
  revert->WorkspaceCL = ws.GetWorkspaceCL(1042);
  EXPECT_EQ(Run(ws, revert)->Code, ResultCode::Ok);
  EXPECT_EQ(reverted, (std::vector<uint64_t>{11, 13}));
  EXPECT_EQ(revert->Progress.Total.load(), 4.0f);
  EXPECT_FALSE(ws.FileWatcherPaused());

  reverted.clear();
  auto del = std::make_shared<RequestDeleteWorkspaceCL>();
  del->WorkspaceCL = ws.GetWorkspaceCL(1042);
  del->RevertFiles = true;
  EXPECT_EQ(Run(ws, del)->Code, ResultCode::Ok);
  EXPECT_EQ(reverted, (std::vector<uint64_t>{11, 13}));
  EXPECT_EQ(deleted_stash, "0b1c2d3e-4f50-4a61-9b72-8c93d4e5f607");
  // The files the revert left pending are in no changelist; the default got none of them.
  EXPECT_FALSE(ws.GetWorkspaceCL(1042).has_value());
  EXPECT_FALSE(ws.GetWorkspaceCLContainingFile(11).has_value());
  EXPECT_EQ(ws.GetWorkspaceCL(0)->FilesByWUID, std::vector<uint64_t>{});
}

// A delete whose revert or revision-stash deletion fails answers that failure and leaves the
// changelist, its files and its stash binding as they were.
TEST_F(WorkspaceChangeListsTest, AFailedStepOfADeleteChangesNothing) {
  const std::string stash_guid = "0b1c2d3e-4f50-4a61-9b72-8c93d4e5f607";
  struct Case {
    const char* what;
    bool revert_files;
    ResultCode revert, stash;
    ResultCode answer;
    bool stash_asked;
  };
  const Case cases[] = {
      {"the revert fails", true, ResultCode::Failed, ResultCode::Ok, ResultCode::Failed, false},
      {"the listed stash stays", true, ResultCode::Ok, ResultCode::Failed, ResultCode::Failed,
       true},
      {"the listed stash stays, no revert", false, ResultCode::Ok, ResultCode::Failed,
       ResultCode::Failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(ClsJson(), kRevisionedChangeLists);
    // The local revision is listed among the local stashes, so a failed deletion leaves it.
    WriteFile(fs::path(data_dir_) / "stashes" / kFixtureUser / kFixtureServerGuid /
                  "LocalStashChangeLists.json",
              "{\"" + stash_guid + "\":{\"GUID\":\"" + stash_guid + "\",\"IsLocal\":true}}");
    ChangeListWorkspace ws;
    bool stash_asked = false;
    ws.scripts[static_cast<int32_t>(RequestKind::Revert)] = [&](Request&) {
      return std::make_shared<const VorlenResult>(c.revert);
    };
    ws.scripts[static_cast<int32_t>(RequestKind::DeleteStash)] = [&](Request&) {
      stash_asked = true;
      return std::make_shared<const VorlenResult>(c.stash);
    };
    Start(ws);
    ASSERT_TRUE(ws.GetStashItemByGuid(stash_guid).has_value());
    const std::string before = ReadFile(ClsJson());
    auto del = std::make_shared<RequestDeleteWorkspaceCL>();
    del->WorkspaceCL = ws.GetWorkspaceCL(1042);
    del->RevertFiles = c.revert_files;
    auto answer = Run(ws, del);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->Code, c.answer);
    EXPECT_EQ(stash_asked, c.stash_asked);
    ASSERT_TRUE(ws.GetWorkspaceCL(1042).has_value());
    EXPECT_EQ(ws.GetWorkspaceCL(1042)->FilesByWUID, (std::vector<uint64_t>{11, 12, 13}));
    EXPECT_EQ(ws.GetWorkspaceCL(1042)->RevisionStashGUID, stash_guid);
    EXPECT_EQ(ws.GetWorkspaceCL(0)->FilesByWUID, std::vector<uint64_t>{});
    EXPECT_EQ(ReadFile(ClsJson()), before);
  }
}

TEST_F(WorkspaceChangeListsTest, EntriesWithoutLocalPendingOperationsGoAtTheNextSave) {
  ChangeListWorkspace ws;
  ws.pending_files = std::set<uint64_t>{11, 30};
  ws.server_ids = {6001};
  Start(ws);
  // Until a save the entry stays.
  EXPECT_EQ(ws.GetWorkspaceCL(1042)->FilesByWUID, (std::vector<uint64_t>{11, 12}));
  // A moved file without pending operations is dropped by the move's own save.
  EXPECT_EQ(Run(ws, Move({30, 31}, std::nullopt, "New"))->Code, ResultCode::Ok);
  EXPECT_EQ(OnDisk(), (Lists{{1042, {11}}, {0, {}}, {6001, {30}}}));
  // A changelist left empty stays.
  ws.pending_files = std::set<uint64_t>{};
  ws.RemoveInvalidFileOpsFromWorkspaceChangeLists();
  EXPECT_EQ(ws.GetAllWorkspaceCLs().size(), 3u);
  EXPECT_EQ(ws.GetWorkspaceCL(6001)->FilesByWUID, std::vector<uint64_t>{});
}

// The host sits beside this test program.
std::string HostPath() {
  return (fs::read_symlink("/proc/self/exe").parent_path() / "workspace_test_host").string();
}

TEST_F(WorkspaceChangeListsTest, ChangeListsSurviveAProcessKilledWhileSavingThem) {
  // Each round a real process appends changelists one save at a time, reporting each save,
  // and is killed at a different point; every save it reported must still read back.
  size_t acknowledged = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    auto host = ChildProcess::Start({HostPath(), data_dir_, "churn-cls"});
    ASSERT_TRUE(host.has_value());
    std::optional<std::string> line;
    for (int saves = 0; saves < 2 + round % 4; ++saves) {
      line = host->ReadLine();
      ASSERT_TRUE(line.has_value());
    }
    // A different point of the save cycle each round.
    std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
    host->Kill();
    host->Wait();
    acknowledged = std::stoul(*line);
    auto loaded = LoadWorkspaceChangeLists(ClsJson());
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_GE((*loaded)->size(), acknowledged);
    EXPECT_TRUE(std::any_of((*loaded)->begin(), (*loaded)->end(),
                            [](const WorkspaceCL& cl) { return cl.Id == 0; }));
  }
  EXPECT_GT(acknowledged, 2u);
}

}  // namespace
}  // namespace vscm::testing
