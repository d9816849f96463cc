// Merge-resolution planning: the intent and required-action tables, the reverse move path,
// then against a real server the reverse cherry-pick planner over the undone operation and the
// file's current one (the decision table and its refusals), the advance-to-latest planner over
// the local operation and the branch's head, the refresh that keeps what resolved items reached,
// and the two halves of a local move (one dependency group, content at the destination).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/workspace/history/history_test_util.h"
#include "tests/workspace/merge/merge_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;
using Intent = MergeResolutionOperationIntent;
using Action = MergeResolutionRequiredAction;
using Existence = MergeResolutionContentExistence;
using ItemStatus = MergeResolutionItemStatus;
using Strategy = MergeResolutionStrategy;
using Source = MergeResolutionSessionSourceType;

// Runs each row through both overloads, the pending FileOperation and the submitted
// ChangeList::Operation, so the two cannot drift apart. A move shows on its adding half as MS and
// on its deleting half as MD. The opposite pairings carry no meaning of their own: an add with MD
// stays Add and a delete with MS stays Delete. An edit with MD is a Rename. Matching is
// case-sensitive, so "Edit" is Unknown, while a missing operation is NoOp.
TEST(MergeResolutionRulesTest, OperationIntents) {
  // One value serves both ends of every row, because the expected intent depends on whether MS or
  // MD is set and not on what it holds.
  const ChangeList::MoveInformation other{"main", "/other.txt", 99, 1};
  struct Case {
    std::optional<std::string> op;
    bool source, destination;
    Intent intent;
  };
  const Case cases[] = {
      {"add", false, false, Intent::Add},         {"add", true, false, Intent::Move},
      {"add", false, true, Intent::Add},          {"delete", false, false, Intent::Delete},
      {"delete", false, true, Intent::Move},      {"delete", true, false, Intent::Delete},
      {"edit", false, false, Intent::Edit},       {"edit", false, true, Intent::Rename},
      {"Edit", false, false, Intent::Unknown},    {"lock", false, false, Intent::Unknown},
      {std::nullopt, false, false, Intent::NoOp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op.value_or("(none)") + (c.source ? " MS" : "") + (c.destination ? " MD" : ""));
    FileOperation pending;
    pending.Op = c.op;
    if (c.source) pending.MS = other;
    if (c.destination) pending.MD = other;
    EXPECT_EQ(GetMergeResolutionOperationIntent(&pending), c.intent);
    ChangeList::Operation history;
    // With no operation string the history record keeps its default Op, which has to classify as
    // NoOp just as the empty optional of the pending record does.
    if (c.op) history.Op = OpStringConverter::Intern(*c.op);
    if (c.source) history.MS = other;
    if (c.destination) history.MD = other;
    EXPECT_EQ(GetMergeResolutionOperationIntent(&history), c.intent);
  }
  // A bare nullptr would fit both pointer overloads and be ambiguous, so the casts choose one
  // each. Callers may pass null for "no operation" and get NoOp.
  EXPECT_EQ(GetMergeResolutionOperationIntent(static_cast<const FileOperation*>(nullptr)),
            Intent::NoOp);
  EXPECT_EQ(GetMergeResolutionOperationIntent(static_cast<const ChangeList::Operation*>(nullptr)),
            Intent::NoOp);
}

// Walks the full 7 x 7 grid, so 44 of the 49 pairs are held to the manual default. The table is
// not symmetric: a local Edit against an incoming Add is a content merge, but a local Add against
// an incoming Edit needs a structural decision. A new intent has to be added to `all` to be
// covered here.
TEST(MergeResolutionRulesTest, RequiredActions) {
  const Intent all[] = {Intent::Unknown, Intent::NoOp,   Intent::Add, Intent::Edit,
                        Intent::Delete,  Intent::Rename, Intent::Move};
  // Every pair not listed needs a structural decision.
  const std::map<std::pair<Intent, Intent>, Action> listed = {
      {{Intent::Edit, Intent::Add}, Action::ContentMerge},
      {{Intent::Edit, Intent::Edit}, Action::ContentMerge},
      {{Intent::Delete, Intent::Delete}, Action::AutomaticNoOp},
      {{Intent::Rename, Intent::Edit}, Action::ContentMerge},
      {{Intent::Move, Intent::Edit}, Action::ContentMerge},
  };
  for (Intent local : all) {
    for (Intent incoming : all) {
      auto it = listed.find({local, incoming});
      const Action expected = it == listed.end() ? Action::ManualStructuralResolution : it->second;
      // The enum values are streamed as numbers so that a failure names its pair; with 49 pairs in
      // one loop, the line number alone would not.
      EXPECT_EQ(GetMergeResolutionRequiredAction(local, incoming), expected)
          << static_cast<int>(local) << " x " << static_cast<int>(incoming);
    }
  }
}

// The path to move back to comes from the MS of the adding half, mapped through the repository
// link. No MS, no link or a blank file name gives no path, not a guess.
TEST(MergeResolutionRulesTest, ReverseMoveSourcePath) {
  testing_util::TempDir dir;
  RepositoryLink link;
  link.Init("Proj", "main", "/game/", dir.path().string(), false, nullptr);
  ChangeList::Operation add = Op("add", "/b.txt", 1);
  EXPECT_FALSE(GetReverseMoveSourceWorkspacePath(&add, &link));
  // The leading backslash counts as a separator and must not be doubled on joining: "\art/a.txt"
  // under "/game/" becomes "/game/art/a.txt".
  add.MS = ChangeList::MoveInformation{"main", "\\art/a.txt", 5, 2};
  EXPECT_EQ(GetReverseMoveSourceWorkspacePath(&add, &link), "/game/art/a.txt");
  EXPECT_FALSE(GetReverseMoveSourceWorkspacePath(&add, nullptr));
  add.MS->File = "  ";
  EXPECT_FALSE(GetReverseMoveSourceWorkspacePath(&add, &link));
  RepositoryLink root;
  // With an empty workspace folder in the link, the result still needs exactly one leading slash:
  // "/a.txt" maps to itself.
  root.Init("Proj", "main", "", dir.path().string(), false, nullptr);
  add.MS->File = "/a.txt";
  EXPECT_EQ(GetReverseMoveSourceWorkspacePath(&add, &root), "/a.txt");
}

// A session does not store its source changelist as a field of its own in this test; it has to be
// found in the contexts of the active plan's items.
TEST(MergeResolutionRulesTest, APlannerRequestFromASession) {
  MergeResolutionSession session;
  session.SourceType = Source::ReverseCherryPick;
  session.WorkspaceCLId = 31;
  session.Summary = "Undo revision #77";
  MergeResolutionPlanSnapshot old_plan, active;
  MergeResolutionPlanItem stale, without_context, zero, named;
  // Each decoy catches a different mistake. Getting 12 would mean that a superseded snapshot was
  // read, and getting 0 that the search stopped at an item whose context names no changelist. The
  // item without a context comes first, so the search also has to step over a missing one.
  stale.ReverseCherryPick = MergeResolutionReverseCherryPickContext{12, Intent::Edit, 1};
  zero.ReverseCherryPick = MergeResolutionReverseCherryPickContext{0, Intent::Edit, 1};
  named.ReverseCherryPick = MergeResolutionReverseCherryPickContext{77, Intent::Edit, 1};
  old_plan.Items->push_back(stale);
  active.Items->push_back(without_context);
  active.Items->push_back(zero);
  active.Items->push_back(named);
  session.PlanSnapshots->push_back(old_plan);
  session.PlanSnapshots->push_back(active);
  session.ActivePlanSnapshotId = active.SnapshotId;
  auto request = MergeResolutionPlanning::BuildPlannerRequestFromSession(session);
  EXPECT_EQ(request->SourceType, Source::ReverseCherryPick);
  EXPECT_EQ(request->WorkspaceCLId, 31u);
  EXPECT_EQ(request->Summary, "Undo revision #77");
  EXPECT_EQ(request->SourceChangeListId, 77u);
  // The planned files are not carried over as a file filter, although the active plan has items.
  EXPECT_TRUE(request->Files.empty());
  // Only a reverse cherry-pick takes a source changelist from its plan.
  session.SourceType = Source::AdvanceToLatest;
  EXPECT_EQ(MergeResolutionPlanning::BuildPlannerRequestFromSession(session)->SourceChangeListId,
            0u);
}

class MergePlannerTest : public MergeSessionTest {
 protected:
  // Joins each item with its plan by index and keys the pair by path, so tests need not rely on
  // item order. The values are copies and stay usable after the session they came from is gone.
  // Every item must have a path, since it is dereferenced unchecked.
  static std::map<std::string, std::pair<SessionItem, MergeResolutionPlanItem>> ByPath(
      const Session& s) {
    std::map<std::string, std::pair<SessionItem, MergeResolutionPlanItem>> out;
    for (size_t i = 0; i < s.Items->size(); ++i) {
      const SessionItem& item = *(*s.Items)[i];
      // Emplace keeps the first entry of a repeated path, so an item planned twice would show up
      // as a map smaller than the item list.
      out.emplace(*item.WorkspaceRelativePath, std::make_pair(item, PlanOf(s, i)));
    }
    return out;
  }
};

// Every case has its own paths, so all histories can live on one server side by side. A row gives
// the history, the changelist to undo and the revision the workspace holds, then either a refusal
// or the complete expected plan.
TEST_F(MergePlannerTest, AReverseCherryPickPlansEachUndoneOperationAgainstTheCurrentOne) {
  struct Case {
    const char* name;
    std::string file;  // the file planned (the destination of a move)
    // Each inner vector is submitted as one changelist, so the outer index counts changelists and
    // not single steps.
    std::vector<std::vector<Step>> history;
    size_t undone;  // index into history
    // The workspace's revision decides which operation counts as the current one. A move's
    // destination numbers its revisions afresh: in "move meets edit" the move is revision 1 of
    // 9b.txt and the edit revision 2, so current is 2 although three changelists were submitted.
    uint32_t current;
    // Expected; a refusal has `refusal` set.
    const char* refusal;
    // Refusal rows leave this and the following fields out. They are then zero-initialized, and
    // the loop skips to the next case before comparing them.
    ItemStatus status;
    Strategy strategy;
    Action action;
    // The revision the undo goes back to. Undoing the edit that made revision 2 gives 1; undoing
    // the add that made revision 1 gives 0, as there was nothing before it.
    uint32_t target;
    // Base is the file as the undone operation left it, theirs is the state before that operation.
    // Undoing a delete therefore has a Deleted base and a Present theirs, and undoing an add has a
    // Present base and an Absent theirs.
    Existence base, theirs;
    // Local is the intent of the undo, not of the operation undone: an add is undone by a Delete
    // and a delete by an Add, while edits and moves keep their kind. Incoming is the intent of the
    // operation at the workspace's current revision.
    Intent local, incoming;
  };
  const auto add = [](std::string p) { return Step{"add", p, "made " + p, ""}; };
  // The number makes successive edits of one file differ in content.
  const auto edit = [](std::string p, int n) {
    return Step{"edit", p, "edit " + std::to_string(n) + " of " + p, ""};
  };
  const auto del = [](std::string p) { return Step{"delete", p, "", ""}; };
  const auto move = [](std::string from, std::string to) { return Step{"move", from, "", to}; };
  // These expectations are not those of the general action table. Delete against Add and Add
  // against Delete need a structural decision there, but here both are settled as AutomaticNoOp.
  // Changing one table must not be assumed to change the other.
  const Case cases[] = {
      {"add meets add",
       "/rc/1.txt",
       {{add("/rc/1.txt")}},
       0,
       1,
       nullptr,
       ItemStatus::Resolved,
       Strategy::Auto,
       Action::AutomaticNoOp,
       0,
       Existence::Present,
       Existence::Absent,
       Intent::Delete,
       Intent::Add},
      {"add meets edit",
       "/rc/2.txt",
       {{add("/rc/2.txt")}, {edit("/rc/2.txt", 1)}},
       0,
       2,
       nullptr,
       ItemStatus::Pending,
       Strategy::ManualCompare,
       Action::ManualStructuralResolution,
       0,
       Existence::Present,
       Existence::Absent,
       Intent::Delete,
       Intent::Edit},
      {"add meets delete",
       "/rc/3.txt",
       {{add("/rc/3.txt")}, {del("/rc/3.txt")}},
       0,
       2,
       nullptr,
       ItemStatus::Resolved,
       Strategy::Auto,
       Action::AutomaticNoOp,
       0,
       Existence::Present,
       Existence::Absent,
       Intent::Delete,
       Intent::Delete},
      {"delete meets delete",
       "/rc/4.txt",
       {{add("/rc/4.txt")}, {del("/rc/4.txt")}},
       1,
       2,
       nullptr,
       ItemStatus::Resolved,
       Strategy::Auto,
       Action::AutomaticNoOp,
       1,
       Existence::Deleted,
       Existence::Present,
       Intent::Add,
       Intent::Delete},
      {"edit meets edit",
       "/rc/5.txt",
       {{add("/rc/5.txt")}, {edit("/rc/5.txt", 1)}, {edit("/rc/5.txt", 2)}},
       1,
       3,
       nullptr,
       ItemStatus::Pending,
       Strategy::ManualCompare,
       Action::ContentMerge,
       1,
       Existence::Present,
       Existence::Present,
       Intent::Edit,
       Intent::Edit},
      {"edit meets delete",
       "/rc/6.txt",
       {{add("/rc/6.txt")}, {edit("/rc/6.txt", 1)}, {del("/rc/6.txt")}},
       1,
       3,
       nullptr,
       ItemStatus::Pending,
       Strategy::ManualCompare,
       Action::ManualStructuralResolution,
       1,
       Existence::Present,
       Existence::Present,
       Intent::Edit,
       Intent::Delete},
      {"edit of a file the workspace never had",
       "/rc/7.txt",
       {{add("/rc/7.txt")}, {edit("/rc/7.txt", 1)}},
       1,
       0,
       "Cannot reverse edit '/rc/7.txt' because the merge resolution required for its current "
       "head operation (NoOp) is not supported in this version."},
      {"delete meets add",
       "/rc/8.txt",
       {{add("/rc/8.txt")}, {del("/rc/8.txt")}, {add("/rc/8.txt")}},
       1,
       3,
       "Cannot reverse delete '/rc/8.txt' because the merge resolution required for its current "
       "head operation (Add) is not supported in this version."},
      {"move meets edit",
       "/rc/9b.txt",
       {{add("/rc/9a.txt")}, {move("/rc/9a.txt", "/rc/9b.txt")}, {edit("/rc/9b.txt", 1)}},
       1,
       2,
       nullptr,
       ItemStatus::Pending,
       Strategy::ManualCompare,
       Action::ContentMerge,
       1,
       Existence::Present,
       Existence::Absent,  // the undone operation is an "add", if the half of a move
       Intent::Move,
       Intent::Edit},
      {"move meets itself",
       "/rc/10b.txt",
       {{add("/rc/10a.txt")}, {move("/rc/10a.txt", "/rc/10b.txt")}},
       1,
       1,
       "Cannot reverse move '/rc/10b.txt' unless its current head operation is Edit."},
  };
  // Gets exactly one id per case, in case order, since each `undone` index lies within its
  // history. That is what lets the second loop pair undone[n] with cases[n].
  std::vector<uint64_t> undone;
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.history.size(); ++i) {
      const uint64_t id = SubmitChange(c.history[i]);
      if (i == c.undone) undone.push_back(id);
    }
  }
  // All changelists are submitted before this single update, and the revisions are set after it,
  // so every case is planned with the complete server history in place.
  ApplyServerHistory();
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    // Chooses the operation the undo meets. In the case of a file never had, revision 0 yields
    // NoOp and a refusal, even though the branch has an edit at its head.
    SetCurrent(c.file, c.current);
    auto request = Undo(undone[n]);
    if (c.refusal != nullptr) {
      EXPECT_EQ(CodeOf(last_create_), ResultCode::FailedParameterValidation);
      // Searches for the text instead of comparing whole messages, so wording around the refusal
      // may change without failing the case.
      EXPECT_NE(last_create_->Msg.value_or("").find(c.refusal), std::string::npos)
          << last_create_->Msg.value_or("(no message)");
      EXPECT_FALSE(request->CreatedSession);
      continue;
    }
    ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok) << last_create_->Msg.value_or("");
    const Session& s = *request->CreatedSession;
    ASSERT_EQ(s.Items->size(), 1u);  // a move's deleting half is not planned on its own
    const SessionItem& item = *(*s.Items)[0];
    const MergeResolutionPlanItem& plan = PlanOf(s, 0);
    EXPECT_EQ(item.WorkspaceRelativePath, c.file);
    EXPECT_EQ(item.Status, c.status);
    EXPECT_EQ(item.StrategyUsed, c.strategy);
    EXPECT_EQ(item.CurrentRevision, c.current);
    EXPECT_EQ(item.TargetRevision, c.target);
    EXPECT_EQ(plan.RequiredAction, c.action);
    EXPECT_EQ(plan.LocalIntent, c.local);
    EXPECT_EQ(plan.IncomingIntent, c.incoming);
    EXPECT_EQ(plan.Base->Existence, c.base);
    EXPECT_EQ(plan.Theirs->Existence, c.theirs);
    // The item's target, the revision of theirs and the context's previous revision describe the
    // same point and have to agree.
    EXPECT_EQ(plan.Theirs->Revision, c.target);
    EXPECT_EQ(plan.ReverseCherryPick->SourcePreviousRevision, c.target);
    EXPECT_FALSE(plan.DependencyGroupId);
  }
}

// One unplannable file refuses the whole changelist, so an undo never covers part of it unnoticed;
// leaving files out takes an explicit filter.
TEST_F(MergePlannerTest, AReverseCherryPickPlansAllOrNothing) {
  const uint64_t both =
      SubmitChange({{"edit", "/doc/a.txt", "alpha two"}, {"edit", "/doc/b.txt", "bravo two"}});
  ApplyServerHistory();
  SetCurrent("/doc/a.txt", 2);
  SetCurrent("/doc/b.txt", 2);
  // The number is the revision the local operation would create, one above the current 2.
  MarkLocal("edit", "/doc/b.txt", 3);
  FetchLocal();

  // One file of the changelist is opened locally: nothing is planned, nothing is kept.
  Undo(both);
  EXPECT_EQ(CodeOf(last_create_), ResultCode::FailedParameterValidation);
  // Unlike the refusals of the decision table, this one carries no message.
  EXPECT_FALSE(last_create_->Msg);
  EXPECT_TRUE(List().empty());
  // The checkpoints folder may be missing or empty; what must not remain is a checkpoint from the
  // refused attempt.
  EXPECT_FALSE(fs::exists(MergeFolder() / "checkpoints") &&
               !fs::is_empty(MergeFolder() / "checkpoints"));
  // A filter that leaves the opened file out plans the other one.
  auto filtered = Undo(both, {"/doc/a.txt"});
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  EXPECT_EQ(filtered->CreatedSession->Items->size(), 1u);
  // A filter naming none of its files gives no items, so no session.
  Undo(both, {"/Tex/Tex.png"});
  EXPECT_EQ(CodeOf(last_create_), ResultCode::FailedParameterValidation);
  // An unknown changelist, and none at all.
  Undo(both + 1000);
  EXPECT_EQ(CodeOf(last_create_), ResultCode::FailedParameterValidation);
  Undo(0);
  // Changelist 0 is rejected as a bad parameter, whereas an unknown id fails validation during
  // planning.
  EXPECT_EQ(CodeOf(last_create_), ResultCode::InvalidParameters);
}

TEST_F(MergePlannerTest, AnAdvanceToLatestPlansLocalChangesAgainstTheHead) {
  // Files opened here at revision 1, then changed on the branch by another workspace.
  WriteLocal("/twin.txt", "added here");
  WriteLocal("/new.txt", "a new file");
  MarkLocal("edit", "/doc/a.txt", 2);      // local edit, head edited
  MarkLocal("edit", "/doc/b.txt", 2);      // local edit, head deleted
  MarkLocal("delete", "/Tex/Tex.png", 2);  // both deleted
  MarkLocal("add", "/twin.txt", 1);        // added here and on the branch
  MarkLocal("add", "/new.txt", 1);         // a plain new file: nothing to merge
  SubmitChange({{"edit", "/doc/a.txt", "alpha two"},
                {"delete", "/doc/b.txt"},
                {"delete", "/Tex/Tex.png"},
                {"add", "/twin.txt", "added there"}});
  ApplyServerHistory();
  // Puts the workspace back behind the branch. For /doc/a.txt the local edit would create revision
  // 2, but the branch already has its own revision 2, and that clash is what has to be merged.
  for (const char* f : {"/doc/a.txt", "/doc/b.txt", "/Tex/Tex.png"}) SetCurrent(f, 1);
  SetCurrent("/twin.txt", 1);  // an add collision is planned even at the head
  const uint64_t cl = NewChangelist();
  CollectLocal(cl, {"/doc/a.txt", "/doc/b.txt", "/Tex/Tex.png", "/twin.txt", "/new.txt"});

  auto request = Create(Source::AdvanceToLatest, cl);
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  const auto items = ByPath(*request->CreatedSession);
  // Five files were collected but four are planned: /new.txt has no counterpart on the branch.
  ASSERT_EQ(items.size(), 4u);
  struct Case {
    const char* file;
    uint32_t current, target;
    Intent local, incoming;
    Action action;
    ItemStatus status;
    Existence theirs;
  };
  const Case cases[] = {
      {"/doc/a.txt", 1, 2, Intent::Edit, Intent::Edit, Action::ContentMerge, ItemStatus::Pending,
       Existence::Present},
      {"/doc/b.txt", 1, 2, Intent::Edit, Intent::Delete, Action::ManualStructuralResolution,
       ItemStatus::Pending, Existence::Deleted},
      {"/Tex/Tex.png", 1, 2, Intent::Delete, Intent::Delete, Action::AutomaticNoOp,
       ItemStatus::Resolved, Existence::Deleted},
      {"/twin.txt", 1, 1, Intent::Add, Intent::Add, Action::ManualStructuralResolution,
       ItemStatus::Pending, Existence::Present},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(items.contains(c.file));
    const auto& [item, plan] = items.at(c.file);
    EXPECT_EQ(item.CurrentRevision, c.current);
    EXPECT_EQ(item.TargetRevision, c.target);
    EXPECT_EQ(item.Status, c.status);
    // Holds even for the file deleted on both sides, which is Resolved from the start. The reverse
    // cherry-pick planner marks its automatic items as Auto instead.
    EXPECT_EQ(item.StrategyUsed, Strategy::ManualCompare);
    EXPECT_EQ(plan.LocalIntent, c.local);
    EXPECT_EQ(plan.IncomingIntent, c.incoming);
    EXPECT_EQ(plan.RequiredAction, c.action);
    EXPECT_EQ(plan.Base->Revision, c.current);
    EXPECT_EQ(plan.Theirs->Revision, c.target);
    EXPECT_EQ(plan.Theirs->Existence, c.theirs);
    EXPECT_EQ(plan.WorkspaceChangeListId, cl);
    EXPECT_EQ(plan.LocalOperationIds->size(), 1u);
    EXPECT_FALSE(plan.ReverseCherryPick);
  }
  // The item deleted on both sides counts as manual, in line with its ManualCompare strategy,
  // although nobody made a choice for it.
  EXPECT_EQ(request->CreatedSession->Stats->AutoMerged, 0);
  EXPECT_EQ(request->CreatedSession->Stats->ManualMerged, 1);            // settled as it stood
  EXPECT_TRUE(fs::exists(*items.at("/doc/a.txt").first.CheckpointRef));  // files on disk are copied

  // A changelist whose files need no merge gives no session.
  const uint64_t quiet = NewChangelist();
  CollectLocal(quiet, {"/new.txt"});
  Create(Source::AdvanceToLatest, quiet);
  EXPECT_EQ(CodeOf(last_create_), ResultCode::FailedParameterValidation);
  Create(Source::AdvanceToLatest, 424242);
  // An unknown workspace changelist is a bad parameter, while an existing one with nothing to
  // merge fails validation.
  EXPECT_EQ(CodeOf(last_create_), ResultCode::InvalidParameters);
}

// Resolves one of two items, moves the branch on, then refreshes. The resolved item must stay as
// it was and the open one must follow the head, both under their old ids.
TEST_F(MergePlannerTest, ARefreshKeepsWhatResolvedItemsReached) {
  MarkLocal("edit", "/doc/a.txt", 2);
  MarkLocal("edit", "/doc/b.txt", 2);
  SubmitChange({{"edit", "/doc/a.txt", "alpha two"}, {"edit", "/doc/b.txt", "bravo two"}});
  ApplyServerHistory();
  SetCurrent("/doc/a.txt", 1);
  SetCurrent("/doc/b.txt", 1);
  const uint64_t cl = NewChangelist();
  CollectLocal(cl, {"/doc/a.txt", "/doc/b.txt"});
  auto request = Create(Source::AdvanceToLatest, cl);
  ASSERT_EQ(CodeOf(last_create_), ResultCode::Ok);
  // A copy taken before the refresh, so the later comparisons are against the session as it was
  // first created.
  const Session created = *request->CreatedSession;
  const auto before = ByPath(created);
  // Resolve takes an index and the order of the items is not promised, so the position of
  // /doc/a.txt is looked up.
  const size_t a = *(*created.Items)[0]->WorkspaceRelativePath == "/doc/a.txt" ? 0 : 1;
  Resolve(created.SessionId, a);

  // The branch moves on again.
  SubmitChange({{"edit", "/doc/a.txt", "alpha three"}, {"edit", "/doc/b.txt", "bravo three"}});
  ApplyServerHistory();
  auto refresh = std::make_shared<RequestRefreshMergeResolutionSession>();
  refresh->SessionId = created.SessionId;
  ASSERT_EQ(CodeOf(Run(refresh)), ResultCode::Ok);
  const Session& s = *refresh->RefreshedSession;
  const auto after = ByPath(s);
  const SessionItem& resolved = after.at("/doc/a.txt").first;
  EXPECT_EQ(resolved.Status, ItemStatus::Resolved);
  // The head is now revision 3, but the resolution was made against revision 2. Raising the target
  // would claim that "alpha three" had been merged too.
  EXPECT_EQ(resolved.TargetRevision, 2u);
  EXPECT_EQ(resolved.ItemId, before.at("/doc/a.txt").first.ItemId);
  EXPECT_NE(resolved.ResolvedSourceMD5, 0u);
  const SessionItem& open = after.at("/doc/b.txt").first;
  EXPECT_EQ(open.Status, ItemStatus::Pending);
  EXPECT_EQ(open.TargetRevision, 3u);
  EXPECT_EQ(open.ItemId, before.at("/doc/b.txt").first.ItemId);
  // The checkpoint holds the local content from before the merge, so replanning an open item keeps
  // the existing one.
  EXPECT_EQ(open.CheckpointRef, before.at("/doc/b.txt").first.CheckpointRef);
  // Each planning run adds a snapshot and makes it the active one.
  ASSERT_EQ(s.PlanSnapshots->size(), 2u);
  EXPECT_EQ(s.ActivePlanSnapshotId, (*s.PlanSnapshots)[1]->SnapshotId);
  // The earlier snapshot has to remain unchanged; a refresh appends and does not rewrite.
  EXPECT_EQ(*(*s.PlanSnapshots)[0], *(*created.PlanSnapshots)[0]);
  EXPECT_EQ(s.Stats->ManualMerged, 1);
  EXPECT_EQ(s.Stats->Pending, 1);
  bool valid = false;
  // A resolved item still at target 2 beside an open one at 3 must not make the active plan
  // invalid.
  OnWorker([&] { valid = ws_->MergeSessions().Planning().ValidateActiveMergeResolutionPlan(s); });
  EXPECT_TRUE(valid);
}

TEST_F(MergePlannerTest, TheHalvesOfALocalMoveShareOneDependencyGroup) {
  auto move = std::make_shared<RequestMove>();
  move->Files = {Uid("/doc/a.txt")};
  move->Source = "/doc/a.txt";
  move->Destination = "/moved/a.txt";
  move->WorkspaceCL = ws_->GetWorkspaceCL(0);
  ASSERT_EQ(CodeOf(Run(move)), ResultCode::Ok);
  // The ASSERTs in here leave only the lambda, not the test, so anything added after this block
  // would still run when one fails.
  OnWorker([&] {
    MergeResolutionPlanning& planning = ws_->MergeSessions().Planning();
    const WorkspaceFile* from = ws_->Index().GetWorkspaceFileByWUID(Uid("/doc/a.txt"));
    const WorkspaceFile* to = ws_->Index().GetWorkspaceFileByWUID(Uid("/moved/a.txt"));
    ASSERT_TRUE(from && to);
    const auto from_ops = ws_->GetAllLocalFileOpsForWUID(from->WUID());
    const auto to_ops = ws_->GetAllLocalFileOpsForWUID(to->WUID());
    ASSERT_EQ(from_ops.size(), 1u);
    ASSERT_EQ(to_ops.size(), 1u);
    const auto group = planning.GetMergeResolutionDependencyGroupId(from, from_ops[0].get());
    // Ordering the two ids makes the group independent of the half asked about: files 9 and 4 give
    // "move:4:9" from either side.
    const uint64_t low = std::min(from->WUID(), to->WUID());
    const uint64_t high = std::max(from->WUID(), to->WUID());
    EXPECT_EQ(group, "move:" + std::to_string(low) + ":" + std::to_string(high));
    EXPECT_EQ(planning.GetMergeResolutionDependencyGroupId(to, to_ops[0].get()), group);

    MergeResolutionPlanSnapshot snapshot;
    MergeResolutionPlanItem plan;
    // A hand-built plan with just one half of the move. It is valid as long as its group is the
    // one derived from the file's own move, and fails once the group names other files.
    plan.WorkspaceFileWUID = from->WUID();
    plan.DependencyGroupId = group;
    snapshot.Items->push_back(plan);
    EXPECT_TRUE(planning.ValidateMoveDependencyGroups(&snapshot));
    (*snapshot.Items)[0]->DependencyGroupId = "move:1:2";
    EXPECT_FALSE(planning.ValidateMoveDependencyGroups(&snapshot));

    // The moved-away file's content is fingerprinted where it went.
    SessionItem item;
    item.WorkspaceRelativePath = "/doc/a.txt";
    item.WUID = from->WUID();
    // The item still names the old path, where no file is left after the move. Fingerprinting that
    // path would miss the user's content.
    EXPECT_EQ(ws_->MergeSessions().ItemFiles().GetMergeResolutionWorkspaceContentPath(item),
              Local("/moved/a.txt").string());
  });
}

}  // namespace
}  // namespace vscm::testing
