// Peers that misbehave: a file server that names files outside the request, waits and then
// drops the connection, or presents another certificate; a server of an incompatible version;
// a branch that no longer exists. Each ends with its code, writes nothing outside the target
// folders, and leaves the workspace working.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/tcp_connection_listener.h"
#include "foundation/threading/mutex.h"
#include "protocol/records/block_transfer_records.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "tests/workspace/sync/sync_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using namespace testing_util;

// Checks how a workspace copes with a peer that breaks the rules. A listener inside the test
// process plays the file server: a table of cases hands it one script after another, a scripted
// request runs the real pull against it, and the result code, the block requests counted and the
// files on disk are compared with the row. The remaining tests run against a hosted server, once
// with the reported version altered and once with a link whose branch is missing.
FileStreamBlock::Segment Piece(std::string name, int64_t offset, int64_t size, int32_t i = 1,
                               int32_t c = 1) {
  FileStreamBlock::Segment s;
  // Copied first and moved second; the other way round F would get the moved-from name.
  s.F = name;
  s.FWR = std::move(name);
  s.I = i;
  s.C = c;
  s.DP = offset;
  s.DS = size;
  return s;
}

// A file server that accepts any pull connection and answers the n-th block request (from 1)
// with whatever the case scripts.
class MisbehavingFileServer {
 public:
  using Script =
      std::function<void(TcpConnection&, int n, const PullFileTransferBlockRequest& request)>;

  // Port 0 lets the system pick a free port, which port() reports afterwards.
  MisbehavingFileServer()
      : certificate_(
            std::make_shared<const Certificate>(Certificate::CreateSelfSigned("FS-FAKE").value())),
        listener_("[test][FS-FAKE]", 0, certificate_) {
    listener_.AuthenticateConnection = [this](TcpConnection& connection) {
      connection.set_OnReceiveCommand([this](TcpConnection& c, std::unique_ptr<Record> r) {
        const auto* request = dynamic_cast<PullFileTransferBlockRequest*>(r.get());
        // Other records are dropped ahead of the counter, so Requests() counts block requests
        // alone.
        if (request == nullptr) return;
        // The first request after Use gets 1, since Use sets the counter back to 0. The count is
        // shared by all connections, so a reconnect continues the numbering.
        const int n = ++requests_;
        // Held while the script runs, so Use waits for a running answer to end before it swaps the
        // script. A script must not call Use, which takes the same lock.
        MutexLock lock(mu_);
        if (script_) script_(c, n, *request);
      });
      return true;
    };
    listener_.OnConnectionLost = [](TcpConnection&) {};
    EXPECT_TRUE(listener_.Start());
  }
  ~MisbehavingFileServer() {
    // Joined first, because destroying a std::thread that is still joinable ends the process.
    JoinDropper();
    listener_.Stop();
  }

  void Use(Script script) {
    // Waits out a close still pending from the case before and leaves dropper_ free for the next
    // DropSoon.
    JoinDropper();
    MutexLock lock(mu_);
    script_ = std::move(script);
    requests_ = 0;
  }
  // Closes the connection a moment later, once what was sent on it is on its way.
  void DropSoon(TcpConnection& c) {
    // The shared pointer keeps the connection alive through the 200 ms, after the script has
    // returned. Assigning to a std::thread that is still joinable terminates the process, so a
    // script may call this only once between two calls of Use.
    dropper_ = std::thread([connection = c.shared_from_this()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      connection->Close();
    });
  }
  int Requests() const { return requests_.load(); }
  int port() const { return listener_.LocalPort(); }
  std::string Thumbprint() const { return certificate_->Sha256Thumbprint(); }

  // One block of the pieces over `data`.
  static void SendBlock(TcpConnection& c, int64_t id, std::vector<FileStreamBlock::Segment> pieces,
                        const std::string& data, bool end) {
    // The record goes first and describes the raw bytes that follow; the offsets in the pieces
    // count from the start of this block's data, not of the file.
    c.SendCommand(PullFileTransferBlockResult(ResultCode::Ok, id, std::move(pieces), end));
    c.SendRawData(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }

 private:
  void JoinDropper() {
    if (dropper_.joinable()) dropper_.join();
  }

  // Declared ahead of listener_: members are initialised in declaration order, and the listener's
  // constructor takes the certificate.
  std::shared_ptr<const Certificate> certificate_;
  TcpConnectionListener listener_;
  std::thread dropper_;  // joined by Use and the destructor
  Mutex mu_;
  MisbehavingFileServer::Script script_ VSCM_GUARDED_BY(mu_);
  // Atomic because the test thread reads it through Requests() without taking mu_.
  std::atomic<int> requests_{0};
};

// Any file below `dir` whose name starts with one of the words planted by a bad peer.
std::vector<std::string> PlantedFiles(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    for (const char* word : {"evil", "outside", "escape", "extra"}) {
      if (name.starts_with(word)) found.push_back(entry.path().string());
    }
  }
  return found;
}

using SyncBadPeersTest = SyncSuite;

TEST_F(SyncBadPeersTest, AMisbehavingFileServerEndsThePullWithItsCodeAndWritesNothingElse) {
  const TempDir& dir = dir_;
  MisbehavingFileServer fake;
  const auto other = Certificate::CreateSelfSigned("someone else").value();

  struct Case {
    const char* what;
    std::vector<std::string> names;  // the names the pull expects
    MisbehavingFileServer::Script script;
    ResultCode code;
    std::map<std::string, std::string> written;  // below the case's folder
    std::optional<std::string> thumbprint;       // of the grant; the fake's when unset
    int requests;                                // block requests the fake saw
    std::string status;                          // the request's last status, when not empty
  };
  // Declared before the table because one script captures it by reference, to cancel from inside
  // the file server's answer.
  testing::ScriptedWorkspace ws;
  const std::string outside = (dir / "outside.txt").string();
  const Case cases[] = {
      {"a segment named with '..'",
       {"a.txt"},
       [](TcpConnection& c, int, const auto&) {
         // The pull is expected to succeed: the five bytes go to a.txt, the name that was asked
         // for, and the name on the wire picks no path.
         MisbehavingFileServer::SendBlock(c, 0, {Piece("../../evil.txt", 0, 5)}, "hello", true);
       },
       ResultCode::Ok,
       {{"a.txt", "hello"}},
       std::nullopt,
       1,
       ""},
      {"an absolute segment name",
       {"sub/a.txt"},
       [outside](TcpConnection& c, int, const auto&) {
         MisbehavingFileServer::SendBlock(c, 0, {Piece(outside, 0, 3)}, "abc", true);
       },
       ResultCode::Ok,
       {{"sub/a.txt", "abc"}},
       std::nullopt,
       1,
       ""},
      {"a file outside the request",
       {"a.txt"},
       [](TcpConnection& c, int, const auto&) {
         // Two pieces for a request of one name. The piece for a.txt is whole, yet the row expects
         // no file at all: the surplus piece fails the pull, and a.txt must not stay behind
         // either.
         MisbehavingFileServer::SendBlock(c, 0, {Piece("a.txt", 0, 2), Piece("extra.txt", 2, 2)},
                                          "aaxx", true);
       },
       ResultCode::FileTransferError,
       {},
       std::nullopt,
       1,
       ""},
      {"an expected name with '..'",
       {"../escape.txt"},
       [](TcpConnection&, int, const auto&) {},
       ResultCode::FileTransferError,
       {},
       std::nullopt,
       0,
       ""},
      {"three waits, then the connection drops mid-block",
       {"a.txt"},
       [&fake](TcpConnection& c, int n, const auto&) {
         // Requests 1 to 3 are told to wait at 0.42, which the status shows as 42%. Request 4 gets
         // a record announcing 9 bytes of a.txt, none of which is sent, and the close follows 200
         // ms later. That makes 4 requests, an error and no partial file, with the status still
         // that of the last wait.
         if (n <= 3) {
           PullFileTransferBlockResult wait(ResultCode::FileTransferWaitForFS);
           wait.WaitForFSProgress = 0.42f;
           c.SendCommand(wait);
           return;
         }
         c.SendCommand(PullFileTransferBlockResult(
             ResultCode::Ok, 0, std::vector<FileStreamBlock::Segment>{Piece("a.txt", 0, 9)}, true));
         fake.DropSoon(c);
       },
       ResultCode::FileTransferError,
       {},
       std::nullopt,
       4,
       "(42%) Waiting for File Server"},
      {"a cancel during the wait, told with the next request",
       {"a.txt"},
       [&ws](TcpConnection& c, int n, const PullFileTransferBlockRequest& request) {
         // Cancelled before the wait is answered, so the cancel is already made when the client
         // reads that answer. Request 2 must then carry Terminate, and the Failed it gets back
         // becomes the pull's code.
         if (n == 1) {
           ws.CancelCurrentRequest();
           c.SendCommand(PullFileTransferBlockResult(ResultCode::FileTransferWaitForFS));
         } else if (request.Terminate) {
           c.SendCommand(PullFileTransferBlockResult(ResultCode::Failed));
         } else {
           // Reached only if a later request lacks Terminate; a.txt would then be served whole and
           // the row would fail.
           MisbehavingFileServer::SendBlock(c, 0, {Piece("a.txt", 0, 1)}, "x", true);
         }
       },
       ResultCode::Failed,
       {},
       std::nullopt,
       2,
       ""},
      {"a certificate that does not match",
       {"a.txt"},
       [](TcpConnection&, int, const auto&) {},
       ResultCode::InvalidServerCertificate,
       {},
       other.Sha256Thumbprint(),
       0,
       ""},
      {"no thumbprint at all",
       {"a.txt"},
       [](TcpConnection&, int, const auto&) {},
       ResultCode::InvalidServerCertificate,
       {},
       std::string(),
       0,
       ""},
      {"a file server that behaves, over two blocks",
       {"x/one.bin", "x/two.bin"},
       [](TcpConnection& c, int n, const auto&) {
         // The first block carries all 4 bytes of one file and part 1 of 2 of the other, at
         // offsets 0 and 4 of "1111222". Its end flag is false, so the client asks again, and the
         // second block brings part 2, with its offset counted from 0 again. The second file
         // becomes "222" + "22" = "22222". The names s1 and s2 are not the expected ones: the
         // files take the expected names in order.
         if (n == 1) {
           MisbehavingFileServer::SendBlock(c, 0, {Piece("s1", 0, 4), Piece("s2", 4, 3, 1, 2)},
                                            "1111222", false);
         } else {
           MisbehavingFileServer::SendBlock(c, 1, {Piece("s2", 0, 2, 2, 2)}, "22", true);
         }
       },
       ResultCode::Ok,
       {{"x/one.bin", "1111"}, {"x/two.bin", "22222"}},
       std::nullopt,
       2,
       ""},
  };

  WorkspaceDesc desc = testing::FixtureDescription(dir / "root");
  // The same name as in the grant below, so that the pull finds the fake's port here.
  desc.PrimaryFS =
      WorkspaceDesc::PreferredEndpoint{"FS-FAKE", "127.0.0.1:" + std::to_string(fake.port())};
  Workspace::InitializationParams params;
  params.WatchFiles = false;
  ASSERT_TRUE(ws.Initialize(desc, params).ok());
  // No server address is set, so the test waits for the workspace to load and not for a sign-in.
  ASSERT_TRUE(testing::WaitFor([&] { return ws.Initialized(); }));
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two levels deep on purpose: from case0/target, "../../evil.txt" leads to evil.txt directly
    // in the temporary folder, where PlantedFiles still finds it.
    const fs::path folder = dir / ("case" + std::to_string(index++)) / "target";
    fake.Use(c.script);
    RequestPullFilesResult grant(ResultCode::Ok, 77, std::vector<uint64_t>{1}, "FS-FAKE");
    // A row without its own thumbprint gets the fake's real one. A mismatch must stop the pull
    // before the first block request, hence the 0 requests in those rows.
    grant.FileServerCertificateSha256Thumbprint = c.thumbprint.value_or(fake.Thumbprint());
    ResultCode code = ResultCode::Ok;
    // The pull runs as the body of a real request, which gives it something to report its status
    // on and to be cancelled through. The lambda refers to locals of this pass, so each pass
    // installs its own.
    ws.scripts[static_cast<int32_t>(RequestKind::RetrieveStash)] = [&](Request& r) {
      code = ws.PullGrantedFiles(grant, c.names, folder.string(), r, BlockPullTexts());
      return std::make_shared<const VorlenResult>(code);
    };
    auto request = std::make_shared<RequestRetrieveStash>();
    ASSERT_NE(RunRequest(ws, request, std::chrono::seconds(60)), nullptr);
    EXPECT_EQ(code, c.code) << ResultCodeToString(code);
    EXPECT_EQ(fake.Requests(), c.requests);
    if (!c.status.empty()) EXPECT_EQ(request->GetStatus(), c.status);
    std::map<std::string, std::string> written;
    // A refused pull may never create the folder, and iterating a missing one throws. The map then
    // stays empty, as such a row expects.
    if (fs::exists(folder)) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
          written[entry.path().lexically_relative(folder).generic_string()] = ReadAll(entry.path());
        }
      }
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(PlantedFiles(dir.path()), std::vector<std::string>());
  }
  ws.Shutdown();
}

// A workspace that answers the server's version as a server of another major version would.
class WorkspaceOfAnotherVersion : public Workspace {
 public:
  // Shut down while the override is still in place; once the base destructor runs, virtual calls
  // reach Workspace's own FetchServerInfo.
  ~WorkspaceOfAnotherVersion() override { Shutdown(); }

 protected:
  std::shared_ptr<GetServerInfoResult> FetchServerInfo() override {
    auto info = Workspace::FetchServerInfo();
    // Only Major changes, so the refusal can be put down to it alone.
    if (info && info->Version) info->Version->Major += 1;
    return info;
  }
};

class SyncAgainstServerTest : public SyncSuite {
 protected:
  void SetUp() override {
    SyncSuite::SetUp();
    ASSERT_TRUE(server_.Start());
  }
  // dir_ belongs to the base class, so it exists before the server is built and outlives it.
  HostedSyncServer server_{dir_.path()};
};

TEST_F(SyncAgainstServerTest, AnIncompatibleServerIsRefusedBeforeAnythingIsFetched) {
  WorkspaceOfAnotherVersion ws;
  ASSERT_TRUE(
      ws.Initialize(SyncWorkspaceDescription("sync-old", dir_ / "ws", server_.PrimaryPort()),
                    SyncWorkspaceParams(server_.Endpoint(), server_.Thumbprint()))
          .ok());
  ASSERT_TRUE(testing::WaitFor([&] { return ws.FailedLoginCount() > 0; }));
  ASSERT_NE(ws.LastLoginResult(), nullptr);
  EXPECT_EQ(ws.LastLoginResult()->Code, ResultCode::IncompatibleVersion);
  // WaitUntilConnected waits for 2; a refused login must leave the state at 0.
  EXPECT_EQ(ws.ConnectionState(), 0);
  EXPECT_FALSE(ws.Access().Users()) << "the user database was fetched";
  // Still serving requests, which find no server.
  auto refreshed = RunRequest(ws, std::make_shared<RequestRefreshWorkspace>());
  ASSERT_NE(refreshed, nullptr);
  EXPECT_EQ(refreshed->Code, ResultCode::Failed);
}

TEST_F(SyncAgainstServerTest, ABranchThatIsGoneFaultsItsLinkAndTheNestedOnesOnly) {
  auto driver = server_.Driver(dir_ / "src");
  ASSERT_NE(driver, nullptr);
  WriteFile(dir_ / "src/f.txt", "content");
  const auto outcome = driver->AddAndSubmit({"/f.txt"}, "one file");
  ASSERT_EQ(outcome.Actual, ResultCode::Ok);

  WorkspaceDesc desc = SyncWorkspaceDescription("sync-links", dir_ / "ws", server_.PrimaryPort());
  RepositoryMap map("three links");
  // The link at /b/c names main, the same branch as the working link at /a, so a fault on it can
  // come only from lying below /b.
  for (const auto& [path, branch] : std::vector<std::pair<std::string, std::string>>{
           {"/a", "main"}, {"/b", "gone"}, {"/b/c", "main"}}) {
    RepositoryMap::Entry entry;
    entry.WorkspacePath = path;
    entry.Repository = "Proj";
    entry.Branch = branch;
    map.Entries.push_back(entry);
  }
  desc.RepositoryMap = map;
  Workspace ws;
  ASSERT_TRUE(
      ws.Initialize(desc, SyncWorkspaceParams(server_.Endpoint(), server_.Thumbprint())).ok());
  ASSERT_TRUE(WaitUntilConnected(ws));
  // Requests run once the login's checks are done.
  ASSERT_EQ(RunRequest(ws, std::make_shared<RequestRefreshWorkspace>())->Code, ResultCode::Ok);
  const std::vector<RepositoryLink*> links = ws.Links().Links();
  // The indices below rely on the links coming in the order of the map's entries.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_FALSE(links[0]->Faulted());
  EXPECT_TRUE(links[1]->Faulted());
  EXPECT_TRUE(links[2]->Faulted()) << "a link inside a faulted one";
  auto synced = RunRequest(ws, SyncAll(outcome.ChangeListId));
  ASSERT_NE(synced, nullptr);
  // Faulted links are passed over and do not fail the sync of the others.
  EXPECT_EQ(synced->Code, ResultCode::Ok) << synced->ToString();
  EXPECT_EQ(ReadAll(dir_ / "ws/a/f.txt"), "content");
  EXPECT_FALSE(fs::exists(dir_ / "ws/b/c/f.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "ws/b/f.txt"));
}

}  // namespace
}  // namespace vscm
