/*
 * Carries the resolved items of a merge-resolution session over to the workspace's files, with a
 * recovery stash to go back to when an item fails. The session is checked and copied under the
 * store's lock, the actions run one after another on that copy without the lock, and the lock is
 * taken again to write the outcomes back and remove the session. Items of an advance go through a
 * table of structural steps or through one of three simple steps; items of an undo branch on what
 * the submitted change did and what has happened to the file since. Both kinds share the revert,
 * mark and copy helpers at the end.
 */
#include "workspace/merge/merge_session_apply.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "foundation/crypto/uid.h"
#include "foundation/files/temporary_folder.h"
#include "foundation/text/text.h"
#include "workspace/engine/workspace.h"
#include "workspace/merge/internal/merge_step_helpers.h"
#include "workspace/merge/merge_item_operations.h"
#include "workspace/merge/merge_planner.h"
#include "workspace/merge/merge_session_store.h"
#include "workspace/undo/revision_undo.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Intent = MergeResolutionOperationIntent;
using Choice = MergeResolutionStructuralResolution;
using ItemStatus = MergeResolutionItemStatus;
using Session = MergeResolutionSession;
using Item = MergeResolutionSessionItem;
using Action = MergeResolutionApplyAction;
using ActionResult = MergeResolutionApplyActionResult;
using ResultPtr = MergeResolutionSessionApply::ResultPtr;

using merge_steps::Answer;
using merge_steps::Blank;
using merge_steps::IsFile;

// A decision or precondition that does not hold. Callers here return it before their own action
// has changed a file, though earlier actions of the same apply may have; the stash puts those
// back.
VorlenResult Refused(std::optional<UserTextId> text = std::nullopt) {
  return text ? VorlenResult(ResultCode::FailedParameterValidation, Text::Get(*text))
              : VorlenResult(ResultCode::FailedParameterValidation);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char can hold for bytes above
           // 127, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The outcome of an action once its steps ran.
ActionResult Concluded(ActionResult out, VorlenResult result, uint32_t revision) {
  // IsOk is read before the result is moved into out; the other order would ask a moved-from
  // value.
  out.Applied = result.IsOk();
  out.Result = std::move(result);
  out.Revision = revision;
  return out;
}

// The pointer leads into the given session's own items, so it holds as long as that session is
// neither changed nor destroyed. Null entries are passed over.
const Item* FindItem(const Session& session, const Guid& id) {
  if (!session.Items) return nullptr;
  for (const auto& item : *session.Items) {
    if (item && item->ItemId == id) return &*item;
  }
  return nullptr;
}

// The steps of a structural decision of an advance to the latest revision, by the plan's two
// intents and the user's choice; the first row that matches decides.
enum class RevertForm { kNone, kPlain, kToTarget, kToTargetKeepFile };
// Where the file's new bytes come from after the revert: the item's checkpoint, the merge output,
// or the merge output written over the other half of a local move instead of over the file itself.
enum class Content { kNone, kCheckpoint, kOutput, kOutputToMoveDestination };
// The operation recorded in the workspace changelist as the last step; kNone records nothing.
enum class Mark { kNone, kAdd, kEdit, kDelete };
// Matches whatever the user chose. A row with it has to stand below the specific rows for the same
// intents, or it would hide them.
constexpr Choice kAnyChoice = static_cast<Choice>(-1);
// One line of the decision table. Revert, content, server download and mark run in that order, and
// a step left at its default is skipped. A row that covers a single incoming intent repeats it in
// incoming_too.
struct StructuralRow {
  Intent local;
  Intent incoming;
  Intent incoming_too;  // a second incoming intent the row covers
  Choice choice;
  // A combination listed only to be turned down; it ends the search before a later kAnyChoice row
  // could accept the choice.
  bool refused;
  RevertForm revert = RevertForm::kNone;
  Content content = Content::kNone;
  Mark mark = Mark::kNone;
  bool keep_server = false;  // then the target revision is downloaded and forced
};
// Example: a local edit meets an incoming delete. PreserveLocalAsAdd reverts to the target
// revision but keeps the local content, then marks the file for add; KeepServer is refused;
// another choice such as KeepDeletion falls to the third row and just reverts to the target. For a
// local add against an incoming add or edit, MergeContent does a plain revert, copies the merge
// output over the file and marks it for edit.
constexpr StructuralRow kStructuralSteps[] = {
    {Intent::Edit, Intent::Delete, Intent::Delete, Choice::KeepServer, true},
    {Intent::Edit, Intent::Delete, Intent::Delete, Choice::PreserveLocalAsAdd, false,
     RevertForm::kToTargetKeepFile, Content::kNone, Mark::kAdd},
    {Intent::Edit, Intent::Delete, Intent::Delete, kAnyChoice, false, RevertForm::kToTarget},
    {Intent::Delete, Intent::Edit, Intent::Edit, Choice::PreserveLocalAsAdd, true},
    {Intent::Delete, Intent::Edit, Intent::Edit, Choice::KeepDeletion, false, RevertForm::kToTarget,
     Content::kNone, Mark::kDelete},
    {Intent::Delete, Intent::Edit, Intent::Edit, Choice::KeepServer, false, RevertForm::kToTarget,
     Content::kNone, Mark::kNone, true},
    {Intent::Delete, Intent::Edit, Intent::Edit, kAnyChoice, false, RevertForm::kToTarget},
    {Intent::Add, Intent::Add, Intent::Edit, Choice::KeepServer, false, RevertForm::kPlain},
    {Intent::Add, Intent::Add, Intent::Edit, Choice::PreserveLocalAsEdit, false, RevertForm::kPlain,
     Content::kCheckpoint, Mark::kEdit},
    {Intent::Add, Intent::Add, Intent::Edit, Choice::MergeContent, false, RevertForm::kPlain,
     Content::kOutput, Mark::kEdit},
    {Intent::Add, Intent::Add, Intent::Edit, kAnyChoice, true},
    {Intent::Add, Intent::Delete, Intent::Delete, Choice::KeepServer, false, RevertForm::kPlain},
    {Intent::Add, Intent::Delete, Intent::Delete, Choice::PreserveLocalAsAdd, false,
     RevertForm::kPlain, Content::kCheckpoint, Mark::kAdd},
    {Intent::Add, Intent::Delete, Intent::Delete, kAnyChoice, true},
    {Intent::Move, Intent::Edit, Intent::Edit, Choice::MergeContent, false, RevertForm::kNone,
     Content::kOutputToMoveDestination},
    {Intent::Move, Intent::Edit, Intent::Edit, kAnyChoice, true},
};

// Returns a row of the static table, or null for a pair of intents that has none, such as Edit
// against Edit. The caller treats null like a refused row.
const StructuralRow* FindStructuralSteps(Intent local, Intent incoming, Choice choice) {
  for (const StructuralRow& row : kStructuralSteps) {
    if (row.local == local && (row.incoming == incoming || row.incoming_too == incoming) &&
        (row.choice == kAnyChoice || row.choice == choice)) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

void MergeResolutionSessionApply::LogException(const std::string& message) const {
  DiagLogExtensions::DiagError(
      &LogManager::GetLogger("[workspace][" + services_.engine.Name() + "]"),
      DiagTextId::Workspace_Log_Exception, {message});
}

// --- The apply --------------------------------------------------------------------------------

ResultPtr MergeResolutionSessionApply::ApplyMergeResolutionSession(
    RequestApplyMergeResolutionSession& request) {
  if (request.SessionId.IsEmpty()) return Answer(ResultCode::InvalidParameters);
  MergeResolutionSessionStore& store = services_.engine.MergeSessions();
  std::vector<Action> actions;
  // The actions work on this clone, since the live session may change or go away while the lock is
  // released.
  Session copy;
  {
    // Checks, action list and clone share one locked section, so the actions describe exactly the
    // state that was validated.
    MutexLock lock(store.Lock());
    Session* session = nullptr;
    if (!store.TryGetInProgressMergeResolutionSessionLocked(request.SessionId, session)) {
      return Answer(ResultCode::Failed);
    }
    if (!session->Items || session->Items->empty()) {
      return Answer(ResultCode::FailedParameterValidation);
    }
    if (!store.Planning().ValidateActiveMergeResolutionPlan(*session)) {
      // An undo whose files moved on since planning cannot be applied any more: given up.
      if (session->SourceType == MergeResolutionSessionSourceType::ReverseCherryPick) {
        session->Status = MergeResolutionSessionStatus::Failed;
        session->ClosedUtc = DateTime::UtcNow();
        session->UpdatedUtc = *session->ClosedUtc;
        store.SaveMergeResolutionSessions();
      }
      // The session goes back with the refusal so that the requester sees its present state. An
      // advance session keeps its status here, while an undo has just been closed as failed.
      request.Session = session->CloneMe();
      return Answer(ResultCode::FailedParameterValidation);
    }
    // True means that resolved items no longer match what they were resolved against; the apply
    // stops before a file is touched.
    if (store.ValidateSessionResolvedItemsForDriftAndPersistLocked(*session)) {
      request.Session = session->CloneMe();
      return Answer(ResultCode::FailedParameterValidation);
    }
    // One null or unresolved item refuses the whole apply, because a session is applied as a unit.
    for (const auto& item : *session->Items) {
      if (!item || item->Status != ItemStatus::Resolved) {
        return Answer(ResultCode::FailedParameterValidation);
      }
    }
    session->IsApplying = true;  // keeps the prune away while the actions run
    // Built before the lock is released, from the same state as the clone below. The flag set
    // above is taken back on both ways out: when the stash cannot be made, and after the actions.
    actions = BuildMergeResolutionApplyActions(session);
    copy = session->CloneMe();
  }

  std::optional<StashChangeList> recovery;
  // The stash has to exist before the first action, as it is the way back from a partly applied
  // session. When it cannot be made, nothing has been changed yet.
  if (VorlenResult made = store.CreateMergeResolutionApplyRecovery(copy, recovery); !made.IsOk()) {
    MutexLock lock(store.Lock());
    // Looked up again by id because the lock was released in between and the earlier pointer may
    // be stale. The session stays in the store, so the apply can be asked for again.
    if (Session* session = store.FindMergeResolutionSessionByIdLocked(request.SessionId)) {
      session->IsApplying = false;
      store.SaveMergeResolutionSessions();
    }
    return Answer(std::move(made));
  }

  std::vector<ActionResult> results;
  // Stops at the first failure, so no further file is changed in a changelist about to be
  // restored. With three actions of which the second fails, results holds two entries. An action
  // that left no Result counts as failed too.
  for (const Action& action : actions) {
    results.push_back(ExecuteMergeResolutionApplyAction(copy, &action));
    if (!results.back().Result || !results.back().Result->IsOk()) break;
  }
  std::optional<VorlenResult> failure;
  for (const ActionResult& r : results) {
    if (!r.Result || !r.Result->IsOk()) {
      failure = r.Result.value_or(VorlenResult(ResultCode::Failed));
      break;
    }
  }
  if (!failure && results.size() < actions.size()) failure = VorlenResult(ResultCode::Failed);

  // Kept apart from failure because it takes its place in the answer: that the files could not be
  // put back matters more to the caller than which action failed.
  std::optional<VorlenResult> retrieval_failure;
  if (failure) {
    // Put the changelist back as it was before the first action.
    VorlenResult retrieved = store.RestoreMergeResolutionApplyRecovery(copy, recovery);
    // The stash is deleted only once its content is back in the changelist; until then it is the
    // copy to recover from.
    if (retrieved.IsOk()) {
      store.DeleteMergeResolutionApplyRecovery(recovery);
    } else {
      retrieval_failure = std::move(retrieved);  // the stash stays for the user
    }
  }

  MutexLock lock(store.Lock());
  Session* session = nullptr;
  // The session may have been closed while the actions ran without the lock, so it is looked up
  // afresh here as well.
  if (!store.TryGetInProgressMergeResolutionSessionLocked(request.SessionId, session)) {
    return Answer(ResultCode::Failed);
  }
  session->IsApplying = false;
  // The actions worked on the clone; their outcomes reach the live session by item id. Items whose
  // action did not run have no result and stay as they were.
  for (const ActionResult& r : results) {
    Item* item =
        MergeResolutionSessionStore::FindMergeResolutionSessionItemById(session, r.SessionItemId);
    if (item == nullptr) continue;
    if (r.Result && r.Result->IsOk()) {
      item->CurrentRevision = r.Revision;
      // An OK result without Applied, as the use-current step gives, leaves the flag as it is.
      if (r.Applied) item->NeedsAcceptStep = false;
      item->LastErrorCode = ResultCode::Ok;
      item->LastErrorMessage.reset();
      continue;
    }
    // The failed result is the last one in the list, because the actions stopped there, so the
    // loop can end.
    item->Status = ItemStatus::Failed;
    item->LastErrorCode = r.Result ? r.Result->Code : ResultCode::Failed;
    item->LastErrorMessage =
        r.Result ? r.Result->Msg
                 : Text::Get(UserTextId::Workspace_MergeResolution_Error_FailedApplyItem);
    break;
  }
  session->UpdatedUtc = DateTime::UtcNow();
  // The statistics are brought up to date before the clone is taken, and the clone before the
  // removal below: request.Session is what remains for the caller, and the session pointer must
  // not be used once the session is removed.
  MergeResolutionSessionStore::RecalculateMergeResolutionSessionStats(session);
  request.Session = session->CloneMe();
  // An apply always ends the session, whether it worked or not.
  store.DeleteMergeResolutionSessionArtifacts(session);
  store.RemoveMergeResolutionSessionLocked(request.SessionId);
  store.SaveMergeResolutionSessions();
  // Released before the stash is deleted, in keeping with the other recovery calls, which also run
  // without the lock.
  lock.Unlock();
  if (failure) return Answer(retrieval_failure ? std::move(*retrieval_failure) : *failure);
  // Reached when every action worked and the session is gone from the store; the way back is no
  // longer needed.
  store.DeleteMergeResolutionApplyRecovery(recovery);
  return Answer(ResultCode::Ok);
}

// Makes one action per item, in item order, with null items left out. Values are copied, so an
// action does not depend on the live session. The required action is looked up through the session
// by item id; the other fields come from the item.
std::vector<Action> MergeResolutionSessionApply::BuildMergeResolutionApplyActions(
    const Session* session) {
  std::vector<Action> actions;
  if (session == nullptr || !session->Items) return actions;
  for (const auto& item : *session->Items) {
    if (!item) continue;
    Action action;
    action.SessionItemId = item->ItemId;
    action.WUID = item->WUID;
    action.WorkspaceRelativePath = item->WorkspaceRelativePath;
    action.TargetRevision = item->TargetRevision;
    action.StrategyUsed = item->StrategyUsed;
    action.RequiredAction =
        MergeResolutionItemFiles::GetMergeResolutionRequiredAction(*session, item->ItemId);
    action.StructuralResolution = item->StructuralResolution;
    action.NeedsAcceptStep = item->NeedsAcceptStep;
    action.MergeOutputFile = item->MergeOutputFile;
    actions.push_back(std::move(action));
  }
  return actions;
}

// Decides whether an advance action goes through the structural table. MergeContent leads there
// whatever the required action is; otherwise only a manual structural resolution does. An undo
// does not ask this.
bool MergeResolutionSessionApply::CanApply(const Action& action) {
  return action.RequiredAction == MergeResolutionRequiredAction::ManualStructuralResolution ||
         action.StructuralResolution == Choice::MergeContent;
}

ActionResult MergeResolutionSessionApply::ExecuteMergeResolutionApplyAction(const Session& session,
                                                                            const Action* action) {
  // Routes one action: undo sessions go to the undo steps, structural decisions to the table, the
  // rest to one of the simple steps below. The item id is set early so that a failed outcome can
  // still be matched to its item.
  ActionResult out;
  if (action == nullptr) {
    out.Result = VorlenResult(ResultCode::InvalidParameters);
    return out;
  }
  out.SessionItemId = action->SessionItemId;
  const bool reverse = session.SourceType == MergeResolutionSessionSourceType::ReverseCherryPick;
  if (reverse || CanApply(*action)) {
    try {
      return reverse ? ApplyReverseCherryPickResolution(session, *action)
                     : ApplyAdvanceToLatestStructuralResolution(session, *action);
    } catch (const std::exception& e) {
      // An exception becomes a failed result instead of leaving the apply, so that the recovery
      // stash still gets restored.
      LogException(e.what());
      out.Result = VorlenResult(ResultCode::Failed);
      return out;
    }
  }

  // A stand-in item for the steps that work on one.
  const auto stand_in = [&](bool with_output) {
    // Built from the action because the session is const here. What the steps write into this
    // item, such as its status, is dropped with it; the result and the revision read at the end
    // are what goes back.
    Item item;
    item.ItemId = action->SessionItemId;
    item.WUID = action->WUID;
    item.WorkspaceRelativePath = action->WorkspaceRelativePath;
    item.TargetRevision = action->TargetRevision;
    if (with_output) item.MergeOutputFile = action->MergeOutputFile;
    item.NeedsAcceptStep = with_output;
    item.Status = ItemStatus::Resolved;
    return item;
  };
  // The order matters: an automatic no-op wins over a pending accept step, and that over the
  // use-current strategy. When none of the three fits, Result stays empty and the apply counts the
  // action as failed.
  if (action->RequiredAction == MergeResolutionRequiredAction::AutomaticNoOp) {
    out.Result = ApplyMergeResolutionAutomaticNoOp(action);
    out.Applied = true;
  } else if (action->NeedsAcceptStep) {
    Item item = stand_in(true);
    out.Result = AdvanceMergeResolutionItem_AcceptMergeResult(&item);
    out.Applied = out.Result->IsOk();
  } else if (action->StrategyUsed == MergeResolutionStrategy::UseCurrent) {
    Item item = stand_in(false);
    out.Result = ApplyMergeResolutionItem_UseCurrent(&item);
  }
  // Read from the index after the step, so it is the revision the file really ended up at.
  out.Revision = services_.engine.Index().GetCurrentFileRevisionNumberByWUID(action->WUID);
  return out;
}

// --- The steps of an advance to the latest revision -------------------------------------------

VorlenResult MergeResolutionSessionApply::ApplyMergeResolutionAutomaticNoOp(const Action* action) {
  if (action == nullptr || action->RequiredAction != MergeResolutionRequiredAction::AutomaticNoOp ||
      action->WUID == 0 || action->TargetRevision == 0) {
    return VorlenResult(ResultCode::InvalidParameters);
  }
  // Both sides came to the same outcome, so the local operation is dropped and the file taken to
  // the target revision without keeping its local content.
  return RevertFile(action->WUID, action->TargetRevision, /*keep_file=*/false);
}

VorlenResult MergeResolutionSessionApply::AdvanceMergeResolutionItem_AcceptMergeResult(Item* item) {
  if (item == nullptr || !IsFile(item->MergeOutputFile)) {
    return VorlenResult(ResultCode::InvalidParameters);
  }
  const WorkspaceFile* file = services_.engine.Index().GetWorkspaceFileByWUID(item->WUID);
  if (file == nullptr) return VorlenResult(ResultCode::Failed);
  // Target 0 stands for the head, whose number is the count of the file's operations: with 7
  // operations, 0 becomes 7.
  const uint32_t target = item->TargetRevision != 0 ? item->TargetRevision : file->OperationCount();
  RequestAcceptMergeResult accept;
  accept.WorkspaceFileName = file->Name();
  accept.MergedFilePath = item->MergeOutputFile;
  accept.Revision = target;
  (void)services_.engine.AcceptMergeResult(accept);
  return SettledAtRevision(*item, target,
                           UserTextId::Workspace_MergeResolution_Error_FailedAcceptMergedResult);
}

VorlenResult MergeResolutionSessionApply::ApplyMergeResolutionItem_UseCurrent(Item* item) {
  if (item == nullptr || Blank(item->WorkspaceRelativePath)) {
    return VorlenResult(ResultCode::InvalidParameters);
  }
  const WorkspaceFile* file = services_.engine.Index().GetWorkspaceFileByWUID(item->WUID);
  if (file == nullptr) return VorlenResult(ResultCode::Failed);
  const uint32_t head = file->OperationCount();
  // Zero and values past the head both become the head. With a head of 5, a target of 0 or 9 gives
  // 5, and a target of 3 stays 3.
  const uint32_t target =
      item->TargetRevision == 0 || item->TargetRevision > head ? head : item->TargetRevision;
  RequestForceRevisionOnFile force;
  force.WorkspaceFileName = file->Name();
  force.Revision = static_cast<int32_t>(target);
  (void)services_.engine.ForceRevisionOnFile(force);
  return SettledAtRevision(*item, target,
                           UserTextId::Workspace_MergeResolution_Error_FailedUseCurrent);
}

VorlenResult MergeResolutionSessionApply::SettledAtRevision(Item& item, uint32_t target,
                                                            UserTextId failure) {
  // The operations run in place answer nothing: the file's revision tells whether they worked.
  if (services_.engine.Index().GetCurrentFileRevisionNumberByWUID(item.WUID) == target) {
    item.CurrentRevision = target;
    item.Status = ItemStatus::Resolved;
    item.NeedsAcceptStep = false;
    item.LastErrorCode = ResultCode::Ok;
    item.LastErrorMessage.reset();
    return VorlenResult(ResultCode::Ok);
  }
  item.Status = ItemStatus::Failed;
  item.LastErrorCode = ResultCode::Failed;
  item.LastErrorMessage = Text::Get(failure);
  return VorlenResult(ResultCode::Failed, *item.LastErrorMessage);
}

ActionResult MergeResolutionSessionApply::ApplyAdvanceToLatestStructuralResolution(
    const Session& session, const Action& action) {
  // Finds the table row for the plan's intents and the user's choice, checks what its steps need,
  // then runs them in order, each step only while the result is still Ok. A failure halfway is
  // left as it is; the apply restores the changelist from the stash.
  ActionResult out;
  out.SessionItemId = action.SessionItemId;
  const MergeResolutionPlanItem* plan =
      MergeResolutionItemOperations::FindPlanItem(session, action.SessionItemId);
  // Id 0 means the session has no changelist; nothing is looked up then and the action is refused
  // below.
  const std::optional<WorkspaceCL> cl =
      session.WorkspaceCLId == 0 ? std::nullopt
                                 : services_.engine.GetWorkspaceCL(session.WorkspaceCLId);
  const StructuralRow* steps = plan ? FindStructuralSteps(plan->LocalIntent, plan->IncomingIntent,
                                                          action.StructuralResolution)
                                    : nullptr;
  if (plan == nullptr || !cl || action.StructuralResolution == Choice::None || steps == nullptr ||
      steps->refused) {
    out.Result = Refused();
    return out;
  }
  // What a step needs is checked before anything changes.
  const Item* item = FindItem(session, action.SessionItemId);
  const bool needs_checkpoint = steps->content == Content::kCheckpoint;
  const bool needs_output =
      steps->content == Content::kOutput || steps->content == Content::kOutputToMoveDestination;
  // The checkpoint is read from the session's item and the merge output from the action. Both have
  // to be files on disk now, because the revert that follows may discard the local content they
  // are meant to replace.
  if ((needs_checkpoint && (item == nullptr || !IsFile(item->CheckpointRef))) ||
      (needs_output && (item == nullptr || !IsFile(action.MergeOutputFile))) ||
      services_.engine.Index().GetWorkspaceFileByWUID(action.WUID) == nullptr) {
    out.Result = Refused();
    return out;
  }
  VorlenResult result(ResultCode::Ok);
  // Leaves before the revert: the destination is found through the file's local move operations,
  // which have to be still there.
  if (steps->content == Content::kOutputToMoveDestination) return CopyToMoveDestination(action);
  if (steps->revert != RevertForm::kNone) {
    // A plain revert names no revision. The other two forms force the target revision, and
    // kToTargetKeepFile also keeps the local content, which the row then marks for add.
    const bool to_target = steps->revert != RevertForm::kPlain;
    VorlenResult reverted =
        RevertFile(action.WUID, to_target ? std::optional(action.TargetRevision) : std::nullopt,
                   steps->revert == RevertForm::kToTargetKeepFile);
    if (!reverted.IsOk()) {
      out.Result = std::move(reverted);
      return out;
    }
  }
  // The revert may have changed the model: the file is looked up again.
  WorkspaceFile* file = services_.engine.Index().GetWorkspaceFileByWUID(action.WUID);
  // A file that is gone after the revert turns the result to Failed, and the steps below check the
  // result before they use the pointer.
  result = VorlenResult(file ? ResultCode::Ok : ResultCode::Failed);
  if (result.IsOk() && needs_checkpoint) {
    // Comes after the revert, which would otherwise overwrite the restored content; the reconcile
    // then lets the engine take in what is on disk.
    if (services_.engine.MergeSessions().ItemFiles().RestoreMergeResolutionItemCheckpoint(*item)) {
      services_.engine.ReconcileQuietly(*file);
    } else {
      result = VorlenResult(ResultCode::Failed);
    }
  }
  if (result.IsOk() && steps->content == Content::kOutput) {
    result = CopyOverFile(*file, *action.MergeOutputFile);
  }
  if (result.IsOk() && steps->keep_server)
    result = KeepServerRevision(*file, action.TargetRevision);
  if (result.IsOk()) {
    // The mark is last, as a revert run after it would take the recorded operation away again.
    switch (steps->mark) {
      case Mark::kAdd:
        result = MarkFile<RequestMarkForAdd>(action.WUID, *cl);
        break;
      case Mark::kEdit:
        result = MarkFile<RequestMarkForEdit>(action.WUID, *cl);
        break;
      case Mark::kDelete:
        result = MarkFile<RequestMarkForDelete>(action.WUID, *cl);
        break;
      case Mark::kNone:
        break;
    }
  }
  return Concluded(std::move(out), std::move(result),
                   services_.engine.Index().GetCurrentFileRevisionNumberByWUID(action.WUID));
}

ActionResult MergeResolutionSessionApply::CopyToMoveDestination(const Action& action) {
  ActionResult out;
  out.SessionItemId = action.SessionItemId;
  // Handles a local move against an incoming edit. The action's file is the deleted half; the
  // merged content belongs to the added half, which is found through the delete operation's move
  // information. Without a link or such an operation the action is refused and nothing changes.
  WorkspaceFile* file = services_.engine.Index().GetWorkspaceFileByWUID(action.WUID);
  RepositoryLink* link =
      file && file->Directory() ? file->Directory()->GetRepositoryLink() : nullptr;
  WorkspaceFile* destination = nullptr;
  if (link != nullptr) {
    for (const Workspace::FileOpPtr& op : services_.engine.GetAllLocalFileOpsForWUID(action.WUID)) {
      // Only a delete that names a destination is the source half of a move; a plain delete has no
      // MD or a UID of 0.
      if (op->Op == "delete" && op->MD && op->MD->UID != 0) {
        destination = link->GetWorkspaceFileByRUID(op->MD->UID);
        break;
      }
    }
  }
  if (destination == nullptr) {
    out.Result = Refused();
    return out;
  }
  out.Result = CopyOverFile(*destination, *action.MergeOutputFile);
  // The source's revision is advanced only after the copy worked, so it does not claim a revision
  // whose changes are not in the destination.
  if (!out.Result->IsOk()) return out;
  (void)services_.engine.Index().SetCurrentFileRevisionNumberByWorkspaceFile(*file,
                                                                             action.TargetRevision);
  // The source now stands at the target revision, so the incoming edit is no longer announced as
  // new.
  file->SetNewRevisionAvailable(false);
  destination->SetDirty();
  out.Revision = action.TargetRevision;
  out.Applied = true;
  return out;
}

// --- The steps of an undo ---------------------------------------------------------------------

ActionResult MergeResolutionSessionApply::ApplyReverseCherryPickResolution(const Session& session,
                                                                           const Action& action) {
  // Undoes what one submitted revision did to a file. The first matching branch below decides, by
  // the undone intent, the incoming intent and whether the file has moved on. Branches that refuse
  // a choice or lack an input return before they change the file.
  ActionResult out;
  out.SessionItemId = action.SessionItemId;
  const MergeResolutionPlanItem* plan =
      MergeResolutionItemOperations::FindPlanItem(session, action.SessionItemId);
  const Item* item = FindItem(session, action.SessionItemId);
  const std::optional<WorkspaceCL> cl =
      session.WorkspaceCLId == 0 ? std::nullopt
                                 : services_.engine.GetWorkspaceCL(session.WorkspaceCLId);
  WorkspaceFile* file = services_.engine.Index().GetWorkspaceFileByWUID(action.WUID);
  if (plan == nullptr || !plan->ReverseCherryPick || !plan->Base || item == nullptr || !cl ||
      file == nullptr) {
    out.Result = Refused();
    return out;
  }
  const Intent undone = plan->ReverseCherryPick->SourceOperationIntent;
  const Intent incoming = plan->IncomingIntent;
  // Base is the revision being undone. With Base at 4 and 6 operations in the history, two
  // revisions followed and later is true; with Base at 6 it is the head and later is false.
  const bool later = plan->Base->Revision != file->OperationCount();  // moved on since
  // The first argument is compared with the undone intent, the second with the incoming one, not
  // with the plan's local intent.
  const auto is = [&](Intent l, Intent d) { return undone == l && incoming == d; };
  // Asked for only by the move, rename and edit branches; the others take their content from
  // history or need none.
  const bool has_output = action.NeedsAcceptStep && IsFile(action.MergeOutputFile);
  const auto restore_then_add = [&](std::optional<UserTextId> fallback) {
    std::string error;
    // The content has to be back on disk before the file is marked for add. On failure the
    // download's own message is preferred, then the fallback text, then a bare code.
    if (!RestorePriorRevision(*file, plan->ReverseCherryPick->SourcePreviousRevision, error)) {
      if (error.empty() && fallback) error = Text::Get(*fallback);
      return error.empty() ? VorlenResult(ResultCode::Failed)
                           : VorlenResult(ResultCode::Failed, error);
    }
    return MarkFile<RequestMarkForAdd>(action.WUID, *cl);
  };
  // Copies the accepted output over the file now at `path` and reconciles it.
  const auto copy_output_to = [&](const std::string& path) {
    // The id is generated from the path, so a moved file has to be looked up under its new path;
    // the action's WUID belongs to the old one.
    WorkspaceFile* target =
        services_.engine.Index().GetWorkspaceFileByWUID(Utils::GenerateUID(path));
    if (target == nullptr) {
      return VorlenResult(
          ResultCode::Failed,
          Text::Get(UserTextId::Workspace_MergeResolution_Error_InverseMoveNoDestination));
    }
    return CopyOverFile(*target, *action.MergeOutputFile);
  };

  VorlenResult result(ResultCode::Ok);
  // Turns down an undone add or delete on a file that moved on in a way no branch below handles.
  // An undone Delete followed by a Move is refused here, while an undone Add followed by an Edit
  // goes on.
  if ((undone == Intent::Add || undone == Intent::Delete) && later &&
      !(is(Intent::Add, Intent::Add) || is(Intent::Add, Intent::Edit) ||
        is(Intent::Add, Intent::Delete) || is(Intent::Delete, Intent::Delete) ||
        is(Intent::Delete, Intent::Edit))) {
    result = Refused();
  } else if (later && (is(Intent::Add, Intent::Add) || is(Intent::Add, Intent::Delete) ||
                       is(Intent::Delete, Intent::Delete) || is(Intent::Delete, Intent::Edit))) {
    // What the undo would do has happened since.
  } else if (later && is(Intent::Add, Intent::Edit)) {
    // The added file was edited later, so the user has to decide: KeepDeletion marks it for
    // delete, KeepServer leaves it untouched and still succeeds, and another choice is refused
    // with a text that asks for one of the two.
    if (item->StructuralResolution == Choice::KeepDeletion) {
      result = MarkFile<RequestMarkForDelete>(action.WUID, *cl);
    } else if (item->StructuralResolution != Choice::KeepServer) {
      out.Result = Refused(UserTextId::Workspace_MergeResolution_Error_ChooseDeleteOrKeepCurrent);
      return out;
    }
  } else if (undone == Intent::Edit && plan->LocalIntent == Intent::Edit &&
             incoming == Intent::Delete) {
    // The edited file has been deleted since. PreserveLocalAsAdd brings back the revision before
    // the undone edit as a new add; KeepDeletion changes nothing and succeeds.
    if (item->StructuralResolution == Choice::PreserveLocalAsAdd) {
      result =
          restore_then_add(UserTextId::Workspace_MergeResolution_Error_UnableRestorePriorRevision);
      if (!result.IsOk()) {
        out.Result = std::move(result);
        return out;
      }
    } else if (item->StructuralResolution != Choice::KeepDeletion) {
      out.Result =
          Refused(UserTextId::Workspace_MergeResolution_Error_ChooseKeepDeletionOrRestoreContent);
      return out;
    }
  } else if (undone == Intent::Add) {
    // Reached only when the add is still the head, since the branches above take the later cases;
    // undoing it is a delete.
    result = MarkFile<RequestMarkForDelete>(action.WUID, *cl);
  } else if (undone == Intent::Delete) {
    // Likewise only when the delete is the head. The revision before it is restored and added
    // again.
    result = restore_then_add(std::nullopt);
  } else if (undone == Intent::Move || undone == Intent::Rename || undone == Intent::Edit) {
    // These three end in merged content, so without an accepted output nothing is moved, renamed
    // or opened.
    if (!has_output) {
      out.Result = Refused();
      return out;
    }
    const ChangeList* source =
        services_.engine.Links().GetChangeListById(plan->ReverseCherryPick->SourceChangeListId);
    const ChangeList::Operation* op = nullptr;
    // An edit needs no history operation, so op stays null for it. A move or rename looks for the
    // operation on the same file and revision with the undone intent; a move must also carry MS,
    // which the path back is built from.
    if (source != nullptr && source->O && undone != Intent::Edit) {
      for (const ChangeList::Operation& candidate : *source->O) {
        if (candidate.RUID == plan->Base->FileRUID && candidate.R == plan->Base->Revision &&
            GetMergeResolutionOperationIntent(&candidate) == undone &&
            (undone == Intent::Rename || candidate.MS)) {
          op = &candidate;
          break;
        }
      }
    }
    if (undone == Intent::Move) {
      const std::optional<std::string> way_back = GetReverseMoveSourceWorkspacePath(
          op, file->Directory() ? file->Directory()->GetRepositoryLink() : nullptr);
      // Also covers an operation that was not found, for which there is no path either.
      if (Blank(way_back)) {
        out.Result = Refused(UserTextId::Workspace_MergeResolution_Error_MoveSourcePathUnavailable);
        return out;
      }
      // The move back runs first, so that the output is written over the file at its old path
      // instead of the one being left.
      RequestMove move;
      move.Files = {action.WUID};
      move.Source = file->Name();
      move.Destination = *way_back;
      move.WorkspaceCL = *cl;
      ResultPtr moved = services_.run_in_place(move);
      result = moved ? *moved : VorlenResult(ResultCode::Failed);
      if (result.IsOk()) result = copy_output_to(*way_back);
    } else if (undone == Intent::Rename) {
      // Only a rename that changed the letter case alone is undone here.
      const std::string current_name = fs::path(file->Name()).filename().string();
      const std::string source_name =
          op && op->F ? fs::path(*op->F).filename().string() : std::string();
      // Compares file names without their folders. Going from README.txt back to Readme.txt is
      // accepted; equal names, or a.txt against b.txt, are refused.
      if (op == nullptr || !op->MD || current_name.empty() || source_name.empty() ||
          current_name == source_name || !EqualIgnoringCase(current_name, source_name)) {
        out.Result = Refused(UserTextId::Workspace_MergeResolution_Error_RenameSourceIncompatible);
        return out;
      }
      RequestRename rename;
      rename.WUID = action.WUID;
      rename.SourceName = current_name;
      rename.DestinationName = source_name;
      rename.WorkspaceCL = *cl;
      ResultPtr renamed = services_.run_in_place(rename);
      result = renamed ? *renamed : VorlenResult(ResultCode::Failed);
      if (result.IsOk()) result = CopyOverFile(*file, *action.MergeOutputFile);
    } else {
      // The file is opened for edit before its content is replaced, and is not touched when the
      // mark fails.
      result = MarkFile<RequestMarkForEdit>(action.WUID, *cl);
      if (result.IsOk()) result = CopyOverFile(*file, *action.MergeOutputFile);
    }
  } else {
    // What is left are undone intents with nothing to reverse, such as NoOp or Unknown.
    result = Refused();
  }
  return Concluded(std::move(out), std::move(result),
                   services_.engine.Index().GetCurrentFileRevisionNumberByWUID(action.WUID));
}

bool MergeResolutionSessionApply::RestorePriorRevision(WorkspaceFile& file,
                                                       uint32_t previous_revision,
                                                       std::string& error) {
  // Yields null for revision 0, as for a file first created by the undone change. That and a
  // missing changelist or link return false with error left empty, so the caller supplies the
  // text.
  const ChangeList::Operation* op = HistoryOperationAt(file, previous_revision);
  RepositoryLink* link = file.Directory() ? file.Directory()->GetRepositoryLink() : nullptr;
  if (op == nullptr || op->OwnerChangeList == nullptr || link == nullptr) return false;
  TemporaryFolder folder;  // gone when this returns, whatever happened
  std::string downloaded;
  // Downloads into the temporary folder first and copies second; a failed download therefore
  // leaves the workspace file as it was.
  if (!services_.engine.Undo().TryDownloadRevisionToPath(link, &file, op->OwnerChangeList->Id,
                                                         folder, downloaded, error) ||
      !services_.engine.Undo().CopyDownloadedRevisionToWorkspace(&file, downloaded, error)) {
    return false;
  }
  services_.engine.ReconcileQuietly(file);
  return true;
}

// --- Engine operations run in place -----------------------------------------------------------

VorlenResult MergeResolutionSessionApply::RevertFile(uint64_t wuid,
                                                     std::optional<uint32_t> revision,
                                                     bool keep_file) {
  // Without a revision this is a plain revert. With one, the file is also forced to that revision,
  // and keep_file then spares its local content; keep_file alone has no effect.
  RequestRevert revert;
  revert.Files = {wuid};
  if (revision) {
    revert.ForceRevisionWUIDs = {wuid};
    revert.ForcedRevisions[wuid] = *revision;
    if (keep_file) revert.KeepLocalContentWUIDs = {wuid};
  }
  // Runs the request directly instead of queuing it, so the next step sees its effect. A null
  // answer is taken as a failure.
  ResultPtr reverted = services_.run_in_place(revert);
  return reverted ? *reverted : VorlenResult(ResultCode::Failed);
}

// R is one of the add, edit and delete mark requests, which share the Files and WorkspaceCL
// fields.
template <class R>
VorlenResult MergeResolutionSessionApply::MarkFile(uint64_t wuid, const WorkspaceCL& cl) {
  R mark;
  mark.Files = {wuid};
  mark.WorkspaceCL = cl;
  ResultPtr marked = services_.run_in_place(mark);
  if (!marked || !marked->IsOk()) return marked ? *marked : VorlenResult(ResultCode::Failed);
  // A mark that passed the file over recorded nothing: the resolution is not in place.
  if (services_.engine.GetAllLocalFileOpsForWUID(wuid).empty())
    return VorlenResult(ResultCode::Failed);
  return VorlenResult(ResultCode::Ok);
}

VorlenResult MergeResolutionSessionApply::CopyOverFile(WorkspaceFile& file,
                                                       const std::string& from) {
  std::string error;
  // Reuses the undo's copy for content from elsewhere too, such as a merge output. A failure is
  // both logged and returned with its message.
  if (!services_.engine.Undo().CopyDownloadedRevisionToWorkspace(&file, from, error)) {
    LogException(error);
    return VorlenResult(ResultCode::Failed, error);
  }
  // Set before the reconcile, so that the engine looks at the new content instead of relying on
  // what it knew of the file.
  file.SetDirty();
  services_.engine.ReconcileQuietly(file);
  return VorlenResult(ResultCode::Ok);
}

VorlenResult MergeResolutionSessionApply::KeepServerRevision(WorkspaceFile& file,
                                                             uint32_t revision) {
  RepositoryLink* link = services_.engine.GetRepositoryLinkForWorkspacePath(file.Name());
  if (link == nullptr) return VorlenResult(ResultCode::Failed);
  // The server knows the file by its repository name, so the workspace path is translated through
  // the link.
  const std::string name = link->WorkspaceNameToRepositoryName(file.Name());
  std::vector<RequestPullFilesRequest::File> pulls{{name, file.RUID(), revision}};
  ResultPtr pulled = services_.engine.PullFiles(*link, pulls, request_,
                                                /*to_temporary_folder=*/false, std::nullopt);
  // Only a pull that answered with an error stops here; a null answer goes on and ends as Ok.
  if (pulled && !pulled->IsOk()) return *pulled;
  // The pull brings the content; this sets the revision the workspace records for the file, and is
  // skipped when the pull failed.
  RequestForceRevisionOnFile force;
  force.WorkspaceFileName = file.Name();
  force.Revision = static_cast<int32_t>(revision);
  (void)services_.engine.ForceRevisionOnFile(force);
  return pulled ? *pulled : VorlenResult(ResultCode::Ok);
}

}  // namespace vscm
