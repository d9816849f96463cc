// The workspace engine's worker: queue order, failures that must still complete their request,
// shutdown, the current-request view, loading from a metadata folder and from nothing, the
// damaged changelist file, and the settings request with its file-server database.
#include "workspace/engine/workspace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/crypto/uid.h"
#include "foundation/files/application_data_path.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "protocol/client/workspace_description_files.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_util::ReadFile;
using testing_util::TempDir;
using testing_util::WriteFile;

// Fixture for the worker tests, with a temporary application data folder per test. A test adjusts
// params_ before it calls Start, since the values are handed over in Initialize. Workspaces are
// locals of the test bodies, so they are destroyed before dir_ removes the folders they work in.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pins the language, because tests compare English texts such as "In progress" and "<default
    // change list>"; TearDown clears the setting again so that it does not leak into other suites.
    Text::SetCurrentUICulture("en-US");
    std::string error;
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((dir_ / "data").string(), &error));
    // Read back after the override rather than built from dir_, so the tests look for stored files
    // under the same path string the engine gets. The override must therefore come first.
    data_dir_ = *Utils::GetApplicationDataPath();
    // With this switch on, the load queues a directory reconcile of its own, which would mix with
    // the requests a test counts or orders. The reconcile test turns it back on.
    params_.ReconcileOnFirstConnection = false;
  }
  void TearDown() override { Text::SetCurrentUICulture(std::nullopt); }

  // Initializes `ws` on the fixture description and waits until it has loaded.
  void Start(Workspace& ws) {
    // The trailing slash is deliberate: LoadsFromNothing expects the workspace path to come back
    // as "root" without it. A failed ASSERT here leaves only this helper, not the test that called
    // it.
    ASSERT_TRUE(ws.Initialize(FixtureDescription(dir_ / "root/"), params_).ok());
    // Initialize returns before the load has run, as loading is the worker's first job. Without
    // this wait a test would read revisions and changelists that are not there yet.
    ASSERT_TRUE(WaitFor([&] { return ws.Initialized(); }));
  }
  fs::path Metadata() const { return FixtureMetadataFolder(data_dir_); }

  TempDir dir_;
  std::string data_dir_;
  Workspace::InitializationParams params_;
};

// Records the order in which requests complete.
class CompletionLog {
 public:
  // Installs the completion callback and hands the same request back, so the call can sit inside
  // AddRequest. The callback keeps a pointer to this log, so the log must still exist when the
  // request completes.
  std::shared_ptr<Request> Track(std::shared_ptr<Request> request, std::string label,
                                 std::function<void()> also = nullptr) {
    request->SetOnCompleted([this, label, also](Request&) {
      {
        std::lock_guard lock(mu_);
        order_.push_back(label);
      }
      // Runs after the lock is released. The extra step may add another tracked request, and if
      // that one completed on this same thread, its callback would lock mu_ a second time, which
      // std::mutex does not allow.
      if (also) also();
    });
    return request;
  }
  std::vector<std::string> Order() {
    // The worker appends while the test polls, so the list is copied under the lock instead of
    // being returned by reference.
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> order_;
};

// Makes a bare base-class request that carries just a kind code. It serves for codes without a
// handler and for a request whose object type does not match its code.
std::shared_ptr<Request> Plain(int32_t code) {
  return std::make_shared<Request>(static_cast<RequestKind>(code));
}

// Holds the worker in one request while two low requests and one normal request queue up behind
// it. On release N1 overtakes both low ones; L1's completion then adds N2, which overtakes the
// waiting L2. That gives held, N1, L1, N2, L2.
TEST_F(WorkspaceTest, NormalRequestsRunBeforeLowOnesIncludingLaterArrivals) {
  ScriptedWorkspace ws;
  Gate gate;
  // Scripts are keyed by the request's type code, and 26 is the one RequestRefreshWorkspace
  // reports. They are filled in before Start because the worker looks them up without a lock.
  ws.scripts[26] = [&](Request&) {
    gate.Pass();
    return nullptr;
  };
  Start(ws);
  // An idle worker has no current request, so the status is empty and there is nothing for a
  // cancel to reach.
  EXPECT_EQ(ws.GetCurrentRequestStatus(), std::nullopt);
  EXPECT_FALSE(ws.CancelCurrentRequest());

  CompletionLog log;
  auto held = log.Track(std::make_shared<RequestRefreshWorkspace>(), "held");
  ws.AddRequest(held);
  // The order check depends on this wait: once the worker sits in the gate, whatever is added next
  // has to queue, and its place depends on priority and arrival alone.
  ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
  EXPECT_EQ(ws.GetCurrentRequestStatus(), "In progress");
  EXPECT_EQ(ws.GetCurrentRequestStatusAdditionalInfo(), "");
  EXPECT_EQ(ws.GetCurrentRequestTotalBytesReceived(), 0);

  auto n2 = log.Track(std::make_shared<RequestReconcileFile>(), "N2");
  ws.AddLowPriorityRequest(
      log.Track(std::make_shared<RequestReconcileFile>(), "L1", [&] { ws.AddRequest(n2); }));
  ws.AddLowPriorityRequest(log.Track(std::make_shared<RequestReconcileFile>(), "L2"));
  // A reserved code has no handler: it completes without a result and the worker goes on.
  auto reserved = log.Track(Plain(14), "N1");
  ws.AddRequest(reserved);
  // Cancelling only raises a flag that the handler may look at. This script ignores it, so the
  // held request still ends as "Completed" further down although its Cancel() reads true.
  EXPECT_TRUE(ws.CancelCurrentRequest());
  EXPECT_TRUE(held->Cancel());
  gate.Open();

  ASSERT_TRUE(WaitFor([&] { return log.Order().size() == 5; }));
  EXPECT_EQ(log.Order(), (std::vector<std::string>{"held", "N1", "L1", "N2", "L2"}));
  EXPECT_TRUE(reserved->Started());
  EXPECT_EQ(reserved->Result(), nullptr);
  EXPECT_EQ(held->GetStatus(), "Completed");
  EXPECT_FALSE(n2->Cancel());  // the cancel reached the running request only
}

TEST_F(WorkspaceTest, AThrowingHandlerCompletesWithExceptionAndTheNextRequestRuns) {
  ScriptedWorkspace ws;
  // The return type is spelled out because the body only throws; a deduced type would be void and
  // would not convert to Script.
  ws.scripts[26] = [](Request&) -> std::shared_ptr<const VorlenResult> {
    throw std::runtime_error("disk on fire");
  };
  ws.scripts[47] = [](Request&) {
    return std::make_shared<const VorlenResult>(ResultCode::Ok, "cleaned");
  };
  Start(ws);
  auto throws = std::make_shared<RequestRefreshWorkspace>();
  auto next = std::make_shared<RequestCleanWorkspace>();
  ws.AddRequest(throws);
  ws.AddRequest(next);
  ASSERT_TRUE(WaitFor([&] { return next->Completed(); }));
  // No second wait is needed: both requests went into the same normal queue in this order, so when
  // the later one has completed the throwing one must have completed too.
  ASSERT_TRUE(throws->Completed());
  ASSERT_NE(throws->Result(), nullptr);
  EXPECT_EQ(throws->Result()->Code, ResultCode::Exception);
  ASSERT_NE(next->Result(), nullptr);
  EXPECT_EQ(next->Result()->Msg, "cleaned");
  EXPECT_EQ(ws.GetCurrentRequestStatus(), std::nullopt);  // nothing left marked as running
}

TEST_F(WorkspaceTest, ARequestWhoseMutexCannotBeHadCompletesWithAFailure) {
  ScriptedWorkspace ws;
  // Shortens the worker's wait for the mutex so that the blocked request gives up after a tenth of
  // a second. It is set before Start, while no worker is using the value.
  ws.SetWorkMutexWait(100ms);
  Start(ws);
  // Another holder of the workspace's work mutex, as a second workspace object would be.
  auto other = NamedMutex::Open(ws.Mutexes().WorkMutexName, ws.Mutexes().WorkMutexFile);
  ASSERT_TRUE(other.ok());
  // Taken only after Start, because the load is itself a unit of work that needs this mutex and
  // could not finish while the test holds it.
  ASSERT_EQ(*other->Wait(5s), NamedMutex::WaitResult::kAcquired);

  auto blocked = std::make_shared<RequestReconcileFile>();
  ws.AddRequest(blocked);
  ASSERT_TRUE(WaitFor([&] { return blocked->Completed(); }));
  ASSERT_NE(blocked->Result(), nullptr);
  EXPECT_EQ(blocked->Result()->Code, ResultCode::Failed);
  // Tells a request that was turned away before its handler from one whose handler ran and failed;
  // the result code alone would not show the difference.
  EXPECT_FALSE(blocked->Started());
  // A lower bound, since other units of the worker's work may also time out while the mutex is
  // held.
  EXPECT_GE(ws.GlobalMutexFailures(), 1);

  other->Release();
  auto after = std::make_shared<RequestReconcileFile>();
  ws.AddRequest(after);
  ASSERT_TRUE(WaitFor([&] { return after->Completed(); }));
  EXPECT_TRUE(after->Started());
  EXPECT_EQ(after->Result(), nullptr);
}

TEST_F(WorkspaceTest, ARequestCancelledWhileQueuedCompletesWithoutRunning) {
  ScriptedWorkspace ws;
  Gate gate;
  std::atomic<int> runs{0};
  ws.scripts[26] = [&](Request&) {
    gate.Pass();
    return std::make_shared<const VorlenResult>(ResultCode::Ok);
  };
  ws.scripts[46] = [&](Request&) {
    ++runs;
    return nullptr;
  };
  Start(ws);
  auto running = std::make_shared<RequestRefreshWorkspace>();
  ws.AddRequest(running);
  ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
  // Its caller gives up on it while the worker is busy.
  auto given_up = std::make_shared<RequestReconcileFile>();
  ws.AddRequest(given_up);
  // Marks this one queued request, unlike CancelCurrentRequest, which would reach the refresh held
  // in the gate. The worker notices the mark when the request's turn comes and completes it as
  // failed, without calling the handler.
  given_up->RequestCancel();
  auto next = std::make_shared<RequestReconcileFile>();
  ws.AddRequest(next);
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return next->Completed(); }));
  ASSERT_TRUE(given_up->Completed());
  EXPECT_FALSE(given_up->Started());
  ASSERT_NE(given_up->Result(), nullptr);
  EXPECT_EQ(given_up->Result()->Code, ResultCode::Failed);
  // Both reconcile requests have type 46, so a count of 1 after the second has completed proves
  // that the cancelled one was passed over.
  EXPECT_EQ(runs.load(), 1);  // only the next one ran
}

TEST_F(WorkspaceTest, RequestsStillQueuedAtShutdownComplete) {
  ScriptedWorkspace ws;
  Gate gate;
  ws.scripts[26] = [&](Request&) {
    gate.Pass();
    return std::make_shared<const VorlenResult>(ResultCode::Ok);
  };
  Start(ws);
  auto running = std::make_shared<RequestRefreshWorkspace>();
  ws.AddRequest(running);
  ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
  std::vector<std::shared_ptr<Request>> queued = {std::make_shared<RequestReconcileFile>(),
                                                  std::make_shared<RequestReconcileFile>()};
  ws.AddRequest(queued[0]);
  ws.AddLowPriorityRequest(queued[1]);

  // Shutdown has to wait for the handler held in the gate, and the gate is opened further down by
  // this thread. Called directly here, it would block the test until the gate's own time limit ran
  // out.
  std::thread stopper([&] { ws.Shutdown(); });
  // Once the queues are closed a new request completes at once.
  std::shared_ptr<Request> late;
  // Probes until the close has taken effect. A request added too early just stays queued, since
  // the worker is stuck in the gate, so one that is complete right after AddRequest can only have
  // met closed queues.
  ASSERT_TRUE(WaitFor([&] {
    late = std::make_shared<RequestReconcileFile>();
    ws.AddRequest(late);
    return late->Completed();
  }));
  // Opened only once the queues are known to be closed. Earlier, the worker could have gone on to
  // the two queued requests and run them, and they would not have ended as failed and unstarted.
  gate.Open();
  stopper.join();

  EXPECT_EQ(running->Result()->Code, ResultCode::Ok);
  for (const auto& r : queued) {
    ASSERT_TRUE(r->Completed());
    EXPECT_FALSE(r->Started());
    EXPECT_EQ(r->Result()->Code, ResultCode::Failed);
  }
  EXPECT_EQ(late->Result()->Code, ResultCode::Failed);
  EXPECT_FALSE(Workspace::IsWorkspaceInUse(kFixtureUser, kFixtureServerGuid, kFixtureWorkspace));
}

// The inner block ends the workspace's life before the last check, which shows that destroying it
// gives up the in-use mark. File 11 is unknown here, and an unknown file reads as revision 0.
TEST_F(WorkspaceTest, LoadsFromNothing) {
  {
    Workspace ws;
    Start(ws);
    EXPECT_TRUE(Workspace::IsWorkspaceInUse(kFixtureUser, kFixtureServerGuid, kFixtureWorkspace));
    EXPECT_EQ(ws.Description().WorkspacePath, (dir_ / "root").string());
    EXPECT_TRUE(fs::is_directory(dir_ / "root"));
    EXPECT_EQ(ws.Revisions().GetRevision(11), 0u);
    EXPECT_TRUE(ws.Revisions().GetFilesNotAtLatest().empty());
    const WorkspaceCLList cls = ws.WorkspaceCLs().Snapshot();
    ASSERT_EQ(cls.size(), 1u);
    EXPECT_EQ(cls[0].Id, 0u);
    EXPECT_EQ(cls[0].Description, "<default change list>");
    EXPECT_EQ(cls[0].User, kFixtureUser);
    // The default changelist was written, in the stored form.
    auto stored = Utils::DeserializeFromJsonString<WorkspaceCLList>(
        ReadFile(Metadata() / "workspacecls/cls.json"));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 1u);
    // Equal GUIDs show that the file holds the very changelist in memory, not a second default one
    // made while saving.
    EXPECT_EQ((*stored)[0].GUID, cls[0].GUID);
  }
  EXPECT_FALSE(Workspace::IsWorkspaceInUse(kFixtureUser, kFixtureServerGuid, kFixtureWorkspace));
}

// The metadata is written once and loaded twice, and LoadRevisions is the one switch that differs.
// File 11 reads as revision 3 with it on and as 0 with it off, while the out-of-date set,
// deletions, access times and changelists are the same in both passes.
TEST_F(WorkspaceTest, LoadsFromAFixtureMetadataFolderSwitchBySwitch) {
  WriteFixtureMetadata(data_dir_);
  struct Case {
    const char* what;
    bool load_revisions;
    uint32_t revision_of_11;
  };
  for (const Case c : {Case{"all switches on", true, 3}, Case{"revisions off", false, 0}}) {
    SCOPED_TRACE(c.what);
    params_.LoadRevisions = c.load_revisions;
    Workspace ws;
    Start(ws);
    EXPECT_EQ(ws.Revisions().GetRevision(11), c.revision_of_11);
    EXPECT_EQ(ws.Revisions().GetFilesNotAtLatest(), (std::set<uint64_t>{12}));
    EXPECT_TRUE(ws.Revisions().IsDeleted(13));
    EXPECT_EQ(ws.Revisions().GetLastAccessTime(11), 639020000000000000);
    ASSERT_EQ(ws.WorkspaceCLs().Snapshot().size(), 2u);
    auto cl = ws.WorkspaceCLs().Find(1042);
    ASSERT_TRUE(cl.has_value());
    EXPECT_EQ(cl->GetCopyOfAllFileWUIDs(), (std::vector<uint64_t>{11, 12}));
    EXPECT_EQ(cl->Description, "Rework the title screen");
    // The temporary folder is emptied; the stored files were only read.
    EXPECT_TRUE(fs::is_directory(Metadata() / "Tmp"));
    EXPECT_TRUE(fs::is_empty(Metadata() / "Tmp"));
    EXPECT_EQ(ReadFile(Metadata() / "workspacecls/cls.json"), kFixtureChangeLists);
    // Matters most after the pass with revisions off: the workspace then knows no revision for
    // file 11, and saving that state would overwrite the stored 3.
    EXPECT_EQ(ReadFile(Metadata() / "Revisions.json"), "{\n  \"11\": 3,\n  \"12\": 1\n}");
  }
}

TEST_F(WorkspaceTest, ADamagedChangeListFileIsMovedAsideNeverEmptied) {
  // Well-formed JSON whose second file id is text instead of a number. The file is rejected as a
  // whole: changelist 1042 is not kept in part, and the workspace starts with just the default
  // one.
  const std::string damaged = R"([{"Id": 1042, "FilesByWUID": [11, "twelve"]}])";
  WriteFile(Metadata() / "workspacecls/cls.json", damaged);
  Workspace ws;
  Start(ws);
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(Metadata() / "workspacecls")) {
    // Matched by prefix because the rest of the name is chosen when the file is moved.
    if (e.path().filename().string().starts_with("cls.json.corrupt-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFile(aside[0]), damaged);  // kept byte for byte for the user
  const WorkspaceCLList cls = ws.WorkspaceCLs().Snapshot();
  ASSERT_EQ(cls.size(), 1u);
  EXPECT_EQ(cls[0].Id, 0u);
}

TEST_F(WorkspaceTest, ChangeListsEditedByAnotherProcessAreReloaded) {
  Workspace ws;
  int changes = 0;
  std::mutex mu;
  // The callback can run on a thread other than the test's, hence the mutex around the counter. It
  // is registered before Start so that no change goes unreported.
  ws.SetChangeNotification([&] {
    std::lock_guard lock(mu);
    ++changes;
  });
  Start(ws);
  // Written as another process would: atomically, with a time the workspace has not seen.
  const fs::path cls = Metadata() / "workspacecls/cls.json";
  WriteFile(cls.string() + ".tmp", kFixtureChangeLists);
  // The load has just written this file itself, so a plain new write might carry the same time on
  // a coarse clock. An hour ahead cannot be mistaken for it, and setting it before the rename
  // means the file appears with its final time.
  fs::last_write_time(cls.string() + ".tmp", fs::file_time_type::clock::now() + 1h);
  fs::rename(cls.string() + ".tmp", cls);
  ASSERT_TRUE(WaitFor([&] { return ws.WorkspaceCLs().Find(1042).has_value(); }));
  // Waited for separately, since the new list may be visible a moment before the notification
  // arrives. More than one notification is accepted.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return changes >= 1;
  }));
}

// The reset drops what was known about synced files but keeps the changelists. It then stores the
// description with the request flag cleared, so the next load does not reset again, and with the
// most recent changelist back from 1042 to 0.
TEST_F(WorkspaceTest, AHardResetRequestedByTheDescriptionRunsBeforeTheLoad) {
  WriteFixtureMetadata(data_dir_);
  WriteFile(Metadata() / "Repos/77/77.json", "{}");
  WriteFile(Metadata() / "FolderHistory.json", "{}");
  WorkspaceDesc desc = FixtureDescription(dir_ / "root");
  desc.HardResetRequested = true;
  desc.MostRecentCLID = 1042;
  Workspace ws;
  ASSERT_TRUE(ws.Initialize(desc, params_).ok());
  ASSERT_TRUE(WaitFor([&] { return ws.Initialized(); }));
  for (const char* gone : {"Repos", "Revisions.json", "oodf.json", "FilesDeleted.json",
                           "LastAccessTimes.json", "FolderHistory.json"}) {
    EXPECT_FALSE(fs::exists(Metadata() / gone)) << gone;
  }
  EXPECT_EQ(ws.Revisions().GetRevision(11), 0u);
  EXPECT_TRUE(ws.WorkspaceCLs().Find(1042).has_value());  // the user's changelists stay
  auto stored = Utils::GetWorkspaceDescription(kFixtureWorkspace);
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->HardResetRequested);
  EXPECT_EQ(stored->MostRecentCLID, 0u);
}

TEST_F(WorkspaceTest, LoginAttemptsFollowTheSwitchAndRequestsRunOffline) {
  for (const bool single : {true, false}) {
    SCOPED_TRACE(single ? "single attempt" : "retrying");
    params_.SingleLoginAttempt = single;
    ScriptedWorkspace ws;
    ws.login = [] { return VorlenResult(ResultCode::ConnectionRefused, "nobody home"); };
    Start(ws);
    // The server is away, yet requests are served.
    auto request = std::make_shared<RequestReconcileFile>();
    ws.AddRequest(request);
    ASSERT_TRUE(WaitFor([&] { return request->Completed(); }));
    EXPECT_EQ(ws.FailedLoginCount(), 1);
    EXPECT_EQ(ws.ConnectionState(), 0);
    ASSERT_NE(ws.LastLoginResult(), nullptr);
    EXPECT_NE(ws.LastLoginResult()->Code, ResultCode::Ok);
    // Several idle rounds later there was still one attempt: none again (single) or not
    // before ten seconds have passed.
    for (int i = 0; i < 4; ++i) {
      auto probe = std::make_shared<RequestReconcileFile>();
      ws.AddRequest(probe);
      // Waiting for each probe before adding the next makes the worker go round its loop several
      // times, giving it repeated chances to log in again if it were going to.
      ASSERT_TRUE(WaitFor([&] { return probe->Completed(); }));
    }
    EXPECT_EQ(ws.login_attempts.load(), 1);
  }
}

TEST_F(WorkspaceTest, AServerThatIsAwayLeavesTheWorkspaceUsableOffline) {
  // A real login attempt against a loopback port nobody listens on.
  params_.ServerAddress = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  // A SHA-256 digest is 32 bytes, hence 64 hex digits. The value itself does not matter, as no
  // connection gets far enough to compare a certificate.
  params_.ServerCertificateSha256Thumbprint = std::string(64, 'A');
  Workspace ws;
  Start(ws);
  auto request = std::make_shared<RequestReconcileFile>();
  ws.AddRequest(request);
  ASSERT_TRUE(WaitFor([&] { return request->Completed(); }));
  EXPECT_EQ(ws.FailedLoginCount(), 1);
  EXPECT_EQ(ws.ConnectionState(), 0);
  ASSERT_NE(ws.LastLoginResult(), nullptr);
  EXPECT_NE(ws.LastLoginResult()->Code, ResultCode::Ok);
}

TEST_F(WorkspaceTest, ReconcileWorkIsQueuedAtFirstConnectionAndFromWatcherHits) {
  params_.ReconcileOnFirstConnection = true;
  ScriptedWorkspace ws;
  std::mutex mu;
  std::vector<std::string> reconciled;
  auto record = [&](std::string what) {
    std::lock_guard lock(mu);
    reconciled.push_back(std::move(what));
  };
  // The cast to a reference throws if the request has another type. The worker would turn that
  // into an exception result, nothing would be recorded, and the wait for three entries would time
  // out.
  ws.scripts[45] = [&](Request& r) {
    auto& dir = dynamic_cast<RequestReconcileDirectory&>(r);
    // The suffix appears only when both flags are set, so the expected text checks the path and
    // the full-depth options in one comparison.
    record("dir " + dir.Path + (dir.Recursive && dir.QueueSubdirectories ? " all" : ""));
    return nullptr;
  };
  ws.scripts[46] = [&](Request& r) {
    record("file " + dynamic_cast<RequestReconcileFile&>(r).WorkspaceFileName);
    return nullptr;
  };
  Start(ws);
  ws.ReportWatcherPath("/src/a.cpp");
  ws.ReportWatcherPath("/src/b.cpp");
  ws.ReportWatcherPath("/src/a.cpp");  // once per batch
  auto count = [&] {
    std::lock_guard lock(mu);
    return reconciled.size();
  };
  // Three watcher reports name two different files, and the first connection adds the workspace
  // root: 1 + 2 = 3 entries.
  ASSERT_TRUE(WaitFor([&] { return count() == 3; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(reconciled, (std::vector<std::string>{"dir " + (dir_ / "root").string() + " all",
                                                  "file /src/a.cpp", "file /src/b.cpp"}));
}

TEST_F(WorkspaceTest, EditWorkspaceSettingsRequest) {
  const auto database = Utils::DeserializeFromJsonString<FileServerDatabase>(
      R"({"FileServers":[{"Name":"FS-DEFAULT","Endpoints":["10.0.0.1:8667"]},)"
      R"({"Name":"FS-EU","Endpoints":["eu.example:8669"]}]})");
  ASSERT_TRUE(database.has_value());

  struct Case {
    const char* what;
    bool server_answers;
    std::function<std::shared_ptr<Request>()> make;
    ResultCode code;
    const char* key;
  };
  // Returns a factory rather than a request, so that the case table holds plain options and each
  // case makes its own request when it runs.
  auto edit = [](std::optional<std::string> primary, std::optional<std::string> secondary) {
    return [=] {
      auto r = std::make_shared<RequestEditWorkspaceSettings>();
      r->PrimaryFSName = primary;
      r->SecondaryFSName = secondary;
      return std::shared_ptr<Request>(r);
    };
  };
  // A blank secondary name counts as no option given, so that case has nothing to edit. The case
  // with code 48 has the right code on a bare Request, which the handler must refuse by type.
  // "none" is accepted as a secondary although no server in the database has that name.
  const Case cases[] = {
      {"no server database", false, edit("FS-EU", {}), ResultCode::Failed,
       "Workspace_Error_FailedToRetrieveFileServerDatabase"},
      {"nothing to edit", true, edit({}, " "), ResultCode::InvalidParameters,
       "Workspace_Error_NoEditOptionsSpecified"},
      {"not a settings request", true, [] { return Plain(48); }, ResultCode::InvalidParameters,
       "Workspace_Error_InvalidRequest"},
      {"unknown server", true, edit("FS-X", {}), ResultCode::InvalidParameters,
       "Workspace_Error_UnknownPrimaryFileServer"},
      {"a known server", true, edit("FS-EU", "none"), ResultCode::Ok, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the stored description, which lies beside the metadata folder, so that finding one
    // afterwards means this case wrote it.
    fs::remove(Metadata().string() + ".json");
    ScriptedWorkspace ws;
    if (c.server_answers) ws.server_database = database;
    Start(ws);
    auto request = c.make();
    ws.AddRequest(request);
    ASSERT_TRUE(WaitFor([&] { return request->Completed(); }));
    ASSERT_NE(request->Result(), nullptr);
    EXPECT_EQ(request->Result()->Code, c.code);
    // The success case has a null key, which is mapped to an empty optional because a std::string
    // must not be built from a null pointer.
    EXPECT_EQ(request->Result()->MsgKey, c.key ? std::optional<std::string>(c.key) : std::nullopt);
    auto stored = Utils::GetWorkspaceDescription(kFixtureWorkspace);
    EXPECT_EQ(stored.has_value(), c.code == ResultCode::Ok);  // only a success writes
    if (stored) {
      EXPECT_EQ(stored->PrimaryFS, (WorkspaceDesc::PreferredEndpoint{"FS-EU", "eu.example:8669"}));
      EXPECT_EQ(stored->WorkspacePath, (dir_ / "root").string());
    }
  }
}

}  // namespace
}  // namespace vscm::testing

namespace vscm::testing {
namespace {

TEST_F(WorkspaceTest, AChangeMadeWhileLoadedShowsWithoutAnExplicitReconcile) {
  ScriptedWorkspace ws;
  // A probe that reads the model on the worker, where it is changed.
  std::atomic<bool> extra{false};
  // Code 14 has no handler of its own, so a script can use it to look at the index from the worker
  // thread. The answer goes back through an atomic, as the test thread reads it.
  ws.scripts[14] = [&](Request&) {
    WorkspaceFile* file = ws.Index().GetWorkspaceFileByWUID(Utils::GenerateUID("/docs/new.txt"));
    extra = file != nullptr && file->Has(WorkspaceFileFlag::HintExtra);
    return nullptr;
  };
  Start(ws);
  ASSERT_TRUE(ws.FileWatcherRunning());
  // Written after the load has finished, so the load cannot have found it and only the running
  // watcher can bring it into the index.
  WriteFile(dir_ / "root/docs/new.txt", "made by another program");
  EXPECT_TRUE(WaitFor([&] {
    auto probe = Plain(14);
    ws.AddRequest(probe);
    if (!WaitFor([&] { return probe->Completed(); })) return false;
    return extra.load();
  }));
}

}  // namespace
}  // namespace vscm::testing

namespace vscm::testing {
namespace {

// A requested changelist of 0 stands for the most recent one, so 5 and 0 sync to 5, while 5 and 3
// sync to 3. With nothing synced yet, or 6 requested beyond 5, the clean is refused before the
// revert. A failed revert ends it with the extra file still in place and no sync.
TEST_F(WorkspaceTest, CleanChecksTheChangelistThenRevertsReconcilesDeletesExtrasAndSyncs) {
  struct Case {
    const char* what;
    uint64_t most_recent;
    uint64_t requested;
    ResultCode revert;  // what the revert answers
    ResultCode code;
    bool extra_deleted;
    uint64_t synced_to;
  };
  const Case cases[] = {
      {"never synced", 0, 0, ResultCode::Ok, ResultCode::InvalidParameters, false, 0},
      {"beyond the most recent", 5, 6, ResultCode::Ok, ResultCode::InvalidParameters, false, 0},
      {"a revert that fails", 5, 0, ResultCode::Failed, ResultCode::Failed, false, 0},
      {"the most recent", 5, 0, ResultCode::Ok, ResultCode::Ok, true, 5},
      {"an older one", 5, 3, ResultCode::Ok, ResultCode::Ok, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder and data path per case keep the description and metadata stored by one case
    // out of the next. It is declared before the workspace so that it is removed after it.
    TempDir dir;
    std::string error;
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((dir / "data").string(), &error));
    ScriptedWorkspace ws;
    std::vector<std::string> steps;
    uint64_t synced_to = 0;
    // No server here: the refresh that starts the clean answers as one with nothing new would.
    ws.scripts[26] = [](Request&) { return std::make_shared<const VorlenResult>(ResultCode::Ok); };
    {
      // The clean runs its revert and sync through RunHandler with their own type codes, which is
      // why scripts can stand in for these steps while the clean itself is the real one.
      ws.scripts[17] = [&](Request& r) {
        EXPECT_EQ(dynamic_cast<RequestRevert&>(r).Directories, WUIDList{0});
        steps.push_back("revert");
        return std::make_shared<const VorlenResult>(c.revert);
      };
      ws.scripts[25] = [&](Request& r) {
        auto& sync = dynamic_cast<RequestSyncToRevision&>(r);
        EXPECT_TRUE(sync.Force);
        EXPECT_FALSE(sync.KeepModifiedFiles);
        synced_to = sync.ChangeListId;
        steps.push_back("sync");
        return std::make_shared<const VorlenResult>(ResultCode::Ok);
      };
    }
    WorkspaceDesc desc = FixtureDescription(dir / "root");
    desc.MostRecentCLID = c.most_recent;
    // With the watcher off, the extra file below can only be found by the clean's own reconcile,
    // which is the step under test.
    params_.WatchFiles = false;
    ASSERT_TRUE(ws.Initialize(desc, params_).ok());
    ASSERT_TRUE(WaitFor([&] { return ws.Initialized(); }));
    WriteFile(dir / "root/extra.txt", "not in the depot");
    auto clean = std::make_shared<RequestCleanWorkspace>();
    clean->ChangeListId = c.requested;
    ws.AddRequest(clean);
    ASSERT_TRUE(WaitFor([&] { return clean->Completed(); }));
    ASSERT_NE(clean->Result(), nullptr);
    EXPECT_EQ(clean->Result()->Code, c.code);
    if (c.code == ResultCode::InvalidParameters) {
      EXPECT_EQ(clean->Result()->MsgKey, "Workspace_Error_InvalidClid");
      EXPECT_TRUE(steps.empty()) << "nothing is reverted";
    }
    EXPECT_EQ(!fs::exists(dir / "root/extra.txt"), c.extra_deleted);
    EXPECT_EQ(synced_to, c.synced_to);
    // The scripts write to steps and synced_to, which are declared after ws and therefore
    // destroyed before it. Stopping the worker here makes sure that no script runs once they are
    // gone.
    ws.Shutdown();
  }
}

}  // namespace
}  // namespace vscm::testing
