// Undo of a submitted revision against a real server: a changelist with an add, a delete, an
// edit and a move at head comes back as the opposite marks with the old contents in a new
// changelist; a failure part-way takes back every mark and the changelist; the checks refuse
// local work (every conflicting file, in changelist order) before anything changes; the
// download folders never outlive the undo. The plan's rows are one table over a model of the
// history alone.
#include "workspace/undo/revision_undo.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/workspace/history/history_test_util.h"
#include "tests/workspace/marking/hosted_workspace_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

class RevisionUndoTest : public HostedWorkspaceTest {
 protected:
  // R is one of the mark requests and needs the members Files, Directories and WorkspaceCL. A
  // failed ASSERT here returns from this helper only: the failure is recorded, but the calling
  // test goes on.
  template <class R>
  void Mark(std::vector<std::string> files, std::vector<std::string> dirs = {}) {
    auto request = std::make_shared<R>();
    for (const std::string& f : files) request->Files.push_back(Uid(f));
    for (const std::string& d : dirs) request->Directories.push_back(Uid(d));
    // Marks go to changelist 0, which NumberedChangeLists leaves out, so a numbered changelist
    // found later can't come from these marks.
    request->WorkspaceCL = ws_->GetWorkspaceCL(0);
    ASSERT_EQ(CodeOf(Run(request)), ResultCode::Ok);
  }
  // The moved file is named twice, by id in Files and by path in Source; the two have to agree.
  void MoveFile(const std::string& from, const std::string& to) {
    auto move = std::make_shared<RequestMove>();
    move->Files = {Uid(from)};
    move->Source = from;
    move->Destination = to;
    move->WorkspaceCL = ws_->GetWorkspaceCL(0);
    ASSERT_EQ(CodeOf(Run(move)), ResultCode::Ok);
  }
  // Submits the pending operations of the files (all when none are named), brings the
  // changelist into the history and answers its id.
  uint64_t SubmitAll(std::vector<std::string> files = {}) {
    // The checks below are EXPECT because ASSERT can't be used in a function that returns a value.
    // After a failed submit the function still answers an id, which is why callers compare it with
    // 0 or with an earlier id.
    auto submit = std::make_shared<RequestSubmitWorkspaceFiles>();
    for (const std::string& f : files) submit->Files.push_back(Uid(f));
    // With no file named the request would select nothing, so directory id 0 stands for everything
    // pending.
    if (files.empty()) submit->Directories = {0};
    submit->Description = "submitted by the undo test";
    EXPECT_EQ(CodeOf(Run(submit)), ResultCode::Ok);
    // MostRecentCLID is read only after this refresh; without it the answer could be the id of an
    // earlier changelist.
    EXPECT_EQ(CodeOf(Run(std::make_shared<RequestRefreshWorkspace>())), ResultCode::Ok);
    return ws_->Description().MostRecentCLID;
  }
  // An add, a delete, an edit and a move in one changelist.
  uint64_t SubmitFourKinds() {
    // The four kinds touch five paths, because a move is a delete of the source plus an add of the
    // destination. The counts in the tests follow from this: four applied entries, but five files
    // in the changelist of the undo.
    WriteLocal("/doc/new.txt", "new");
    // A file the workspace has not seen yet is found through its folder.
    Mark<RequestMarkForAdd>({}, {"/doc"});
    Mark<RequestMarkForDelete>({"/doc/b.txt"});
    Mark<RequestMarkForEdit>({"/doc/a.txt"});
    WriteLocal("/doc/a.txt", "alpha, second take");
    MoveFile("/Tex/Tex.png", "/Art/Tex.png");
    return SubmitAll();
  }
  // No target and no description are set, so the undo makes its own changelist and words its
  // description itself.
  std::shared_ptr<const VorlenResult> Undo(uint64_t id) {
    auto undo = std::make_shared<RequestUndoRevision>();
    undo->SourceChangeListId = id;
    return Run(undo);
  }
  // The download folders under the workspace's Tmp.
  std::vector<std::string> DownloadFolders() const {
    std::vector<std::string> left;
    std::error_code ec;
    // The overload with an error code gives an empty range when the folder doesn't exist, so a Tmp
    // that was never made counts as no folders left instead of throwing.
    for (const auto& entry : fs::directory_iterator(ws_->Paths().TempFolder, ec)) {
      left.push_back(entry.path().filename().string());
    }
    return left;
  }
  // Answers copies, so the list stays as it was when later requests change the workspace.
  std::vector<WorkspaceCL> NumberedChangeLists() const {
    std::vector<WorkspaceCL> numbered;
    for (const WorkspaceCL& cl : ws_->GetAllWorkspaceCLs()) {
      if (cl.Id != 0) numbered.push_back(cl);
    }
    return numbered;
  }
};

TEST_F(RevisionUndoTest, AnAddADeleteAnEditAndAMoveAtHeadComeBackInANewChangelist) {
  const uint64_t id = SubmitFourKinds();
  ASSERT_NE(id, 0u);
  // The submit has used up every mark, so whatever is pending further down was made by the undo.
  ExpectPending({});

  const auto result = Undo(id);
  ASSERT_EQ(CodeOf(result), ResultCode::Ok) << (result && result->Msg ? *result->Msg : "");
  // The plain result type carries only code and message; the counts, entries and merge session
  // need the derived one. The ASSERT keeps a result of another type from being dereferenced as
  // null.
  const auto* undo = dynamic_cast<const Workspace::UndoRevisionResult*>(result.get());
  ASSERT_NE(undo, nullptr);
  EXPECT_EQ(undo->SourceCLID, id);
  EXPECT_EQ(undo->AppliedCount, 4);
  // All four files are still at the revision this changelist gave them, so nothing is skipped and
  // nothing needs a merge.
  EXPECT_EQ(undo->SkippedCount, 0);
  EXPECT_EQ(undo->MergeSessionItemCount, 0);
  EXPECT_FALSE(undo->MergeSession.has_value());
  // The source half of the move has no entry of its own.
  std::map<std::string, std::string> actions;
  for (const auto& entry : undo->Entries) {
    EXPECT_TRUE(entry.Applied);
    // An entry without a file or action lands in the map as an empty string and fails the
    // comparison below instead of going unnoticed.
    actions[entry.File.value_or("")] = entry.Action.value_or("");
  }
  // Comparing the whole map also proves absence: an entry for /Tex/Tex.png, the source half, would
  // be a fifth key. The deleted file is added again with its old contents, and the edited one is
  // checked out and then given its old contents.
  EXPECT_EQ(actions, (std::map<std::string, std::string>{{"/doc/new.txt", "delete"},
                                                         {"/doc/b.txt", "restore+add"},
                                                         {"/doc/a.txt", "edit+restore"},
                                                         {"/Art/Tex.png", "move"}}));

  const std::vector<WorkspaceCL> numbered = NumberedChangeLists();
  // ASSERT, because the next lines index the first element.
  ASSERT_EQ(numbered.size(), 1u);
  EXPECT_EQ(numbered[0].Id, undo->TargetCLID);
  EXPECT_EQ(numbered[0].Description, "Undo revision #" + std::to_string(id));
  // Three files with one mark each, plus both paths of the move.
  EXPECT_EQ(numbered[0].FilesByWUID.size(), 5u);
  // The move back is a pair again: the former destination is deleted and the former source added,
  // each naming the other as its partner.
  ExpectPending({"delete /doc/new.txt", "add /doc/b.txt", "edit /doc/a.txt",
                 "delete /Art/Tex.png -> /Tex/Tex.png", "add /Tex/Tex.png <- /Art/Tex.png"});
  // The two paths the changelist had brought in, /doc/new.txt and /Art/Tex.png, are gone from
  // disk, not merely marked.
  EXPECT_EQ(DiskFiles(), (std::set<std::string>{"/doc/a.txt", "/doc/b.txt", "/Tex/Tex.png",
                                                "/Tex/sub/Deep.png"}));
  EXPECT_EQ(ReadLocal("/doc/a.txt"), "alpha");
  EXPECT_EQ(ReadLocal("/doc/b.txt"), "bravo");
  EXPECT_EQ(ReadLocal("/Tex/Tex.png"), "texture");
  EXPECT_TRUE(Has("/doc/a.txt", Flag::CheckedOut));
  // "alpha" is the old text but differs from the head, "alpha, second take", so the restored file
  // counts as modified.
  EXPECT_TRUE(Has("/doc/a.txt", Flag::Modified));
  EXPECT_TRUE(Has("/doc/b.txt", Flag::MarkedForAdd));
  EXPECT_TRUE(Has("/doc/new.txt", Flag::MarkedForDelete));
  EXPECT_TRUE(DownloadFolders().empty());

  // Submitting the undo puts the depot back where it was before the changelist.
  const uint64_t back = SubmitAll();
  ASSERT_GT(back, id);
  // Revision 3 is the undo: a.txt was seeded at 1, edited at 2 and put back at 3; b.txt was seeded
  // at 1, deleted at 2 and added again at 3.
  EXPECT_EQ(driver_->Pull("/doc/a.txt", 3).value_or("<none>"), "alpha");
  EXPECT_EQ(driver_->Pull("/doc/b.txt", 3).value_or("<none>"), "bravo");
}

TEST_F(RevisionUndoTest, AFailureOnTheThirdFileTakesBackTheFirstTwoAndTheChangelist) {
  const uint64_t id = SubmitFourKinds();
  ASSERT_NE(id, 0u);
  // Taken after the submit, since a failed undo must lead back to the submitted state, not to the
  // seed.
  const std::set<std::string> before = DiskFiles();
  // Both locals are captured by reference in the hook, so the hook has to be cleared before the
  // test returns.
  int reversed = 0;
  std::vector<std::string> failed_on;
  OnWorker([&] {
    // The hook runs before each operation and its result decides whether the undo goes on. Deletes
    // with a destination are the source halves of moves; they pass uncounted, so the count follows
    // the four files that have entries. The first and second get Ok, the third is refused.
    ws_->Undo().SetBeforeApplyHookForTesting([&](size_t, const ChangeList::Operation& op) {
      if (op.Op == "delete" && op.MD) return VorlenResult(ResultCode::Ok);
      if (++reversed < 3) return VorlenResult(ResultCode::Ok);
      failed_on.push_back(op.F.value_or(""));
      return VorlenResult(ResultCode::Failed, "the test stops here");
    });
  });

  const auto result = Undo(id);
  // Cleared before any check, since the second undo at the end has to run without it.
  OnWorker([&] { ws_->Undo().SetBeforeApplyHookForTesting(nullptr); });
  EXPECT_EQ(CodeOf(result), ResultCode::Failed);
  // The hook's own message reaches the caller, so taking the marks back doesn't replace the first
  // error.
  EXPECT_EQ(result->Msg.value_or(""), "the test stops here");
  // The counter keeps rising, so a fourth call would add a second name here. One name shows that
  // the undo stopped at the failure.
  EXPECT_EQ(failed_on.size(), 1u);
  ExpectPending({});
  EXPECT_TRUE(NumberedChangeLists().empty());
  // This compares names only; the two reads below cover contents. They hold the submitted texts,
  // so a file already deleted or restored must have been brought back.
  EXPECT_EQ(DiskFiles(), before);
  EXPECT_EQ(ReadLocal("/doc/a.txt"), "alpha, second take");
  EXPECT_EQ(ReadLocal("/doc/new.txt"), "new");
  EXPECT_FALSE(Has("/doc/a.txt", Flag::CheckedOut));
  EXPECT_TRUE(DownloadFolders().empty());

  // Nothing is left that would stop the same undo once the failure is gone.
  EXPECT_EQ(CodeOf(Undo(id)), ResultCode::Ok);
}

// After the two submits a.txt is at revision 3 while the undone edit is its revision 2; b.txt is
// still at 2. Restoring a.txt outright would drop the third take, so it goes to a merge session,
// and b.txt is restored directly.
TEST_F(RevisionUndoTest, AnEditEditedAgainLaterBecomesAMergeItemAndNoMark) {
  Mark<RequestMarkForEdit>({"/doc/a.txt", "/doc/b.txt"});
  WriteLocal("/doc/a.txt", "alpha, second take");
  WriteLocal("/doc/b.txt", "bravo, second take");
  const uint64_t first = SubmitAll();
  Mark<RequestMarkForEdit>({"/doc/a.txt"});
  WriteLocal("/doc/a.txt", "alpha, third take!");
  ASSERT_GT(SubmitAll(), first);

  const auto result = Undo(first);
  ASSERT_EQ(CodeOf(result), ResultCode::Ok) << (result && result->Msg ? *result->Msg : "");
  const auto* undo = dynamic_cast<const Workspace::UndoRevisionResult*>(result.get());
  ASSERT_NE(undo, nullptr);
  EXPECT_EQ(undo->AppliedCount, 1);
  EXPECT_EQ(undo->MergeSessionItemCount, 1);
  for (const auto& entry : undo->Entries) {
    SCOPED_TRACE(entry.File.value_or(""));
    if (entry.File == "/doc/a.txt") {
      // Both halves of the split are checked by file name, so the order of the entries doesn't
      // matter.
      EXPECT_FALSE(entry.Applied);
      EXPECT_TRUE(entry.RequiresMergeSession);
      EXPECT_EQ(entry.Action, "reverse-cherry-pick");
      EXPECT_EQ(entry.Reason, "Requires a reverse cherry-pick merge session.");
    } else {
      EXPECT_TRUE(entry.Applied);
      EXPECT_EQ(entry.Action, "edit+restore");
    }
  }
  ASSERT_TRUE(undo->MergeSession.has_value());
  // The session is tied to the changelist that holds the direct marks, so b.txt's edit and a.txt's
  // merge end up in one submit.
  EXPECT_EQ(undo->MergeSession->WorkspaceCLId, undo->TargetCLID);
  EXPECT_EQ(undo->MergeSession->SourceType, MergeResolutionSessionSourceType::ReverseCherryPick);
  EXPECT_EQ(undo->MergeSession->Summary, "Undo revision #" + std::to_string(first));
  // Items has to be tested for presence before its size is read.
  ASSERT_TRUE(undo->MergeSession->Items && undo->MergeSession->Items->size() == 1u);
  EXPECT_EQ((*undo->MergeSession->Items)[0]->WUID, Uid("/doc/a.txt"));
  // Only the file still at head was marked; the other waits for its merge.
  ExpectPending({"edit /doc/b.txt"});
  // The working copy keeps the head's text: the undo alone changes nothing in a file that waits
  // for a merge.
  EXPECT_EQ(ReadLocal("/doc/a.txt"), "alpha, third take!");
  EXPECT_EQ(ReadLocal("/doc/b.txt"), "bravo");
  // The session holds the changelist until it ends.
  EXPECT_EQ(ws_->ValidateWorkspaceCLCanBeSubmitted(undo->TargetCLID).Code,
            ResultCode::FailedParameterValidation);
  EXPECT_TRUE(DownloadFolders().empty());
}

// Two refusals are tried against changelist 4242, one while applying and one before it. Each
// request carries the description "replaced", which must not stick in memory or in the saved file.
// The history is that of the merge test: a.txt edited twice, b.txt once.
TEST_F(RevisionUndoTest, AFailedUndoLeavesANamedTargetsDescriptionAsItWas) {
  Mark<RequestMarkForEdit>({"/doc/a.txt", "/doc/b.txt"});
  WriteLocal("/doc/a.txt", "alpha, second take");
  WriteLocal("/doc/b.txt", "bravo, second take");
  const uint64_t first = SubmitAll();
  Mark<RequestMarkForEdit>({"/doc/a.txt"});
  WriteLocal("/doc/a.txt", "alpha, third take!");
  const uint64_t second = SubmitAll();
  ASSERT_GT(second, first);
  std::optional<WorkspaceCL> named;
  OnWorker([&] { named = ws_->CreateWorkspaceCL(4242, std::string("kept")); });
  // Without a description the target keeps its own, which the successful undo in the middle relies
  // on: "kept" still has to be there at the end.
  auto undo_into_named = [&](uint64_t id, std::optional<std::string> description) {
    auto undo = std::make_shared<RequestUndoRevision>();
    undo->SourceChangeListId = id;
    undo->TargetWorkspaceCL = named;
    undo->Description = std::move(description);
    return Run(undo);
  };
  // Looks at the live changelist and at the text of the saved file, since either could keep the
  // new description when the other was put back. The ASSERT inside leaves only the lambda.
  auto expect_kept = [&] {
    const std::optional<WorkspaceCL> now = ws_->GetWorkspaceCL(4242);
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->Description.value_or(""), "kept");
    EXPECT_EQ(testing_util::ReadFile(ws_->Paths().WorkspaceCLsFile).find("replaced"),
              std::string::npos);
  };

  // A failure while applying.
  OnWorker([&] {
    // Refuses the very first operation, so nothing has been applied yet when the undo turns back.
    ws_->Undo().SetBeforeApplyHookForTesting([](size_t, const ChangeList::Operation&) {
      return VorlenResult(ResultCode::Failed, "the test stops here");
    });
  });
  auto failed = undo_into_named(first, "replaced");
  OnWorker([&] { ws_->Undo().SetBeforeApplyHookForTesting(nullptr); });
  EXPECT_EQ(CodeOf(failed), ResultCode::Failed);
  expect_kept();

  // A target held by a merge session: the undo leaving the merge item behind holds it.
  ASSERT_EQ(CodeOf(undo_into_named(first, std::nullopt)), ResultCode::Ok);
  // The undo just before left a.txt as a merge item in 4242. This one undoes the second edit,
  // which is at head and could be reversed directly, so the refusal comes from the target and not
  // from the file.
  auto held = undo_into_named(second, "replaced");
  EXPECT_EQ(CodeOf(held), ResultCode::FailedParameterValidation);
  // Forces a write after the refusal; a description changed only in memory would now reach the
  // file and be found by the check.
  OnWorker([&] { (void)ws_->SaveWorkspaceChangeLists(); });
  expect_kept();
}

TEST_F(RevisionUndoTest, LocalWorkOnTheFilesIsRefusedBeforeAnythingChanges) {
  // The list is kept in a local because seed refers into it.
  const std::vector<ChangeList> history = driver_->History();
  ASSERT_EQ(history.size(), 1u);
  const ChangeList& seed = history.front();
  // The two files conflict for different reasons: a.txt is marked but unchanged, b.txt is changed
  // but not marked.
  Mark<RequestMarkForEdit>({"/doc/a.txt"});
  WriteLocal("/doc/b.txt", "bravo, changed here");

  const auto result = Undo(seed.Id);
  EXPECT_EQ(CodeOf(result), ResultCode::FailedParameterValidation);
  std::string expected = "Cannot undo revision #" + std::to_string(seed.Id) +
                         " because it conflicts with local workspace changes:";
  // The expected lines are built by walking the seed's operations, so the test holds whichever of
  // the two files comes first there.
  for (const ChangeList::Operation& op : *seed.O) {
    if (op.F == "/doc/a.txt") expected += "\n/doc/a.txt: pending local file operation.";
    if (op.F == "/doc/b.txt") expected += "\n/doc/b.txt: local file content is modified.";
  }
  EXPECT_EQ(result->Msg.value_or(""), expected);
  // The mark made by the user survives the refusal, and no changelist was created for the undo.
  ExpectPending({"edit /doc/a.txt"});
  EXPECT_TRUE(NumberedChangeLists().empty());
}

TEST_F(RevisionUndoTest, RequestsThatNameNothingAreRefused) {
  // The rows go through the checks in turn: no id, an id not in the history, and a known id with a
  // target that doesn't exist. The last needs a real source, or the second check would answer
  // first.
  struct Case {
    uint64_t source;
    std::optional<uint64_t> target;
    std::string message;
  } cases[] = {
      {0, std::nullopt, "Missing changelist id."},
      {987654, std::nullopt, "Unknown changelist: 987654"},
      {driver_->History().front().Id, 4242, "Unknown target changelist: 4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto undo = std::make_shared<RequestUndoRevision>();
    undo->SourceChangeListId = c.source;
    if (c.target) {
      // Only the id is filled in, so the target is looked up by it.
      WorkspaceCL target;
      target.Id = *c.target;
      undo->TargetWorkspaceCL = target;
    }
    const auto result = Run(undo);
    EXPECT_EQ(CodeOf(result), ResultCode::InvalidParameters);
    EXPECT_EQ(result->Msg.value_or(""), c.message);
  }
  ExpectPending({});
}

// One workspace holding the repository twice, on two branches: the link of an undo is the one
// of the changelist's branch, so the same path on the other branch is never touched.
class RevisionUndoBranchesTest : public RevisionUndoTest {
 protected:
  testing_util::SubmissionSeed Seed() const override {
    testing_util::SubmissionSeed seed;
    seed.OtherBranches = {"dev"};
    return seed;
  }
  // The depot starts empty, so the test adds its files itself, under both branches.
  std::map<std::string, std::string> DepotFiles() const override { return {}; }
  // Each row is repository, branch and local folder. The same depot path shows up twice:
  // /m/doc/a.txt on main and /d/doc/a.txt on dev.
  std::vector<std::array<std::string, 3>> Links() const override {
    return {{"Proj", "main", "/m"}, {"Proj", "dev", "/d"}};
  }
};

TEST_F(RevisionUndoBranchesTest, AnUndoOnOneBranchLeavesTheOtherAlone) {
  // The two texts differ, so a restore that read from the wrong branch would show in the contents.
  WriteLocal("/m/doc/a.txt", "main one");
  WriteLocal("/d/doc/a.txt", "dev one");
  Mark<RequestMarkForAdd>({}, {"/m", "/d"});
  ASSERT_NE(SubmitAll(), 0u);
  Mark<RequestMarkForEdit>({"/d/doc/a.txt"});
  WriteLocal("/d/doc/a.txt", "dev, second take");
  // The main link has nothing to submit: only the file is named.
  const uint64_t edit = SubmitAll({"/d/doc/a.txt"});
  ASSERT_NE(edit, 0u);
  EXPECT_EQ(LocalOps(), std::multiset<std::string>{});

  const auto result = Undo(edit);
  ASSERT_EQ(CodeOf(result), ResultCode::Ok) << (result && result->Msg ? *result->Msg : "");
  EXPECT_EQ(ReadLocal("/d/doc/a.txt"), "dev one");
  EXPECT_TRUE(Has("/d/doc/a.txt", Flag::CheckedOut));
  // The copy on main is checked for contents, flags and changelist membership, because a mark on
  // the wrong link could leave the text as it was.
  EXPECT_EQ(ReadLocal("/m/doc/a.txt"), "main one");
  EXPECT_FALSE(Has("/m/doc/a.txt", Flag::CheckedOut));
  EXPECT_FALSE(Has("/m/doc/a.txt", Flag::Modified));
  EXPECT_FALSE(ws_->GetWorkspaceCLContainingFile(Uid("/m/doc/a.txt")).has_value());
  EXPECT_TRUE(DownloadFolders().empty());
}

// --- The plan, over a model of the history alone ------------------------------------------------

struct Step {
  // Not explicit on purpose: this lets a row write {"add"} or {"delete", true} without naming the
  // type.
  Step(const char* v, bool m = false) : verb(v), move(m) {}  // NOLINT: rows read as {"add"}
  const char* verb;
  bool move;  // an "add" names a source, a "delete" or "edit" a destination
};

struct PlanCase {
  PlanCase(const char* n, std::vector<Step> h, uint32_t u, const char* r)
      : name(n), history(std::move(h)), undone(u), refusal(r) {}
  // The undone operation's verb or revision when not the history's.
  PlanCase& Verb(std::string verb) { return undone_verb = std::move(verb), *this; }
  // Like the other setters it stores the value and then, through the comma operator, answers the
  // row itself, so calls can be chained onto a row of the table.
  PlanCase& Revision(uint32_t revision) { return undone_revision = revision, *this; }
  // The file's deleted-at-head flag set to `deleted` after the history.
  PlanCase& DeletedAtHead(bool deleted) { return deleted_at_head = deleted, *this; }

  const char* name;
  std::vector<Step> history;  // revision 1 first
  uint32_t undone;            // the revision whose changelist is undone
  const char* refusal;        // what follows "Undo revision #<id>"; null when accepted
  // Empty means the verb from the history is kept; the optionals below use an unset value instead,
  // since 0 and false are values that rows set.
  std::string undone_verb;
  std::optional<uint32_t> undone_revision;
  std::optional<bool> deleted_at_head;
};

TEST(RevisionUndoPlanTest, OneRowDecidesEachOperation) {
  // The undone revision counts from 1 and the last step is the head. For example add, edit, edit
  // with 2 undoes the first edit while the head is at 3. The same operation can pass or be refused
  // depending on what follows it: a move passes at head or under a later edit, but not after a
  // delete.
  const PlanCase cases[] = {
      PlanCase("a lock is no undoable word", {{"add"}}, 1, " contains an unsupported operation.")
          .Verb("lock"),
      PlanCase("a revision above the head", {{"add"}}, 1, " has an unavailable source operation.")
          .Revision(3),
      PlanCase("a revision 0", {{"add"}}, 1, " has an unavailable source operation.").Revision(0),
      PlanCase("the source half of a move", {{"add"}, {"delete", true}}, 2, nullptr),
      PlanCase("a move still at head", {{"add", true}}, 1, nullptr),
      PlanCase("a move with a later edit", {{"add", true}, {"edit"}}, 1, nullptr),
      PlanCase("a move deleted later", {{"add", true}, {"delete"}}, 1,
               " can reverse a Move only when it is still at head or its destination has a later "
               "Edit at head."),
      PlanCase("a rename at head", {{"add"}, {"edit", true}}, 2,
               " can reverse a Rename only when a later Edit is current head."),
      PlanCase("a rename with a later edit", {{"add"}, {"edit", true}, {"edit"}}, 2, nullptr),
      PlanCase("an add moved away later", {{"add"}, {"delete", true}}, 1,
               " cannot reverse a non-head Add unless current head is Add, Edit, or Delete."),
      PlanCase("a delete added again later", {{"add"}, {"delete"}, {"add"}}, 2,
               " cannot reverse a non-head Delete unless current head is Delete or Edit."),
      PlanCase("an edit of a first revision", {{"edit"}}, 1, " has no prior revision for edit."),
      PlanCase("an add at head of a file deleted at head", {{"add"}}, 1,
               " cannot delete an absent head file.")
          .DeletedAtHead(true),
      PlanCase("a delete at head of a file present at head", {{"add"}, {"delete"}}, 2,
               " cannot restore a file that is present at head.")
          .DeletedAtHead(false),
      PlanCase("an edit at head", {{"add"}, {"edit"}}, 2, nullptr),
      PlanCase("an add at head", {{"add"}}, 1, nullptr),
      PlanCase("a delete at head", {{"add"}, {"delete"}}, 2, nullptr),
      PlanCase("an edit with a later edit", {{"add"}, {"edit"}, {"edit"}}, 2, nullptr),
  };
  testing_util::TempDir dir;
  ModelHarness model(dir.path());
  model.LoadLinks({{"Game", "main", ""}});
  RepositoryLink& link = model.Link();
  uint64_t next_id = 1000;
  int n = 0;
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one link, so each gets paths of its own and no history leaks into the next.
    // The number is raised here and reused on the next line: the first row has /plan/1.txt and
    // /plan/1-other.txt.
    const std::string file = "/plan/" + std::to_string(++n) + ".txt";
    const std::string moved = "/plan/" + std::to_string(n) + "-other.txt";
    const ChangeList* undone = nullptr;
    // Each step is a changelist of its own, with rising ids, so revision r of the file belongs to
    // the r-th changelist.
    for (uint32_t r = 1; r <= c.history.size(); ++r) {
      const Step& step = c.history[r - 1];
      ChangeList::Operation op = Op(step.verb, file, r, 5);
      if (step.move) {
        ChangeList::MoveInformation info;
        info.File = moved;
        info.UID = Utils::GenerateUID(moved);
        // An add records where the file came from, the other verbs where it went; the plan tells a
        // move or rename from a plain operation by these fields.
        if (op.Op == "add") {
          op.MS = info;
        } else {
          op.MD = info;
        }
      }
      const ChangeList* kept =
          model.links.AddRepositoryChangeList(link, MakeChangeList(++next_id, {op}));
      ASSERT_NE(kept, nullptr);
      // The pointer is used after the remaining steps are added, so it relies on the link keeping
      // its changelists in place.
      if (r == c.undone) undone = kept;
    }
    WorkspaceFile* f = link.GetWorkspaceFileByRUID(Utils::GenerateUID(file));
    ASSERT_NE(f, nullptr);
    // Set after loading, because each changelist added can change the flag. This way a row can
    // make flag and history disagree, such as an add at head whose file is absent there.
    if (c.deleted_at_head) f->SetDeletedAtHead(*c.deleted_at_head);
    ChangeList copy = *undone;
    // The verb and revision are swapped only now, after the history was loaded with its own
    // values.
    if (!c.undone_verb.empty()) (*copy.O)[0].Op = OpStringConverter::Intern(c.undone_verb);
    if (c.undone_revision) (*copy.O)[0].R = *c.undone_revision;
    const VorlenResult result = RevisionUndo::ValidateUndoRevisionPlan(copy, &link);
    if (c.refusal == nullptr) {
      EXPECT_EQ(result.Code, ResultCode::Ok) << result.Msg.value_or("");
    } else {
      EXPECT_EQ(result.Code, ResultCode::FailedParameterValidation);
      // The refusal strings begin with a space, since they follow the id directly.
      EXPECT_EQ(result.Msg.value_or(""), "Undo revision #" + std::to_string(copy.Id) + c.refusal);
    }
  }
  // A file the link does not map.
  ChangeList::Operation stray = Op("edit", "/elsewhere.txt", 2);
  // This changelist is never added to the link, so its file isn't found there; the answer is the
  // one given for a revision out of range.
  auto cl = MakeChangeList(++next_id, {stray});
  EXPECT_EQ(RevisionUndo::ValidateUndoRevisionPlan(*cl, &link).Msg.value_or(""),
            "Undo revision #" + std::to_string(cl->Id) + " has an unavailable source operation.");
}

}  // namespace
}  // namespace vscm::testing
