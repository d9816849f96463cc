// The merge-resolution session store against a real server: the undo of an edit whose file
// moved on opens one item to merge, with its checkpoint and its plan; a resolution withdrawn
// when its file is edited afterwards; one in-progress session per changelist; stale sessions
// going with their changelist; the submit guard on both submission kinds; the stored file read
// back as written, kept aside when damaged, reloaded when changed from outside, and never
// written with metadata writing off; the recovery stash's calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/workspace/merge/merge_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using Source = MergeResolutionSessionSourceType;

class MergeSessionStoreTest : public MergeSessionTest {
 protected:
  // /doc/a.txt edited twice after its seed; the workspace holds revision 3. Answers the id of
  // the first edit's changelist.
  uint64_t EditTwice() {
    const uint64_t first = SubmitChange({{"edit", "/doc/a.txt", "alpha two"}});
    SubmitChange({{"edit", "/doc/a.txt", "alpha three"}});
    WriteLocal("/doc/a.txt", "alpha three");
    ApplyServerHistory();
    SetCurrent("/doc/a.txt", 3);
    return first;
  }
  std::string SessionsJson() const {
    std::ifstream in(MergeFolder() / "sessions.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Restart() {
    ws_.reset();
    StartWorkspace();
  }
};

TEST_F(MergeSessionStoreTest, AnUndoOfAnEditWhoseFileMovedOnOpensOneItemToMerge) {
  const uint64_t undone = EditTwice();
  auto request = Undo(undone);
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  ASSERT_TRUE(request->CreatedSession);
  const Session& s = *request->CreatedSession;
  EXPECT_EQ(s.Status, MergeResolutionSessionStatus::InProgress);
  EXPECT_EQ(s.SourceType, Source::ReverseCherryPick);
  EXPECT_EQ(s.WorkspaceName, kHostedWorkspace);
  EXPECT_EQ(s.SourceRef, "WorkspaceCLId=" + std::to_string(request->WorkspaceCLId) +
                             ";SourceChangeListId=" + std::to_string(undone));
  ASSERT_EQ(s.Items->size(), 1u);
  const SessionItem& item = *(*s.Items)[0];
  EXPECT_EQ(item.WorkspaceRelativePath, "/doc/a.txt");
  EXPECT_EQ(item.Status, MergeResolutionItemStatus::Pending);
  EXPECT_EQ(item.StrategyUsed, MergeResolutionStrategy::ManualCompare);
  EXPECT_EQ(item.CurrentRevision, 3u);
  EXPECT_EQ(item.TargetRevision, 1u);
  EXPECT_EQ(*s.Stats, (MergeResolutionSessionStats{1, 1, 0, 0, 0}));

  // The plan: merge the revision before the undone edit into the workspace's later edit.
  ASSERT_EQ(s.PlanSnapshots->size(), 1u);
  const MergeResolutionPlanItem& plan = PlanOf(s, 0);
  EXPECT_EQ(plan.SessionItemId, item.ItemId);
  EXPECT_EQ(plan.RequiredAction, MergeResolutionRequiredAction::ContentMerge);
  EXPECT_EQ(plan.LocalIntent, MergeResolutionOperationIntent::Edit);
  EXPECT_EQ(plan.IncomingIntent, MergeResolutionOperationIntent::Edit);
  EXPECT_EQ(plan.Base->Revision, 2u);
  EXPECT_EQ(plan.Base->SourceKind, MergeResolutionContentSourceKind::RepositoryRevision);
  EXPECT_EQ(plan.Ours->SourceKind, MergeResolutionContentSourceKind::Workspace);
  EXPECT_EQ(plan.Ours->Revision, 3u);
  EXPECT_EQ(plan.Theirs->Revision, 1u);
  EXPECT_EQ(plan.Theirs->Existence, MergeResolutionContentExistence::Present);
  EXPECT_EQ(plan.Result->SourceKind, MergeResolutionContentSourceKind::SessionCheckpoint);
  EXPECT_EQ(plan.Base->Repository, "Proj");
  EXPECT_EQ(plan.Base->FileRUID, Uid("/doc/a.txt"));
  EXPECT_EQ(plan.ReverseCherryPick, (MergeResolutionReverseCherryPickContext{
                                        undone, MergeResolutionOperationIntent::Edit, 1}));

  // The checkpoint holds the workspace file as it was planned.
  const fs::path checkpoint = CheckpointFolder(s.SessionId) / (item.ItemId.ToString() + ".txt");
  EXPECT_EQ(item.CheckpointRef, checkpoint.string());
  std::ifstream in(checkpoint, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "alpha three");

  // Stored as version 2, with the zero-valued source type written, and read back as it was.
  const std::string json = SessionsJson();
  EXPECT_NE(json.find("\"Version\": 2"), std::string::npos) << json;
  EXPECT_NE(json.find("\"SourceType\": 0"), std::string::npos) << json;
  Restart();
  const std::vector<Session> reloaded = List();
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0], s);
  // A reverse cherry-pick whose plan still holds refreshes as it is, writing nothing.
  const auto written = fs::last_write_time(MergeFolder() / "sessions.json");
  auto refresh = std::make_shared<RequestRefreshMergeResolutionSession>();
  refresh->SessionId = s.SessionId;
  EXPECT_EQ(CodeOf(Run(refresh)), ResultCode::Ok);
  EXPECT_EQ(refresh->RefreshedSession, s);
  EXPECT_EQ(fs::last_write_time(MergeFolder() / "sessions.json"), written);
  // The guard names the session.
  VorlenResult guard = ws_->ValidateWorkspaceCLCanBeSubmitted(request->WorkspaceCLId);
  EXPECT_EQ(guard.Code, ResultCode::FailedParameterValidation);
}

TEST_F(MergeSessionStoreTest, EditingAResolvedFileWithdrawsItsResolution) {
  auto request = Undo(EditTwice());
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  const Guid id = request->CreatedSession->SessionId;
  Resolve(id, 0);
  std::vector<Session> listed = List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ((*listed[0].Items)[0]->Status, MergeResolutionItemStatus::Resolved);
  EXPECT_EQ(listed[0].Stats->ManualMerged, 1);

  WriteLocal("/doc/a.txt", "alpha three, edited after the merge");
  listed = List();
  ASSERT_EQ(listed.size(), 1u);
  const SessionItem& item = *(*listed[0].Items)[0];
  EXPECT_EQ(item.Status, MergeResolutionItemStatus::Pending);
  EXPECT_EQ(item.StrategyUsed, MergeResolutionStrategy::ManualCompare);
  EXPECT_EQ(item.LastErrorCode, ResultCode::FailedParameterValidation);
  EXPECT_EQ(item.LastErrorMessage,
            "Workspace file changed since this resolution. Re-merge is required.");
  EXPECT_EQ(item.ResolvedSourceMD5, 0u);
  EXPECT_EQ(item.TargetRevision, 1u);
  EXPECT_EQ(item.CheckpointRef, (*request->CreatedSession->Items)[0]->CheckpointRef);
  EXPECT_EQ(listed[0].Stats->Pending, 1);
  EXPECT_GT(listed[0].UpdatedUtc, request->CreatedSession->UpdatedUtc);
  // The withdrawal was saved at once.
  EXPECT_NE(SessionsJson().find("Workspace file changed since this resolution"), std::string::npos);
}

TEST_F(MergeSessionStoreTest, AChangelistHasOneSessionInProgressAtATime) {
  const uint64_t undone = EditTwice();
  const uint64_t cl = NewChangelist();
  auto first = Create(Source::ReverseCherryPick, cl, undone);
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  const Guid id = first->CreatedSession->SessionId;
  ASSERT_TRUE(fs::exists(CheckpointFolder(id)));

  auto second = Create(Source::ReverseCherryPick, cl, undone);
  EXPECT_EQ(CodeOf(last_create_), ResultCode::FailedParameterValidation);
  EXPECT_FALSE(last_create_->Msg);
  EXPECT_FALSE(second->CreatedSession);
  EXPECT_EQ(List().size(), 1u);

  // Cancelled: gone with its checkpoints; the files and the changelist stay.
  auto cancel = std::make_shared<RequestCancelMergeResolutionSession>();
  cancel->SessionId = id;
  ASSERT_EQ(CodeOf(Run(cancel)), ResultCode::Ok);
  ASSERT_TRUE(cancel->Session);
  EXPECT_EQ(cancel->Session->SessionId, id);
  EXPECT_FALSE(fs::exists(CheckpointFolder(id)));
  EXPECT_TRUE(List().empty());
  EXPECT_TRUE(ws_->GetWorkspaceCL(cl));
  EXPECT_EQ(ReadLocal("/doc/a.txt"), "alpha three");

  // A reverse cherry-pick whose plan no longer holds (the file was opened since) fails at its
  // refresh; a failed session blocks nothing and goes at the next prune.
  auto again = Create(Source::ReverseCherryPick, cl, undone);
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  auto edit = std::make_shared<RequestMarkForEdit>();
  edit->Files = {Uid("/doc/a.txt")};
  edit->WorkspaceCL = ws_->GetWorkspaceCL(0);
  ASSERT_EQ(CodeOf(Run(edit)), ResultCode::Ok);
  auto refresh = std::make_shared<RequestRefreshMergeResolutionSession>();
  refresh->SessionId = again->CreatedSession->SessionId;
  EXPECT_EQ(CodeOf(Run(refresh)), ResultCode::FailedParameterValidation);
  ASSERT_TRUE(refresh->RefreshedSession);
  EXPECT_EQ(refresh->RefreshedSession->Status, MergeResolutionSessionStatus::Failed);
  EXPECT_TRUE(refresh->RefreshedSession->ClosedUtc);
  EXPECT_EQ(ws_->ValidateWorkspaceCLCanBeSubmitted(cl).Code, ResultCode::Ok);
  EXPECT_TRUE(List().empty());
  EXPECT_FALSE(fs::exists(CheckpointFolder(again->CreatedSession->SessionId)));

  // Bad requests.
  EXPECT_EQ(CodeOf(Run(std::make_shared<RequestCancelMergeResolutionSession>())),
            ResultCode::InvalidParameters);
  auto unknown = std::make_shared<RequestGetMergeResolutionSession>();
  unknown->SessionId = Guid::NewGuid();
  EXPECT_EQ(CodeOf(Run(unknown)), ResultCode::Failed);
  Create(Source::ReverseCherryPick, 0, undone);
  EXPECT_EQ(CodeOf(last_create_), ResultCode::InvalidParameters);
}

TEST_F(MergeSessionStoreTest, ASessionGoesWithItsChangelist) {
  // Deleting the changelist makes its session stale.
  auto undo = Undo(EditTwice());
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  const Guid undo_id = undo->CreatedSession->SessionId;
  // A reverse cherry-pick survives its changelist being empty (it is: no file was opened).
  EXPECT_EQ(List().size(), 1u);
  OnWorker([&] { ws_->DeleteWorkspaceCL(undo->WorkspaceCLId, false); });
  auto read = std::make_shared<RequestGetMergeResolutionSession>();
  read->SessionId = undo_id;
  EXPECT_EQ(CodeOf(Run(read)), ResultCode::Failed);
  EXPECT_FALSE(fs::exists(CheckpointFolder(undo_id)));

  // An advance to the latest revision goes once its changelist is empty.
  const uint64_t cl = EditBehindHead();
  auto advance = Create(Source::AdvanceToLatest, cl);
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  ASSERT_EQ(advance->CreatedSession->Items->size(), 1u);
  EXPECT_EQ(List().size(), 1u);
  auto move = std::make_shared<RequestMoveFileOpsToWorkspaceCL>();
  move->Files = {Uid("/doc/b.txt")};
  move->WorkspaceCL = ws_->GetWorkspaceCL(0);
  ASSERT_EQ(CodeOf(Run(move)), ResultCode::Ok);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(SessionsJson().find(advance->CreatedSession->SessionId.ToString()), std::string::npos);
}

TEST_F(MergeSessionStoreTest, SubmittingAChangelistWithAnOpenSessionIsRefused) {
  const uint64_t cl = EditBehindHead();
  auto advance = Create(Source::AdvanceToLatest, cl);
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  const std::string expected = "Cannot submit change list while merge resolution session " +
                               advance->CreatedSession->SessionId.ToString() + " is active.";

  auto submit = std::make_shared<RequestSubmitWorkspaceCL>();
  submit->WorkspaceCL = ws_->GetWorkspaceCL(cl);
  submit->Description = "must wait for the merge";
  ResultPtr refused = Run(submit);
  EXPECT_EQ(CodeOf(refused), ResultCode::FailedParameterValidation);
  EXPECT_EQ(refused ? refused->Msg : std::nullopt, expected);

  auto files = std::make_shared<RequestSubmitWorkspaceFiles>();
  files->Files = {Uid("/doc/b.txt")};
  files->Description = "must wait too";
  refused = Run(files);
  EXPECT_EQ(CodeOf(refused), ResultCode::FailedParameterValidation);
  EXPECT_EQ(refused ? refused->Msg : std::nullopt, expected);
  ExpectPending({"edit /doc/b.txt"});
  EXPECT_EQ(ws_->ValidateWorkspaceCLCanBeSubmitted(0).Code, ResultCode::Ok);
}

TEST_F(MergeSessionStoreTest, ADamagedSessionsFileIsKeptAsideAndTheWorkspaceStartsWithNone) {
  ws_.reset();
  fs::create_directories(MergeFolder());
  const std::string damaged = "{\"Version\": 2, \"Sessions\": [ {\"SessionId\": ";
  std::ofstream(MergeFolder() / "sessions.json", std::ios::binary) << damaged;
  StartWorkspace();
  EXPECT_TRUE(List().empty());
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(MergeFolder())) {
    if (entry.path().filename().string().starts_with("sessions.json.corrupt-")) {
      aside.push_back(entry.path());
    }
  }
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream in(aside[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}

TEST_F(MergeSessionStoreTest, AnOutsideChangeOfTheSessionsFileIsReadBack) {
  auto undo = Undo(EditTwice());
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  const std::string stored = SessionsJson();
  auto cancel = std::make_shared<RequestCancelMergeResolutionSession>();
  cancel->SessionId = undo->CreatedSession->SessionId;
  ASSERT_EQ(CodeOf(Run(cancel)), ResultCode::Ok);
  ASSERT_TRUE(ws_->MergeSessions().Snapshot().empty());
  // Another process writes the file back, later than the workspace's own save.
  const fs::path file = MergeFolder() / "sessions.json";
  const auto written = fs::last_write_time(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << stored;
  fs::last_write_time(file, written + std::chrono::seconds(2));
  EXPECT_TRUE(WaitFor([&] { return ws_->MergeSessions().Snapshot().size() == 1; }));
}

TEST_F(MergeSessionStoreTest, WithoutMetadataWritingSessionsLiveInMemoryOnly) {
  ws_.reset();
  save_metadata_ = false;
  StartWorkspace();
  ApplyServerHistory();
  auto undo = Undo(EditTwice());
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  EXPECT_FALSE(fs::exists(MergeFolder() / "sessions.json"));
  // Checkpoints are still taken, and the session is there.
  EXPECT_TRUE(fs::exists(*(*undo->CreatedSession->Items)[0]->CheckpointRef));
  EXPECT_EQ(List().size(), 1u);
  EXPECT_FALSE(ws_->MergeSessions().ChangedOnDisk());
}

// Records what the session store asks of the stash engine.
class RecordingStashes : public MergeRecoveryStashes {
 public:
  struct Log {
    std::string stashed_guid, stashed_description, retrieved, deleted;
    uint64_t stashed_cl = 0, retrieved_into = 0;
  };
  explicit RecordingStashes(Log& log) : log_(log) {}
  Stashed StashWorkspaceCL(const WorkspaceCL& cl, const std::string& guid,
                           const std::string& description) override {
    log_.stashed_cl = cl.Id;
    log_.stashed_guid = guid;
    log_.stashed_description = description;
    StashChangeList stash;
    stash.IsLocal = true;
    stash.GUID = guid;
    stash.Description = description;
    return {std::make_shared<const VorlenResult>(ResultCode::Ok), stash};
  }
  std::shared_ptr<const VorlenResult> RetrieveStash(const StashChangeList& stash,
                                                    const WorkspaceCL& target) override {
    log_.retrieved = stash.GUID.value_or("");
    log_.retrieved_into = target.Id;
    return std::make_shared<const VorlenResult>(ResultCode::Ok);
  }
  void DeleteStash(const std::string& guid) override { log_.deleted = guid; }

 private:
  Log& log_;
};

TEST_F(MergeSessionStoreTest, TheRecoveryStashIsALocalStashOfTheSessionsChangelist) {
  auto undo = Undo(EditTwice());
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  const Session& session = *undo->CreatedSession;
  std::optional<StashChangeList> recovery;
  // Without a stash engine a recovery cannot be had, and says so.
  OnWorker([&] {
    ws_->MergeSessions().SetRecoveryStashes(nullptr);
    VorlenResult r = ws_->CreateMergeResolutionApplyRecovery(session, recovery);
    EXPECT_EQ(r.Code, ResultCode::Failed);
    EXPECT_TRUE(r.Msg);
  });
  EXPECT_FALSE(recovery);

  RecordingStashes::Log log;
  OnWorker([&] {
    ws_->MergeSessions().SetRecoveryStashes(std::make_unique<RecordingStashes>(log));
    ASSERT_EQ(ws_->CreateMergeResolutionApplyRecovery(session, recovery).Code, ResultCode::Ok);
    EXPECT_EQ(ws_->RestoreMergeResolutionApplyRecovery(session, recovery).Code, ResultCode::Ok);
    ws_->DeleteMergeResolutionApplyRecovery(recovery);
    // A session whose changelist is gone has nothing to recover.
    Session orphan = session.CloneMe();
    orphan.WorkspaceCLId = 424242;
    std::optional<StashChangeList> none;
    EXPECT_EQ(ws_->CreateMergeResolutionApplyRecovery(orphan, none).Code,
              ResultCode::InvalidParameters);
    EXPECT_EQ(ws_->RestoreMergeResolutionApplyRecovery(session, none).Code,
              ResultCode::InvalidParameters);
  });
  ASSERT_TRUE(recovery);
  EXPECT_EQ(log.stashed_cl, session.WorkspaceCLId);
  EXPECT_TRUE(IsGuidText(log.stashed_guid)) << log.stashed_guid;
  EXPECT_EQ(log.stashed_description, "Merge resolution recovery " + session.SessionId.ToString());
  EXPECT_EQ(log.retrieved, log.stashed_guid);
  EXPECT_EQ(log.retrieved_into, session.WorkspaceCLId);
  EXPECT_EQ(log.deleted, log.stashed_guid);
}

}  // namespace
}  // namespace vscm::testing
