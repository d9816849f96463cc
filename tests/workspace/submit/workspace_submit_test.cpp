// Submission from a real workspace to a real server and its in-process file server: a tree of
// files of every size class stored byte for byte, a workspace changelist submitted and dropped,
// the local checks that refuse a submission before anything is sent, and file servers that
// stall or vanish mid-push, or contracts that name files the submission does not hold.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "foundation/crypto/uid.h"
#include "protocol/client/data_transfer_client.h"
#include "tests/workspace/submit/submit_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::TempDir;

class WorkspaceSubmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataDirectoryBelow(dir_.path()));
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    DataTransferClient::SetStallTimeoutForTesting(std::chrono::milliseconds(0));
    Text::SetCurrentUICulture(std::nullopt);
  }

  // The workspace "desk" at dir/desk, reaching the file server at `endpoint` (directly when
  // empty).
  void StartWorkspace(SubmitWorkspace& ws, const std::string& endpoint = "") {
    ASSERT_TRUE(ws.Start(
        server_, "desk", Root(),
        endpoint.empty() ? "127.0.0.1:" + std::to_string(server_.FileServerPort()) : endpoint));
  }
  fs::path Root() const { return dir_ / "desk"; }
  void Write(const std::string& name, const std::string& content) {
    WriteBytes(Root() / name.substr(1), content);
  }
  // Marks every name for add as the workspace's own; their WUIDs.
  std::vector<uint64_t> MarkAdds(SubmitWorkspace& ws, const std::vector<std::string>& names) {
    std::vector<FileOperation> ops;
    std::vector<uint64_t> wuids;
    for (const std::string& n : names) {
      ops.push_back(LocalOp(ws, "add", n));
      wuids.push_back(Utils::GenerateUID(n));
    }
    EXPECT_EQ(MarkOps(server_, ws, std::move(ops)).size(), names.size());
    return wuids;
  }
  std::vector<ChangeList> History() { return server_.driver().History(); }

  TempDir dir_;
  SubmitServer server_{dir_ / "server"};
};

TEST_F(WorkspaceSubmitTest, ATreeOfEverySizeIsStoredByteForByteAndTheOperationsEnd) {
  SubmitWorkspace ws;
  StartWorkspace(ws);
  std::map<std::string, std::string> tree = SizeClassTree();
  std::vector<std::string> names;
  for (const auto& [name, content] : tree) {
    Write(name, content);
    names.push_back(name);
  }
  MarkAdds(ws, names);
  ASSERT_EQ(ws.LocalOpCount(), tree.size());

  auto result = ws.SubmitFiles({}, {0});
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->Code, ResultCode::Ok) << ResultCodeToString(result->Code);

  EXPECT_EQ(ws.LocalOpCount(), 0u);
  const std::vector<ChangeList> history = History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].D, "submitted by a test");
  ws.OnWorker([&](Request&) {
    for (const std::string& name : names) {
      const WorkspaceFile* file = ws.File(name);
      ASSERT_NE(file, nullptr) << name;
      EXPECT_TRUE(file->Has(WorkspaceFileFlag::PresentOnDepot)) << name;
      EXPECT_FALSE(file->Has(WorkspaceFileFlag::MarkedForAdd)) << name;
      EXPECT_FALSE(ws.GetWorkspaceCLContainingFile(file->WUID())) << name;
    }
  });
  for (const char* name : {"/empty.bin", "/one.bin", "/big/large.bin", "/many/d0/f10.txt"}) {
    EXPECT_TRUE(server_.driver().Pull(name, 1) == tree[name]) << name;
  }
}

TEST_F(WorkspaceSubmitTest, ASubmittedChangelistIsDeletedAndTheDefaultOneStays) {
  SubmitWorkspace ws;
  StartWorkspace(ws);
  Write("/a.txt", "a");
  Write("/b.txt", "b");
  Write("/c.txt", "c");
  const auto wuids = MarkAdds(ws, {"/a.txt", "/b.txt", "/c.txt"});
  uint64_t id = 0;
  ws.OnWorker([&](Request&) {
    id = ws.FindNewChangeListId();
    ASSERT_NE(id, 0u);
    const WorkspaceCL cl = ws.CreateWorkspaceCL(id, std::string("two files"));
    ws.MoveFilesToWorkspaceCL(wuids[0], cl);
    ws.MoveFilesToWorkspaceCL(wuids[1], cl);
  });

  // Only one file of the numbered changelist: it goes, the rest falls to the default.
  auto request = std::make_shared<RequestSubmitWorkspaceCL>();
  request->WorkspaceCL = ws.GetWorkspaceCL(id);
  request->Files = std::vector<uint64_t>{wuids[0]};
  request->Description = "part of it";
  auto result = ws.Run(request);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Code, ResultCode::Ok) << ResultCodeToString(result->Code);
  EXPECT_FALSE(ws.GetWorkspaceCL(id));
  const auto by_default = ws.GetWorkspaceCL(0)->FilesByWUID;
  EXPECT_EQ(std::set<uint64_t>(by_default.begin(), by_default.end()),
            (std::set<uint64_t>{wuids[1], wuids[2]}));

  // The default changelist, submitted whole, stays.
  request = std::make_shared<RequestSubmitWorkspaceCL>();
  request->WorkspaceCL = ws.GetWorkspaceCL(0);
  request->Description = "the rest";
  result = ws.Run(request);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Code, ResultCode::Ok) << ResultCodeToString(result->Code);
  ASSERT_TRUE(ws.GetWorkspaceCL(0));
  EXPECT_TRUE(ws.GetWorkspaceCL(0)->FilesByWUID.empty());
  EXPECT_EQ(History().size(), 2u);
  EXPECT_EQ(ws.LocalOpCount(), 0u);

  // Without a changelist there is nothing to submit.
  result = ws.Run(std::make_shared<RequestSubmitWorkspaceCL>());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Code, ResultCode::InvalidParameters);
}

TEST_F(WorkspaceSubmitTest, LocalChecksRefuseBeforeAnythingIsSent) {
  SubmitWorkspace ws;
  StartWorkspace(ws);
  Write("/kept.txt", "kept");
  MarkAdds(ws, {"/kept.txt"});
  ASSERT_EQ(ws.SubmitFiles({Utils::GenerateUID("/kept.txt")})->Code, ResultCode::Ok);
  // A delete removes the local copy at once; the file is put back before the submission.
  MarkOps(server_, ws, {LocalOp(ws, "delete", "/kept.txt", 2)});
  EXPECT_FALSE(fs::exists(Root() / "kept.txt"));
  Write("/kept.txt", "back again");
  Write("/missing.txt", "soon gone");
  MarkAdds(ws, {"/missing.txt"});
  fs::remove(Root() / "missing.txt");

  struct Case {
    const char* what;
    std::string file;
    ResultCode code;
    ResultCode error;  // of the one error the result lists; Ok for none
  };
  const Case cases[] = {
      {"a delete whose file is back on disk", "/kept.txt", ResultCode::Failed,
       ResultCode::FileStillPresent},
      {"an add whose file is missing", "/missing.txt", ResultCode::Failed,
       ResultCode::FileDoesNotExist},
      {"a file without a local operation", "/nothing.txt", ResultCode::InvalidFileOperation,
       ResultCode::Ok},
  };
  std::vector<std::vector<FileOperationError>> notified;
  ws.SetFileOperationErrorNotification(
      [&](const std::vector<FileOperationError>& errors) { notified.push_back(errors); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = ws.SubmitFiles({Utils::GenerateUID(c.file)});
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Code, c.code) << ResultCodeToString(result->Code);
    const auto* submit = dynamic_cast<const SubmitFileOpsResult*>(result.get());
    ASSERT_NE(submit, nullptr);
    if (c.error == ResultCode::Ok) continue;
    ASSERT_TRUE(submit->Errors && submit->Errors->size() == 1u);
    EXPECT_EQ((*submit->Errors)[0].ErrorCode, c.error);
    EXPECT_EQ((*submit->Errors)[0].File, c.file);
  }
  EXPECT_EQ(notified.size(), 2u);
  EXPECT_EQ(History().size(), 1u);
  EXPECT_EQ(ws.LocalOpCount(), 2u);
}

// --- Bad peers ---------------------------------------------------------------------------------

TEST_F(WorkspaceSubmitTest, AFileServerThatStopsReadingGivesTimeoutAndARetrySucceeds) {
  DataTransferClient::SetStallTimeoutForTesting(std::chrono::milliseconds(1500));
  ByteProxy proxy(server_.FileServerPort());
  SubmitWorkspace ws;
  StartWorkspace(ws, proxy.endpoint());
  const std::string content = Pattern(10 * 1024 * 1024 + 1, 3);
  Write("/large.bin", content);
  MarkAdds(ws, {"/large.bin"});

  proxy.stall_after = 256 * 1024;
  const auto started = std::chrono::steady_clock::now();
  auto result = ws.SubmitFiles({}, {0});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Code, ResultCode::Timeout) << ResultCodeToString(result->Code);
  EXPECT_EQ(proxy.stalled.load(), 1);
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(ws.LocalOpCount(), 1u);
  EXPECT_TRUE(History().empty());

  // The retry runs with the usual stall bound: on a busy machine a healthy push may pause
  // longer than the short one that caught the stall.
  DataTransferClient::SetStallTimeoutForTesting(std::chrono::milliseconds(0));
  proxy.stall_after = -1;
  result = ws.SubmitFiles({}, {0});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Code, ResultCode::Ok) << ResultCodeToString(result->Code);
  EXPECT_EQ(ws.LocalOpCount(), 0u);
  EXPECT_TRUE(server_.driver().Pull("/large.bin", 1) == content);
}

TEST_F(WorkspaceSubmitTest, AConnectionCutMidPushFailsCleanlyAndARetrySucceeds) {
  ByteProxy proxy(server_.FileServerPort());
  SubmitWorkspace ws;
  StartWorkspace(ws, proxy.endpoint());
  const std::string content = Pattern(10 * 1024 * 1024 + 1, 5);
  Write("/large.bin", content);
  Write("/small.txt", "small");
  MarkAdds(ws, {"/large.bin", "/small.txt"});

  proxy.cut_after = 2 * 1024 * 1024;
  auto result = ws.SubmitFiles({}, {0});
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result->Code, ResultCode::Ok);
  EXPECT_EQ(proxy.cut.load(), 1);
  EXPECT_EQ(ws.LocalOpCount(), 2u);
  ws.OnWorker(
      [&](Request&) { EXPECT_TRUE(ws.File("/large.bin")->Has(WorkspaceFileFlag::MarkedForAdd)); });
  EXPECT_TRUE(History().empty());

  proxy.cut_after = -1;
  result = ws.SubmitFiles({}, {0});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Code, ResultCode::Ok) << ResultCodeToString(result->Code);
  EXPECT_EQ(History().size(), 1u);
  EXPECT_TRUE(server_.driver().Pull("/large.bin", 1) == content);
}

TEST_F(WorkspaceSubmitTest, AFinalAnswerLostWithTheConnectionIsSettledByTheServer) {
  ByteProxy proxy(server_.FileServerPort());
  SubmitWorkspace ws;
  StartWorkspace(ws, proxy.endpoint());
  // A push of one small file: what the file server sends on it ends with its final answer.
  Write("/a.txt", "first");
  MarkAdds(ws, {"/a.txt"});
  auto result = ws.SubmitFiles({}, {0});
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->Code, ResultCode::Ok) << ResultCodeToString(result->Code);
  const int64_t sent_on_a_push = proxy.last_from_target.load();

  // The same push again, its connection cut as the final answer comes: every block went out
  // and the file server stored them, so the server's word settles it.
  Write("/b.txt", "other");
  MarkAdds(ws, {"/b.txt"});
  proxy.cut_after_from_target = sent_on_a_push - 40;
  result = ws.SubmitFiles({}, {0});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(proxy.cut.load(), 1);
  EXPECT_EQ(result->Code, ResultCode::Ok) << ResultCodeToString(result->Code);
  EXPECT_EQ(ws.LocalOpCount(), 0u);
  EXPECT_EQ(History().size(), 2u);
  EXPECT_TRUE(server_.driver().Pull("/b.txt", 1) == "other");
}

TEST_F(WorkspaceSubmitTest, AContractNamingAFileOutsideTheSubmissionReadsNothing) {
  SubmitWorkspace ws;
  StartWorkspace(ws);
  Write("/mine.txt", "mine");
  Write("/other.txt", "pending but not submitted");
  MarkAdds(ws, {"/mine.txt", "/other.txt"});
  const std::unordered_set<uint64_t> uploadable = {Utils::GenerateUID("/mine.txt")};
  const std::string thumbprint = server_.FileServerThumbprint();
  ASSERT_FALSE(thumbprint.empty());
  const auto contract = [&](std::string name, uint64_t fuid) {
    FileServerPushContractRequest c;
    c.Id = 4242;  // the file server knows no such contract: a push that got far would hear so
    c.Repository = "Proj";
    c.Branch = "main";
    c.FSName = "FS-DEFAULT";
    c.FileServerCertificateSha256Thumbprint = thumbprint;
    for (const std::string& n : {std::string("/mine.txt"), name}) {
      FTFile f;
      f.Filename = n;
      f.FUID = n == name ? fuid : Utils::GenerateUID(n);
      f.Revision = 1;
      c.FilesToTransfer->push_back(f);
    }
    return c;
  };
  struct Case {
    const char* what;
    FileServerPushContractRequest contract;
  };
  const Case cases[] = {
      {"a system file", contract("/etc/passwd", Utils::GenerateUID("/etc/passwd"))},
      {"a parent folder", contract("/../x", Utils::GenerateUID("/../x"))},
      {"another pending file", contract("/other.txt", Utils::GenerateUID("/other.txt"))},
      {"a name that is not its FUID's", contract("/other.txt", Utils::GenerateUID("/mine.txt"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultCode code = ResultCode::Ok;
    ws.OnWorker([&](Request& request) {
      code = ws.ExecuteFTContract(&ws.Link(), c.contract, request, std::nullopt, uploadable);
    });
    EXPECT_EQ(code, ResultCode::FileTransferError) << ResultCodeToString(code);
  }
  // The same contract with only the submitted file gets as far as the file server, which
  // knows no such contract.
  ResultCode code = ResultCode::Ok;
  ws.OnWorker([&](Request& request) {
    FileServerPushContractRequest own = contract("/mine.txt", Utils::GenerateUID("/mine.txt"));
    own.FilesToTransfer->pop_back();
    code = ws.ExecuteFTContract(&ws.Link(), own, request, std::nullopt, uploadable);
  });
  EXPECT_EQ(code, ResultCode::ConnectionToFileServerFailed) << ResultCodeToString(code);
}

}  // namespace
}  // namespace vscm::testing
