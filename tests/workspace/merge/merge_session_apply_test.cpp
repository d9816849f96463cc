// The advance of an item and the apply of a session, on real sessions over a real server with
// small shell scripts as merge tools: a three-way merge stored as the item's output and copied
// over the file by the apply; the undo of a rename of letter case that gives the file its old
// spelling back; a file added here and on the branch merged two-way and marked for edit by the
// apply; a failing action that puts the changelist back from the recovery stash and ends the
// session; the refusals of an apply that change nothing (or give up an undo whose file moved
// on); and a stored output outside the session's folder, never read.
#include "workspace/merge/merge_session_apply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/workspace/merge/merge_test_util.h"
#include "workspace/merge/external_tools.h"
#include "workspace/merge/merge_item_advance.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using testing_util::ReadFile;
using Choice = MergeResolutionStructuralResolution;
using ItemStatus = MergeResolutionItemStatus;
using Strategy = MergeResolutionStrategy;
using Source = MergeResolutionSessionSourceType;

class MergeSessionApplyTest : public MergeSessionTest {
 protected:
  void SetUp() override {
    MergeSessionTest::SetUp();
    // Three-way: the three inputs into the output; two-way: the two sides and the seed.
    tool_.ThreeWayMergeExecutable =
        WriteToolScript(dir_ / "tools/merge3",
                        "printf 'yours=%s theirs=%s base=%s' \"$(cat \"$1\")\" \"$(cat \"$2\")\" "
                        "\"$(cat \"$3\")\" > \"$4\"\n");
    tool_.ThreeWayMergeArguments = "%WORKSPACE_FILE% %TARGET_FILE% %COMMON_FILE% %MERGE_FILE%";
    tool_.MergeExecutable =
        WriteToolScript(dir_ / "tools/merge2",
                        "printf 'yours=%s theirs=%s seed=%s' \"$(cat \"$1\")\" \"$(cat \"$2\")\" "
                        "\"$(cat \"$3\")\" > \"$3\"\n");
    tool_.MergeArguments = "%WORKSPACE_FILE% %TARGET_FILE% %MERGE_FILE%";
  }

  // An advance-to-latest session of the changelist; answers it.
  Session Open(uint64_t cl) {
    auto create = Create(Source::AdvanceToLatest, cl);
    EXPECT_EQ(CodeOf(last_create_), ResultCode::Ok);
    return create->CreatedSession.value_or(Session());
  }
  static const SessionItem& ItemAt(const Session& s, const std::string& path) {
    for (const auto& item : *s.Items) {
      if (item->WorkspaceRelativePath == path) return *item;
    }
    ADD_FAILURE() << "no item for " << path;
    static const SessionItem kNone;
    return kNone;
  }
  std::optional<Session> Stored(const Guid& id) {
    for (Session& s : List()) {
      if (s.SessionId == id) return s;
    }
    return std::nullopt;
  }
  std::shared_ptr<RequestAdvanceMergeResolutionItem> Advance(
      const Session& s, const std::string& path, bool with_tool = true,
      int32_t strategy = static_cast<int32_t>(Strategy::ThreeWay)) {
    auto request = std::make_shared<RequestAdvanceMergeResolutionItem>();
    request->SessionId = s.SessionId;
    request->ItemId = ItemAt(s, path).ItemId;
    request->Strategy = strategy;
    if (with_tool) request->MergeTools = tool_;
    Run(request);
    return request;
  }
  std::shared_ptr<RequestApplyMergeResolutionSession> Apply(const Guid& id) {
    auto request = std::make_shared<RequestApplyMergeResolutionSession>();
    request->SessionId = id;
    apply_result_ = Run(request);
    return request;
  }
  uint32_t CurrentOf(const std::string& path) {
    uint32_t r = 0;
    OnWorker([&] { r = ws_->Index().GetCurrentFileRevisionNumberByWUID(Uid(path)); });
    return r;
  }
  // The recovery stashes an apply left behind.
  size_t RecoveryStashes() {
    size_t n = 0;
    for (const StashChangeList& s : ws_->GetAllLocalStashes()) {
      n += s.Description.value_or("").starts_with("Merge resolution recovery ");
    }
    return n;
  }
  // /twin.txt added here with "added here" and on the branch with "added there", in `cl`.
  void AddCollision(uint64_t cl) {
    WriteLocal("/twin.txt", "added here");
    MarkLocal("add", "/twin.txt", 1);
    SubmitChange({{"add", "/twin.txt", "added there"}});
    ApplyServerHistory();
    SetCurrent("/twin.txt", 1);
    CollectLocal(cl, {"/twin.txt"});
  }

  // The undo of the branch's edit of /doc/a.txt to "alpha two", edited to "alpha three" since
  // (the workspace at that head): a reverse cherry-pick session with one content merge.
  Session UndoAnEditedEdit() {
    const uint64_t first = SubmitChange({{"edit", "/doc/a.txt", "alpha two"}});
    SubmitChange({{"edit", "/doc/a.txt", "alpha three"}});
    ApplyServerHistory();
    SetCurrent("/doc/a.txt", 3);
    WriteLocal("/doc/a.txt", "alpha three");
    auto undo = Undo(first);
    EXPECT_EQ(CodeOf(last_create_), ResultCode::Ok);
    return undo->CreatedSession.value_or(Session());
  }

  Tool tool_;
  ResultPtr apply_result_;
};

TEST_F(MergeSessionApplyTest, AThreeWayMergeIsStoredAndTheApplyPutsItInPlace) {
  const uint64_t cl = EditBehindHead();
  WriteLocal("/doc/b.txt", "mine");
  const Session s = Open(cl);

  // Without a tool the attempt fails on the item; a failed item can be advanced again. An
  // unknown strategy counts as a manual compare.
  auto no_tool = Advance(s, "/doc/b.txt", /*with_tool=*/false, /*strategy=*/9);
  EXPECT_EQ(CodeOf(no_tool->Result()), ResultCode::CannotFindDiffTool);
  ASSERT_TRUE(no_tool->Item);
  EXPECT_EQ(no_tool->Item->Status, ItemStatus::Failed);
  EXPECT_EQ(no_tool->Item->StrategyUsed, Strategy::ManualCompare);
  EXPECT_EQ(no_tool->Item->LastErrorMessage, "No merge tool was provided for this attempt.");

  auto advanced = Advance(s, "/doc/b.txt");
  ASSERT_EQ(CodeOf(advanced->Result()), ResultCode::Ok);
  const SessionItem item = ItemAt(*Stored(s.SessionId), "/doc/b.txt");
  EXPECT_EQ(item, *advanced->Item);
  EXPECT_EQ(item.Status, ItemStatus::Resolved);
  EXPECT_EQ(item.StrategyUsed, Strategy::ThreeWay);
  EXPECT_TRUE(item.NeedsAcceptStep);
  EXPECT_EQ(item.CurrentRevision, 1u);
  EXPECT_EQ(item.TargetRevision, 2u);
  EXPECT_EQ(item.LastErrorCode, ResultCode::Ok);
  ASSERT_TRUE(item.MergeOutputFile);
  EXPECT_EQ(fs::path(*item.MergeOutputFile).parent_path(),
            CheckpointFolder(s.SessionId) / "outputs");
  EXPECT_EQ(ReadFile(*item.MergeOutputFile), "yours=mine theirs=bravo two base=bravo");
  EXPECT_NE(item.ResolvedSourceMD5, 0u);
  EXPECT_NE(item.ResolvedOutputMD5, 0u);
  EXPECT_EQ(ReadLocal("/doc/b.txt"), "mine");  // nothing reaches the workspace before the apply
  // A resolved item is not merged again until it is reset.
  EXPECT_EQ(CodeOf(Advance(s, "/doc/b.txt")->Result()), ResultCode::FailedParameterValidation);

  auto apply = Apply(s.SessionId);
  ASSERT_EQ(CodeOf(apply_result_), ResultCode::Ok);
  EXPECT_EQ(ReadLocal("/doc/b.txt"), "yours=mine theirs=bravo two base=bravo");
  EXPECT_EQ(CurrentOf("/doc/b.txt"), 2u);
  ExpectPending({"edit /doc/b.txt"});
  EXPECT_EQ(ws_->GetWorkspaceCLContainingFile(Uid("/doc/b.txt"))->Id, cl);
  // The session ended: out of the list, its folder and its recovery stash gone.
  ASSERT_TRUE(apply->Session);
  EXPECT_EQ(ItemAt(*apply->Session, "/doc/b.txt").CurrentRevision, 2u);
  EXPECT_FALSE(ItemAt(*apply->Session, "/doc/b.txt").NeedsAcceptStep);
  EXPECT_FALSE(Stored(s.SessionId));
  EXPECT_FALSE(fs::exists(CheckpointFolder(s.SessionId)));
  EXPECT_EQ(RecoveryStashes(), 0u);
}

// The stored sessions name the output an apply copies: one outside the session's folder, even
// with the recorded fingerprint, is no output, so the resolution is withdrawn and nothing is
// read from it.
TEST_F(MergeSessionApplyTest, AStoredOutputOutsideTheSessionFolderIsNeverRead) {
  const uint64_t cl = EditBehindHead();
  WriteLocal("/doc/b.txt", "mine");
  const Session s = Open(cl);
  ASSERT_EQ(CodeOf(Advance(s, "/doc/b.txt")->Result()), ResultCode::Ok);
  const std::optional<std::string> output =
      ItemAt(*Stored(s.SessionId), "/doc/b.txt").MergeOutputFile;
  ASSERT_TRUE(output);
  const fs::path elsewhere = dir_ / "elsewhere" / "merged.txt";
  testing_util::WriteFile(elsewhere, ReadFile(*output));
  fs::remove(*output);
  RewriteStoredSessions(*output, elsewhere.string());
  const SessionItem item = ItemAt(*Stored(s.SessionId), "/doc/b.txt");
  EXPECT_FALSE(item.MergeOutputFile);
  EXPECT_EQ(item.Status, ItemStatus::Pending);

  Apply(s.SessionId);
  EXPECT_EQ(CodeOf(apply_result_), ResultCode::FailedParameterValidation);
  EXPECT_EQ(ReadLocal("/doc/b.txt"), "mine");
}

TEST_F(MergeSessionApplyTest, AdvanceOutcomesWithoutAnInteractiveMerge) {
  const uint64_t cl = EditBehindHead();
  WriteLocal("/doc/b.txt", "mine");
  const Session s = Open(cl);
  tool_.ThreeWayMergeExecutable = WriteToolScript(dir_ / "tools/fails", "exit 1\n");
  struct Case {
    const char* name;
    int32_t strategy;
    uint32_t current;  // the file's revision when advanced
    ResultCode code;
    ItemStatus status;
    bool needs_accept;
    std::string output;  // "" for none
    std::string message;
  } cases[] = {
      {"forced revision: the target is staged as the output",
       static_cast<int32_t>(Strategy::ForcedRevision), 1, ResultCode::Ok, ItemStatus::Resolved,
       true, "bravo two", ""},
      {"the tool wrote nothing", static_cast<int32_t>(Strategy::ThreeWay), 1, ResultCode::Failed,
       ItemStatus::Failed, false, "", "Merge did not produce an accepted output."},
      {"already at the target: nothing to merge", static_cast<int32_t>(Strategy::ThreeWay), 2,
       ResultCode::Ok, ItemStatus::Resolved, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reset = std::make_shared<RequestResetMergeResolutionItem>();
    reset->SessionId = s.SessionId;
    reset->ItemId = ItemAt(s, "/doc/b.txt").ItemId;
    ASSERT_EQ(CodeOf(Run(reset)), ResultCode::Ok);
    SetCurrent("/doc/b.txt", c.current);
    auto advanced = Advance(s, "/doc/b.txt", true, c.strategy);
    EXPECT_EQ(CodeOf(advanced->Result()), c.code);
    const SessionItem item = ItemAt(*Stored(s.SessionId), "/doc/b.txt");
    EXPECT_EQ(item.Status, c.status);
    EXPECT_EQ(item.NeedsAcceptStep, c.needs_accept);
    EXPECT_EQ(item.MergeOutputFile ? ReadFile(*item.MergeOutputFile) : "", c.output);
    EXPECT_EQ(item.LastErrorMessage.value_or(""), c.message);
    EXPECT_EQ(ReadLocal("/doc/b.txt"), "mine");
  }
}

TEST_F(MergeSessionApplyTest, ACancelOfTheAdvanceEndsTheMergeToolsWait) {
  using namespace std::chrono_literals;
  const Session s = Open(EditBehindHead());
  ws_->Tools().SetMergePollInterval(20ms);
  HeldTools held(dir_.path());
  tool_.ThreeWayMergeExecutable = held.Write(dir_ / "tools/held");
  auto request = std::make_shared<RequestAdvanceMergeResolutionItem>();
  request->SessionId = s.SessionId;
  request->ItemId = ItemAt(s, "/doc/b.txt").ItemId;
  request->MergeTools = tool_;
  ws_->AddRequest(request);
  // The advance shows the merge's status while the tool runs, and its cancel reaches the wait.
  ASSERT_TRUE(WaitFor([&] {
    return ws_->GetCurrentRequestStatus() ==
           std::optional<std::string>("Waiting for merge application to return");
  }));
  EXPECT_TRUE(ws_->CancelCurrentRequest());
  ASSERT_TRUE(WaitFor([&] { return request->Completed(); }));
  EXPECT_FALSE(held.AnyEnded());  // the wait ended before the tool did
  EXPECT_EQ(CodeOf(request->Result()), ResultCode::Failed);
  const SessionItem item = ItemAt(*Stored(s.SessionId), "/doc/b.txt");
  EXPECT_EQ(item.Status, ItemStatus::Failed);
  EXPECT_EQ(item.LastErrorMessage, "Merge did not produce an accepted output.");
}

TEST_F(MergeSessionApplyTest, StructuralChoicesBecomeRevertsAndMarks) {
  // Opened here at revision 1, then changed the other way on the branch.
  WriteLocal("/doc/b.txt", "kept here");
  MarkLocal("edit", "/doc/a.txt", 2);
  MarkLocal("edit", "/doc/b.txt", 2);
  MarkLocal("delete", "/Tex/Tex.png", 2);
  MarkLocal("delete", "/Tex/sub/Deep.png", 2);
  SubmitChange({{"delete", "/doc/a.txt"},
                {"delete", "/doc/b.txt"},
                {"edit", "/Tex/Tex.png", "texture two"},
                {"edit", "/Tex/sub/Deep.png", "deep two"}});
  ApplyServerHistory();
  for (const char* f : {"/doc/a.txt", "/doc/b.txt", "/Tex/Tex.png", "/Tex/sub/Deep.png"}) {
    SetCurrent(f, 1);
  }
  const uint64_t cl = NewChangelist();
  CollectLocal(cl, {"/doc/a.txt", "/doc/b.txt", "/Tex/Tex.png", "/Tex/sub/Deep.png"});
  const Session s = Open(cl);
  struct Case {
    const char* file;
    Choice choice;
    bool on_disk;
    std::string content;
    std::string pending;  // the operation left, "" for none
  } cases[] = {
      {"/doc/a.txt", Choice::KeepDeletion, false, "", ""},
      {"/doc/b.txt", Choice::PreserveLocalAsAdd, true, "kept here", "add /doc/b.txt"},
      {"/Tex/Tex.png", Choice::KeepServer, true, "texture two", ""},
      {"/Tex/sub/Deep.png", Choice::KeepDeletion, false, "", "delete /Tex/sub/Deep.png"},
  };
  std::multiset<std::string> pending;
  for (const Case& c : cases) {
    auto choice = std::make_shared<RequestResolveStructuralMergeResolutionItem>();
    choice->SessionId = s.SessionId;
    choice->ItemId = ItemAt(s, c.file).ItemId;
    choice->Resolution = c.choice;
    ASSERT_EQ(CodeOf(Run(choice)), ResultCode::Ok) << c.file;
    if (!c.pending.empty()) pending.insert(c.pending);
  }
  auto apply = Apply(s.SessionId);
  ASSERT_EQ(CodeOf(apply_result_), ResultCode::Ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Exists(c.file), c.on_disk);
    if (c.on_disk) EXPECT_EQ(ReadLocal(c.file), c.content);
    EXPECT_EQ(ItemAt(*apply->Session, c.file).LastErrorCode, ResultCode::Ok);
  }
  // Kept as the branch has it: the file counts as being at the branch's head.
  EXPECT_EQ(CurrentOf("/Tex/Tex.png"), 2u);
  EXPECT_EQ(CurrentOf("/doc/a.txt"), 2u);
  ExpectPending(pending);
}

TEST_F(MergeSessionApplyTest, AnUndoneEditMergedWithTheLaterOneIsAppliedAsAnEdit) {
  const Session s = UndoAnEditedEdit();

  // The content before the undone edit is merged into the current one, against the edit.
  auto advanced = Advance(s, "/doc/a.txt");
  ASSERT_EQ(CodeOf(advanced->Result()), ResultCode::Ok);
  const SessionItem& item = *advanced->Item;
  EXPECT_EQ(item.Status, ItemStatus::Resolved);
  EXPECT_TRUE(item.NeedsAcceptStep);
  const std::string merged = "yours=alpha three theirs=alpha base=alpha two";
  EXPECT_EQ(ReadFile(*item.MergeOutputFile), merged);
  const fs::path bases = CheckpointFolder(s.SessionId) / "bases";
  EXPECT_EQ(ReadFile(bases / (item.ItemId.ToString() + ".previous.1.txt")), "alpha");
  EXPECT_EQ(ReadFile(bases / (item.ItemId.ToString() + ".source.2.txt")), "alpha two");

  Apply(s.SessionId);
  ASSERT_EQ(CodeOf(apply_result_), ResultCode::Ok);
  EXPECT_EQ(ReadLocal("/doc/a.txt"), merged);
  ExpectPending({"edit /doc/a.txt"});
  EXPECT_EQ(ws_->GetWorkspaceCLContainingFile(Uid("/doc/a.txt"))->Id, s.WorkspaceCLId);
  EXPECT_FALSE(Stored(s.SessionId));
}

TEST_F(MergeSessionApplyTest, AnUndoneCaseOnlyRenameGivesTheFileItsOldSpellingBack) {
  const uint64_t renamed = SubmitChange({{"rename", "/doc/a.txt", "", "/doc/A.txt"}});
  SubmitChange({{"edit", "/doc/A.txt", "alpha two"}});
  ApplyServerHistory();
  SetCurrent("/doc/A.txt", 3);
  // The workspace's copy as a sync to that head leaves it.
  fs::remove(Local("/doc/a.txt"));
  WriteLocal("/doc/A.txt", "alpha two");
  OnWorker([&] { ws_->ReconcileQuietly(*ws_->Index().GetWorkspaceFileByWUID(Uid("/doc/A.txt"))); });
  ASSERT_TRUE(Has("/doc/A.txt", Flag::PresentOnWorkspace));
  const Session s = Undo(renamed)->CreatedSession.value_or(Session());
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  ASSERT_TRUE(PlanOf(s, 0).ReverseCherryPick);
  EXPECT_EQ(PlanOf(s, 0).ReverseCherryPick->SourceOperationIntent,
            MergeResolutionOperationIntent::Rename);
  auto advanced = Advance(s, "/doc/A.txt");
  ASSERT_EQ(CodeOf(advanced->Result()), ResultCode::Ok);
  ASSERT_TRUE(advanced->Item && advanced->Item->NeedsAcceptStep);
  const std::string merged = ReadFile(*advanced->Item->MergeOutputFile);
  EXPECT_EQ(merged, "yours=alpha two theirs=alpha base=alpha");

  Apply(s.SessionId);
  ASSERT_EQ(CodeOf(apply_result_), ResultCode::Ok)
      << (apply_result_ ? apply_result_->Msg.value_or("") : "");
  EXPECT_TRUE(DiskFiles().contains("/doc/a.txt"));
  EXPECT_FALSE(DiskFiles().contains("/doc/A.txt"));
  EXPECT_EQ(ReadLocal("/doc/a.txt"), merged);
  // The old spelling is marked as a rename in the session's changelist, ready to submit.
  ExpectPending({"edit /doc/A.txt -> /doc/a.txt"});
  EXPECT_TRUE(Has("/doc/a.txt", Flag::MarkedForRename));
  EXPECT_EQ(ws_->GetWorkspaceCLContainingFile(Uid("/doc/a.txt"))->Id, s.WorkspaceCLId);
  EXPECT_FALSE(Stored(s.SessionId));
}

TEST_F(MergeSessionApplyTest, AnAddCollisionMergesTwoWayAndTheApplyMarksItForEdit) {
  const uint64_t cl = NewChangelist();
  AddCollision(cl);
  const Session s = Open(cl);
  ASSERT_EQ(PlanOf(s, 0).RequiredAction, MergeResolutionRequiredAction::ManualStructuralResolution);

  auto advanced = Advance(s, "/twin.txt");
  ASSERT_EQ(CodeOf(advanced->Result()), ResultCode::Ok);
  const SessionItem& item = *advanced->Item;
  EXPECT_EQ(item.Status, ItemStatus::Resolved);
  EXPECT_EQ(item.StructuralResolution, Choice::MergeContent);
  EXPECT_EQ(item.StrategyUsed, Strategy::ManualCompare);  // two-way
  // The branch's copy stands in for the common ancestor, and seeds the output.
  EXPECT_EQ(ReadFile(*item.MergeOutputFile),
            "yours=added here theirs=added there seed=added there");
  const fs::path bases = CheckpointFolder(s.SessionId) / "bases";
  EXPECT_EQ(ReadFile(bases / (item.ItemId.ToString() + ".server.txt")), "added there");
  EXPECT_EQ(ReadFile(bases / (item.ItemId.ToString() + ".workspace.txt")), "added here");

  Apply(s.SessionId);
  ASSERT_EQ(CodeOf(apply_result_), ResultCode::Ok);
  EXPECT_EQ(ReadLocal("/twin.txt"), "yours=added here theirs=added there seed=added there");
  ExpectPending({"edit /twin.txt"});
  EXPECT_EQ(ws_->GetWorkspaceCLContainingFile(Uid("/twin.txt"))->Id, cl);
  EXPECT_FALSE(Stored(s.SessionId));
}

TEST_F(MergeSessionApplyTest, AFailingActionPutsTheChangelistBackAndEndsTheSession) {
  const uint64_t cl = EditBehindHead();
  WriteLocal("/doc/b.txt", "mine");
  AddCollision(cl);
  Session s = Open(cl);
  const std::optional<std::string> description = ws_->GetWorkspaceCL(cl)->Description;
  // The merged file first, so that the failing action comes after a change the stash undoes.
  EditSession(s.SessionId, [](Session& edited) {
    auto& items = *edited.Items;
    if (items[0]->WorkspaceRelativePath != "/doc/b.txt") std::swap(items[0], items[1]);
  });
  ASSERT_EQ(CodeOf(Advance(s, "/doc/b.txt")->Result()), ResultCode::Ok);
  auto choice = std::make_shared<RequestResolveStructuralMergeResolutionItem>();
  choice->SessionId = s.SessionId;
  choice->ItemId = ItemAt(s, "/twin.txt").ItemId;
  choice->Resolution = Choice::PreserveLocalAsEdit;
  ASSERT_EQ(CodeOf(Run(choice)), ResultCode::Ok);
  // Keeping the local copy needs its checkpoint, which is gone by the time the action runs.
  fs::remove(*ItemAt(*Stored(s.SessionId), "/twin.txt").CheckpointRef);

  auto apply = Apply(s.SessionId);
  EXPECT_EQ(CodeOf(apply_result_), ResultCode::FailedParameterValidation);
  // The merged content the first action wrote is taken back with the changelist.
  EXPECT_EQ(ReadLocal("/doc/b.txt"), "mine");
  EXPECT_EQ(ReadLocal("/twin.txt"), "added here");
  EXPECT_EQ(CurrentOf("/doc/b.txt"), 1u);
  EXPECT_TRUE(LocalOps().contains("edit /doc/b.txt"));
  EXPECT_EQ(ws_->GetWorkspaceCLContainingFile(Uid("/doc/b.txt"))->Id, cl);
  // The changelist keeps its own description, not the recovery stash's.
  EXPECT_EQ(ws_->GetWorkspaceCL(cl)->Description, description);
  EXPECT_EQ(RecoveryStashes(), 0u);
  // Ended: the copy handed back shows which item failed and why.
  EXPECT_FALSE(Stored(s.SessionId));
  EXPECT_FALSE(fs::exists(CheckpointFolder(s.SessionId)));
  ASSERT_TRUE(apply->Session);
  const SessionItem& failed = ItemAt(*apply->Session, "/twin.txt");
  EXPECT_EQ(failed.Status, ItemStatus::Failed);
  EXPECT_EQ(failed.LastErrorCode, ResultCode::FailedParameterValidation);
  EXPECT_EQ(ItemAt(*apply->Session, "/doc/b.txt").LastErrorCode, ResultCode::Ok);
}

TEST_F(MergeSessionApplyTest, RefusedAppliesChangeNothing) {
  const uint64_t cl = EditBehindHead();
  const Session s = Open(cl);
  const Guid reverse = UndoAnEditedEdit().SessionId;

  struct Case {
    const char* name;
    std::function<Guid()> setup;  // the session to apply
    ResultCode code;
    bool listed;          // still listed afterwards
    std::string message;  // the item's message afterwards
  } cases[] = {
      {"no session", [] { return Guid(); }, ResultCode::InvalidParameters, false, ""},
      {"unknown session", [] { return Guid::NewGuid(); }, ResultCode::Failed, false, ""},
      {"a pending item", [&] { return s.SessionId; }, ResultCode::FailedParameterValidation, true,
       ""},
      {"drift: the file changed after its resolution",
       [&] {
         Resolve(s.SessionId, 0);
         WriteLocal("/doc/b.txt", "changed after the merge");
         return s.SessionId;
       },
       ResultCode::FailedParameterValidation, true,
       "Workspace file changed since this resolution. Re-merge is required."},
      {"an undo whose file got a local operation since",
       [&] {
         auto edit = std::make_shared<RequestMarkForEdit>();
         edit->Files = {Uid("/doc/a.txt")};
         EXPECT_EQ(CodeOf(Run(edit)), ResultCode::Ok);
         return reverse;
       },
       ResultCode::FailedParameterValidation, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Guid id = c.setup();
    const std::string before = ReadLocal("/doc/b.txt");
    auto apply = Apply(id);
    EXPECT_EQ(CodeOf(apply_result_), c.code);
    EXPECT_EQ(ReadLocal("/doc/b.txt"), before);
    const std::optional<Session> stored = Stored(id);
    EXPECT_EQ(stored.has_value(), c.listed);
    if (stored) {
      EXPECT_EQ((*stored->Items)[0]->Status, ItemStatus::Pending);
      EXPECT_EQ((*stored->Items)[0]->LastErrorMessage.value_or(""), c.message);
    }
  }
  // The undo that no longer holds was given up, not kept in progress.
  auto get = std::make_shared<RequestGetMergeResolutionSession>();
  get->SessionId = reverse;
  Run(get);
  EXPECT_TRUE(!get->Session || get->Session->Status == MergeResolutionSessionStatus::Failed);
  EXPECT_EQ(RecoveryStashes(), 0u);
}

}  // namespace
}  // namespace vscm::testing
