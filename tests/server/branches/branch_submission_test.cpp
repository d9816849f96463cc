// Submissions end to end: a real server with its in-process "FS-DEFAULT" over loopback, the real
// client, and the block splitter on a data connection. Contents come back byte-identical with
// the MD5s the file server computed; deletes need no transfer; unchanged edits record nothing;
// only the newest revisions of a file with a maximum can be pulled.
#include <gtest/gtest.h>

#include <map>

#include "foundation/crypto/md5_digest.h"
#include "protocol/records/refresh_records.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/server/server_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using testing_util::StartedServer;
using testing_util::SubmitDriver;
using testing_util::TempDir;
using testing_util::WorkspaceOp;

std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

class BranchSubmissionTest : public ::testing::Test {
 protected:
  void Start(
      testing_util::SubmissionSeed seed = {},
      size_t max_operations_per_changelist = VorlenServerInitParams().MaxOperationsPerChangeList) {
    seed.Users.emplace_back("bob.b", "bob.b-secret");
    std::string error;
    ASSERT_TRUE(testing_util::SeedSubmissionServer(dir_.path(), seed, &error)) << error;
    VorlenServerInitParams params = testing_util::TestServerParams(dir_.path());
    params.MaxOperationsPerChangeList = max_operations_per_changelist;
    server_ = std::make_unique<StartedServer>(std::move(params));
    ASSERT_EQ(server_->Outcome, VorlenServerStatus::Running);
    driver_ = std::make_unique<SubmitDriver>(*server_->Server, dir_ / "ws");
    ASSERT_TRUE(driver_->Connect("alice", "alice-secret"));
    ASSERT_NE(driver_->WaitForFileServer(), 0);
  }
  void TearDown() override {
    driver_.reset();
    if (server_) server_->Stop();
  }
  std::string BranchFolder() const {
    return ServerPaths::ForBase(*ServerPaths::BasePathFor(dir_.path().string(), "VORLEN"))
               .Repositories +
           "Proj/Branches/main";
  }
  size_t Pending() {
    auto r = driver_->client().RequestFileOps("Proj", "main", std::vector<uint64_t>());
    return r && r->FileOpIDs ? r->FileOpIDs->size() : 0;
  }

  TempDir dir_;
  std::unique_ptr<StartedServer> server_;
  std::unique_ptr<SubmitDriver> driver_;
};

TEST_F(BranchSubmissionTest, SubmittedContentsComeBackByteIdentical) {
  Start();
  SubmitDriver& d = *driver_;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"/docs/a.txt", "hello"},
      {"/docs/empty.txt", ""},
      {"/bin/block.bin", Pattern(10 * 1024 * 1024 + 1, 7)}};
  std::vector<std::tuple<uint64_t, uint32_t, std::string>> entries;
  for (const auto& [path, content] : files) {
    d.Write(path, content);
    auto ids = d.Mark({WorkspaceOp("add", path)});
    ASSERT_EQ(ids.size(), 1u) << path;
    entries.emplace_back(ids[0], 1, path);
  }
  const auto first = d.Submit(entries, "first");
  ASSERT_EQ(first.Submitted, ResultCode::Ok);
  EXPECT_EQ(first.Pushed, ResultCode::Ok);
  EXPECT_EQ(first.Actual, ResultCode::Ok);
  EXPECT_EQ(Pending(), 0u);
  std::vector<ChangeList> history = d.History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Id, first.ChangeListId);
  EXPECT_EQ(history[0].D, "first");
  ASSERT_EQ(history[0].O->size(), 3u);
  for (const auto& op : *history[0].O) {
    // Recorded in path order, with the file server's digests.
    const fs::path file = dir_ / "ws" / op.F->substr(1);
    EXPECT_EQ(op.MD5, Utils::CalculateMD5(file)) << *op.F;
    EXPECT_EQ(op.FS, static_cast<int64_t>(fs::file_size(file))) << *op.F;
  }
  EXPECT_EQ(*history[0].O->front().F, "/bin/block.bin");
  for (const auto& [path, content] : files) {
    std::shared_ptr<RequestPullFilesResult> answer;
    auto pulled = d.Pull(path, 1, &answer);
    ASSERT_TRUE(pulled) << path;
    EXPECT_FALSE(answer->AuthKey) << "a file server's key reached a client";
    EXPECT_TRUE(*pulled == content) << path;
  }
  // The success is told once; a contract the branch never had is not known.
  auto again = d.client().QuerySubmissionProgress("Proj", "main", 12345);
  EXPECT_EQ(again->Code, ResultCode::InvalidFTContractId);
  EXPECT_EQ(again->ActualResult, ResultCode::InvalidFTContractId);

  // An edit to the head's content records nothing and still ends Ok.
  auto edit = d.Mark({WorkspaceOp("edit", "/docs/a.txt")});
  ASSERT_EQ(edit.size(), 1u);
  const auto unchanged = d.Submit({{edit[0], 2, "/docs/a.txt"}});
  EXPECT_EQ(unchanged.Submitted, ResultCode::Ok);
  EXPECT_EQ(unchanged.Actual, ResultCode::Ok);
  EXPECT_EQ(d.History().size(), 1u);
  EXPECT_EQ(Pending(), 0u);

  // A delete needs no transfer; its changelist is recorded before the next request is served.
  auto del = d.Mark({WorkspaceOp("delete", "/docs/empty.txt")});
  ASSERT_EQ(del.size(), 1u);
  const auto deleted = d.Submit({{del[0], 2, ""}});
  ASSERT_EQ(deleted.Submitted, ResultCode::Ok);
  history = d.History();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].Id, deleted.ChangeListId);
  EXPECT_EQ(history[1].O->at(0).Op, "delete");
  EXPECT_GT(deleted.ChangeListId, first.ChangeListId);

  // Pulls of a deleted revision, of revision 0 and of a revision beyond the head are refused.
  for (uint32_t revision : {0u, 2u, 3u}) {
    std::shared_ptr<RequestPullFilesResult> answer;
    EXPECT_FALSE(d.Pull("/docs/empty.txt", revision, &answer));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Code, ResultCode::InvalidParameters) << revision;
  }

  // The workspace refresh fans out to the branch and brings the history and the operations.
  RefreshWorkspaceRequest refresh;
  WorkspaceRefreshRepositoryBranchRequestEntry entry;
  entry.RepositoryName = "Proj";
  entry.BranchName = "main";
  refresh.RepositoryBranches->push_back(entry);
  auto refreshed = d.client().RefreshWorkspace(refresh);
  ASSERT_TRUE(refreshed && refreshed->RepositoryBranches->size() == 1u);
  const auto& branch = *refreshed->RepositoryBranches->at(0);
  EXPECT_EQ(branch.Code, ResultCode::Ok);
  ASSERT_TRUE(branch.ChangeLists);
  EXPECT_EQ(branch.ChangeLists->ChangeLists->size(), 2u);
  EXPECT_FALSE(branch.HasMoreChangeLists);
  EXPECT_TRUE(branch.FileOperations);

  // Only a file server's link may report a transfer's end.
  auto report = d.client().FileTransferContractCompletion("Proj", "main", 1, std::nullopt,
                                                          ResultCode::Ok, std::nullopt);
  EXPECT_EQ(report->Code, ResultCode::InvalidUser);
}

TEST_F(BranchSubmissionTest, MaximumRevisionsKeepOnlyTheNewest) {
  testing_util::SubmissionSeed seed;
  seed.MaxRevisions = std::make_pair(std::string("/m.txt"), 2);
  Start(seed);
  SubmitDriver& d = *driver_;
  for (uint32_t revision = 1; revision <= 5; ++revision) {
    d.Write("/m.txt", "revision " + std::to_string(revision));
    auto ids = d.Mark({WorkspaceOp(revision == 1 ? "add" : "edit", "/m.txt")});
    ASSERT_EQ(ids.size(), 1u);
    const auto done = d.Submit({{ids[0], revision, "/m.txt"}});
    ASSERT_EQ(done.Actual, ResultCode::Ok) << revision;
  }
  const uint64_t uid = Utils::GenerateUID("/m.txt");
  for (uint32_t revision = 1; revision <= 5; ++revision) {
    SCOPED_TRACE(revision);
    std::shared_ptr<RequestPullFilesResult> answer;
    auto pulled = d.Pull("/m.txt", revision, &answer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Code, ResultCode::Ok);
    if (revision <= 3) {
      EXPECT_EQ(*answer->RUIDsIgnored, std::vector<uint64_t>{uid});
      EXPECT_TRUE(answer->UIDsToRetrieve->empty());
    } else {
      EXPECT_TRUE(answer->RUIDsIgnored->empty());
      EXPECT_EQ(pulled, "revision " + std::to_string(revision));
    }
  }
}

// The file server refuses a pull whose stored revision is missing on its disk: that is the
// file server's answer, not a file server out of reach, and the branch answers Failed.
TEST_F(BranchSubmissionTest, APullTheFileServerRefusesIsAnsweredFailed) {
  Start();
  SubmitDriver& d = *driver_;
  const std::string content = "stored once";
  d.Write("/lost.txt", content);
  auto ids = d.Mark({WorkspaceOp("add", "/lost.txt")});
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(d.Submit({{ids[0], 1, "/lost.txt"}}).Actual, ResultCode::Ok);
  size_t removed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "FS-DEFAULT")) {
    if (entry.is_regular_file() && fs::file_size(entry.path()) == content.size() &&
        testing_util::ReadFile(entry.path()) == content) {
      fs::remove(entry.path());
      ++removed;
    }
  }
  ASSERT_EQ(removed, 1u);
  std::shared_ptr<RequestPullFilesResult> answer;
  EXPECT_FALSE(d.Pull("/lost.txt", 1, &answer));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Code, ResultCode::Failed);
  EXPECT_EQ(answer->Msg, "The file server FS-DEFAULT refused the transfer: FileServerNotAvailable");
}

TEST_F(BranchSubmissionTest, ANewSubmissionSupersedesTheUsersUnfinishedOne) {
  Start();
  SubmitDriver& alice = *driver_;
  SubmitDriver bob(*server_->Server, dir_ / "ws-bob");
  ASSERT_TRUE(bob.Connect("bob.b", "bob.b-secret"));
  ASSERT_NE(bob.WaitForFileServer(), 0);
  alice.Write("/x.txt", "from alice");
  bob.Write("/x.txt", "from bob");
  const auto mine = alice.Mark({WorkspaceOp("add", "/x.txt")});
  const auto theirs = bob.Mark({WorkspaceOp("add", "/x.txt")});
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(theirs.size(), 1u);
  FileOperationSubmitInfo info;
  info.OperationId = mine[0];
  info.Revision = 1;
  info.FileSize = 10;
  auto first = alice.client().SubmitFileOperations("ws-one", "Proj", "main", "first", {{info}});
  ASSERT_EQ(first->Code, ResultCode::Ok);
  ASSERT_TRUE(first->FTContract);
  EXPECT_FALSE(first->FTContract->AuthKey) << "a file server's key reached a client";
  auto progress = alice.client().QuerySubmissionProgress("Proj", "main", first->FTContract->Id);
  EXPECT_EQ(progress->ActualResult, ResultCode::FileTransferContinue);

  // The file is locked out for everyone else while its upload is under way.
  EXPECT_EQ(bob.Submit({{theirs[0], 1, "/x.txt"}}).Submitted, ResultCode::Failed);

  // Submitting again drops the first contract: its upload's end is refused, and only the new
  // one records.
  const auto second = alice.Submit({{mine[0], 1, "/x.txt"}}, "second");
  EXPECT_EQ(second.Actual, ResultCode::Ok);
  // The file server still holds the dropped contract until it expires; the server refuses its
  // end.
  EXPECT_EQ(alice.Push(*first->FTContract), ResultCode::Failed);
  progress = alice.client().QuerySubmissionProgress("Proj", "main", first->FTContract->Id);
  EXPECT_EQ(progress->Code, ResultCode::InvalidFTContractId);
  const std::vector<ChangeList> history = alice.History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].D, "second");
  EXPECT_EQ(alice.Pull("/x.txt", 1), "from alice");
}

TEST_F(BranchSubmissionTest, AChangeListThatCannotBeWrittenKeepsTheOperationsPending) {
  Start();
  // A file where the changelist folder belongs makes every changelist write fail.
  std::filesystem::create_directories(BranchFolder());
  std::ofstream(BranchFolder() + "/ChangeLists") << "in the way";
  SubmitDriver& d = *driver_;
  d.Write("/a.txt", "content");
  const auto ids = d.Mark({WorkspaceOp("add", "/a.txt")});
  ASSERT_EQ(ids.size(), 1u);
  const auto done = d.Submit({{ids[0], 1, "/a.txt"}});
  ASSERT_EQ(done.Submitted, ResultCode::Ok);
  EXPECT_EQ(done.Actual, ResultCode::Failed);
  EXPECT_TRUE(d.History().empty());
  EXPECT_EQ(Pending(), 1u);
  // With the way clear the same operation submits.
  std::filesystem::remove(BranchFolder() + "/ChangeLists");
  EXPECT_EQ(d.Submit({{ids[0], 1, "/a.txt"}}).Actual, ResultCode::Ok);
  EXPECT_EQ(d.History().size(), 1u);
  EXPECT_EQ(Pending(), 0u);
}

// A submission larger than one changelist is recorded in parts. When a later part cannot be
// written, the parts already written are history and their operations are no longer pending, so
// a retry of what is still pending records every file once.
TEST_F(BranchSubmissionTest, ASplitSubmissionThatFailsLaterKeepsOnlyTheUnrecordedPartsPending) {
  Start({}, /*max_operations_per_changelist=*/2);
  SubmitDriver& d = *driver_;
  // The first submission tells which changelist id comes next.
  d.Write("/first.txt", "first");
  const auto first = d.AddAndSubmit({"/first.txt"}, "first");
  ASSERT_EQ(first.Actual, ResultCode::Ok);
  const std::vector<std::string> paths = {"/a.txt", "/b.txt", "/c.txt", "/d.txt", "/e.txt"};
  for (const std::string& p : paths) d.Write(p, "content of " + p);
  // The second part's changelist file cannot be written: a folder is in its place.
  const uint64_t second_part = first.ChangeListId + 2;
  std::filesystem::create_directories(BranchFolder() + "/" + ChangeListFilePath(second_part));
  const auto split = d.AddAndSubmit(paths, "split");
  ASSERT_EQ(split.Submitted, ResultCode::Ok);
  EXPECT_EQ(split.Actual, ResultCode::Failed);
  // "/a.txt" and "/b.txt" went into the first part.
  EXPECT_EQ(d.History().size(), 2u);
  EXPECT_EQ(Pending(), 3u);

  // With the way clear, what is still pending submits, and no file is in the history twice.
  std::filesystem::remove_all(BranchFolder() + "/" + ChangeListFilePath(second_part));
  auto listed = driver_->client().RequestFileOps("Proj", "main", std::vector<uint64_t>());
  ASSERT_TRUE(listed && listed->JsonFileOps);
  std::vector<std::tuple<uint64_t, uint32_t, std::string>> retry;
  for (const std::string& json : *listed->JsonFileOps) {
    auto op = Utils::DeserializeFromJsonString<FileOperation>(json);
    ASSERT_TRUE(op.has_value());
    retry.emplace_back(op->SID, 1, op->F.value_or(""));
  }
  EXPECT_EQ(d.Submit(retry, "retry").Actual, ResultCode::Ok);
  std::map<std::string, int> recorded;
  for (const ChangeList& cl : d.History()) {
    for (const auto& op : cl.O.value_or(std::vector<ChangeList::Operation>()))
      ++recorded[op.F.value_or("")];
  }
  for (const std::string& p : paths) EXPECT_EQ(recorded[p], 1) << p;
  EXPECT_EQ(Pending(), 0u);
}

// The workspace an operation names is held to the workspace name rule at the intake.
TEST_F(BranchSubmissionTest, AnOperationOfAWorkspaceNamedLikeAPathIsRefused) {
  Start();
  for (const std::string workspace : {"../../x", "ws/one", "..", "abc"}) {
    SCOPED_TRACE(workspace);
    FileOperation op = WorkspaceOp("add", "/a.txt");
    op.W = workspace;
    EXPECT_TRUE(driver_->Mark({op}).empty());
  }
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(driver_->Mark({WorkspaceOp("add", "/a.txt")}).size(), 1u);
}

}  // namespace
}  // namespace vscm
