/*
 * Runs one merge attempt on a single session item and records how it ended. The item is cloned
 * under the store lock, the attempt works on that clone with the lock released, and a second
 * lookup under the lock decides whether the clone's state is copied back and saved. Reverse
 * cherry-pick sessions go through their own attempt routine and other sessions through the
 * advance-to-latest one. Both routines either stage a whole revision as the output or hand three
 * inputs to the external merge. An output is stored in the session folder before its item is
 * marked resolved.
 */
#include "workspace/merge/merge_item_advance.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "foundation/text/text.h"
#include "workspace/engine/workspace.h"
#include "workspace/merge/external_tools.h"
#include "workspace/merge/internal/merge_step_helpers.h"
#include "workspace/merge/merge_session_store.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Intent = MergeResolutionOperationIntent;
using ItemStatus = MergeResolutionItemStatus;
using Strategy = MergeResolutionStrategy;
using Item = MergeResolutionSessionItem;
using ResultPtr = MergeResolutionItemAdvance::ResultPtr;

using merge_steps::Answer;
using merge_steps::Blank;
using merge_steps::IsFile;

// Touches only the status and the error. An output recorded by an earlier attempt stays on the
// item unless the running attempt has dropped it already.
void MarkFailed(Item& item, ResultCode code, std::optional<std::string> message) {
  item.Status = ItemStatus::Failed;
  item.LastErrorCode = code;
  item.LastErrorMessage = std::move(message);
}

// Resolved, standing for the content whose fingerprint was taken before the attempt.
void MarkResolved(Item& item, const FileFingerprint& source, bool needs_accept) {
  item.Status = ItemStatus::Resolved;
  // True when a stored output still has to be put into the workspace, false when the local content
  // stands as it is. The drift check looks at the output only when this is true.
  item.NeedsAcceptStep = needs_accept;
  // The drift check compares these two values with the file as it is later. Because they date from
  // before the merge, an edit made while the merge program was open shows up as a change.
  item.ResolvedSourceMD5 = source.MD5;
  item.ResolvedSourceFileSize = source.Size;
  item.LastErrorCode = ResultCode::Ok;
  item.LastErrorMessage.reset();
}

// Path and fingerprint are cleared together, so no fingerprint is left that belongs to a file the
// item no longer names. The file on disk is not deleted.
void ForgetOutput(Item& item) {
  item.MergeOutputFile.reset();
  item.ResolvedOutputMD5 = 0;
  item.ResolvedOutputFileSize = 0;
}

// What a merge that produced a file counts as.
Strategy StrategyOfMerge(const RequestMergeAgainst& merge) {
  // Tested before ThreeWay, so a three-way merge that went through automatically counts as Auto
  // and not as ThreeWay.
  if (merge.AutoMerged) return Strategy::Auto;
  return merge.ThreeWay ? Strategy::ThreeWay : Strategy::ManualCompare;
}

// The test is not symmetric: a local Add against an incoming Edit is a collision, a local Edit
// against an incoming Add is not.
bool IsAddCollision(const MergeResolutionPlanItem& plan) {
  return plan.LocalIntent == Intent::Add &&
         (plan.IncomingIntent == Intent::Add || plan.IncomingIntent == Intent::Edit);
}

}  // namespace

MergeResolutionStrategy MergeResolutionItemAdvance::ResolveMergeResolutionStrategy(int32_t value) {
  // A range check, so it relies on the enumerators between Auto and UseCurrent having no gaps. A
  // strategy added after UseCurrent would be read as ManualCompare until the upper bound is moved.
  if (value >= static_cast<int32_t>(Strategy::Auto) &&
      value <= static_cast<int32_t>(Strategy::UseCurrent)) {
    return static_cast<Strategy>(value);
  }
  return Strategy::ManualCompare;
}

void MergeResolutionItemAdvance::LogException(const std::string& message) const {
  DiagLogExtensions::DiagError(&LogManager::GetLogger("[workspace][" + ws_.Name() + "]"),
                               DiagTextId::Workspace_Log_Exception, {message});
}

ResultPtr MergeResolutionItemAdvance::RunExternalMerge(
    Request& carrier, const std::shared_ptr<RequestMergeAgainst>& merge) {
  // The merge is attached before the cancel flag is read. In the opposite order, a cancel arriving
  // between the two steps could be missed by both.
  carrier.SetRunningOnBehalf(merge);
  if (carrier.Cancel()) merge->RequestCancel();  // a cancel that came before the merge began
  ResultPtr merged = ws_.MergeAgainst(*merge);
  // The merge is over, so a later cancel of the carrier must not be passed on to it.
  carrier.SetRunningOnBehalf(nullptr);
  return merged;
}

// --- The request ------------------------------------------------------------------------------

ResultPtr MergeResolutionItemAdvance::AdvanceMergeResolutionItem(
    RequestAdvanceMergeResolutionItem& request) {
  if (request.SessionId.IsEmpty() || request.ItemId.IsEmpty()) {
    return Answer(ResultCode::InvalidParameters);
  }
  MergeResolutionSessionStore& store = ws_.MergeSessions();
  // Declared outside the locked block because the attempt fills it in after the lock is released
  // and the result is copied back from it.
  Item work;
  std::optional<MergeResolutionSession> session_copy;
  bool add_collision = false;
  bool move_edit = false;
  {
    // Held for this block only. The session, item and plan pointers found here are not used after
    // it; what the attempt needs leaves the block as clones and two flags.
    MutexLock lock(store.Lock());
    MergeResolutionSession* session = nullptr;
    if (!store.TryGetInProgressMergeResolutionSessionLocked(request.SessionId, session)) {
      return Answer(ResultCode::Failed);
    }
    const Item* item =
        MergeResolutionSessionStore::FindMergeResolutionSessionItemById(session, request.ItemId);
    if (item == nullptr) return Answer(ResultCode::Failed);
    if (item->Status == ItemStatus::Resolved) {
      return Answer(ResultCode::FailedParameterValidation);  // reset it first
    }
    const MergeResolutionPlanItem* plan =
        MergeResolutionItemOperations::FindPlanItem(*session, request.ItemId);
    if (plan != nullptr) {
      add_collision = IsAddCollision(*plan);
      move_edit = plan->LocalIntent == Intent::Move && plan->IncomingIntent == Intent::Edit;
    }
    // Only items planned for a content merge get an attempt, except an add collision, which is let
    // through whatever action its plan requires. An item without a plan entry is refused.
    if (plan == nullptr ||
        (plan->RequiredAction != MergeResolutionRequiredAction::ContentMerge && !add_collision)) {
      return Answer(ResultCode::FailedParameterValidation);
    }
    work = item->CloneMe();
    // The reverse attempt looks up its plan item again and so needs a session it can read without
    // the lock. Whether this copy exists also selects the attempt routine below.
    if (session->SourceType == MergeResolutionSessionSourceType::ReverseCherryPick) {
      session_copy = session->CloneMe();
    }
  }

  // The merge program may take as long as the user needs: the lock is not held meanwhile.
  const ResultPtr attempted =
      session_copy
          ? ReverseCherryPick_RunMergeAttempt(request, request.SessionId, *session_copy, work)
          : AdvanceMergeResolutionItem_RunMergeAttempt(request, request.SessionId, work,
                                                       add_collision, move_edit);

  // Session and item are looked up afresh, since the store may have changed while the attempt ran.
  MutexLock lock(store.Lock());
  MergeResolutionSession* session = nullptr;
  if (!store.TryGetInProgressMergeResolutionSessionLocked(request.SessionId, session)) {
    return Answer(ResultCode::Failed);  // cancelled or given up meanwhile
  }
  Item* stored =
      MergeResolutionSessionStore::FindMergeResolutionSessionItemById(session, request.ItemId);
  if (stored == nullptr) return Answer(ResultCode::Failed);
  // A failed attempt is copied back too, so its status and error are saved with the session. The
  // statistics are recalculated after the copy, so that they take in the new status.
  MergeResolutionSessionStore::CopyMergeResolutionSessionItemMutableState(stored, &work);
  session->UpdatedUtc = DateTime::UtcNow();
  MergeResolutionSessionStore::RecalculateMergeResolutionSessionStats(session);
  store.SaveMergeResolutionSessions();
  // The request gets clones made under the lock, so the requester can read them later without
  // touching the store's own records.
  request.Session = session->CloneMe();
  request.Item = stored->CloneMe();
  return attempted ? attempted : Answer(ResultCode::Failed);
}

// --- Advance to the latest revision -----------------------------------------------------------

ResultPtr MergeResolutionItemAdvance::AdvanceMergeResolutionItem_RunMergeAttempt(
    RequestAdvanceMergeResolutionItem& request, const Guid& session_id, Item& item,
    bool add_collision, bool move_edit) {
  MergeResolutionItemFiles& files = ws_.MergeSessions().ItemFiles();
  const WorkspaceFile* file = ws_.Index().GetWorkspaceFileByWUID(item.WUID);
  if (file == nullptr || Blank(item.WorkspaceRelativePath)) {
    MarkFailed(item, ResultCode::FailedParameterValidation,
               Text::Get(UserTextId::Workspace_MergeResolution_Error_UnableResolveWorkspaceFile));
    return Answer(ResultCode::Failed);
  }
  // For a file moved locally this can be the move's destination instead of the item's own path.
  const std::optional<std::string> content = files.GetMergeResolutionWorkspaceContentPath(item);
  FileFingerprint source;
  // Taken before any download or merge, because it has to describe the content that the output
  // will be built from.
  if (!content || !files.TryCaptureFileFingerprint(*content, source.MD5, source.Size)) {
    MarkFailed(
        item, ResultCode::Failed,
        Text::Get(UserTextId::Workspace_MergeResolution_Error_UnableFingerprintWorkspaceFile));
    return Answer(ResultCode::Failed);
  }
  const uint32_t head = file->OperationCount();
  const uint32_t current = ws_.Index().GetCurrentFileRevisionNumberByWUID(item.WUID);
  uint32_t target = item.TargetRevision;
  // A target of 0 means the newest revision, and one beyond it is cut back. With head 7, targets 0
  // and 9 both become 7, while 5 stays 5.
  if (target == 0 || target > head) target = head;
  item.CurrentRevision = current;
  item.TargetRevision = target;

  // With current revision 5, a target of 5 or 4 leaves nothing to merge. An add collision goes on
  // regardless, because its two contents have to be compared whatever the revision numbers say.
  if (!add_collision && current >= target) {
    // Nothing came in since: the content as it is stands.
    ForgetOutput(item);
    MarkResolved(item, source, /*needs_accept=*/false);
    return Answer(ResultCode::Ok);
  }

  const Strategy strategy = ResolveMergeResolutionStrategy(request.Strategy);
  // Holds the requested strategy for now; after a successful merge it is replaced by the kind of
  // merge that really took place.
  item.StrategyUsed = strategy;
  item.Status = ItemStatus::InProgress;
  // The earlier output is dropped before the new attempt starts, so a failure further down cannot
  // leave the item pointing at a stale result.
  ForgetOutput(item);

  // Stands before the tool check because taking a whole revision needs no merge program.
  if (strategy == Strategy::ForcedRevision) {
    VorlenResult staged = StageTargetRevisionAsMergeOutput(request, session_id, item, target);
    if (!staged.IsOk()) {
      MarkFailed(item, staged.Code,
                 Text::Get(UserTextId::Workspace_MergeResolution_Error_FailedStageTargetRevision,
                           {static_cast<int64_t>(target)}));
      return Answer(std::move(staged));
    }
    // Read again because the download has run since the value was first taken.
    item.CurrentRevision = ws_.Index().GetCurrentFileRevisionNumberByWUID(item.WUID);
    MarkResolved(item, source, /*needs_accept=*/true);
    return Answer(ResultCode::Ok);
  }
  if (!request.MergeTools) {
    MarkFailed(item, ResultCode::CannotFindDiffTool,
               Text::Get(UserTextId::Workspace_MergeResolution_Error_NoMergeTool));
    return Answer(ResultCode::CannotFindDiffTool);
  }

  const std::string& path = *item.WorkspaceRelativePath;
  auto merge = std::make_shared<RequestMergeAgainst>();
  // The local side is a plain file, while the other two are workspace paths with a revision to
  // fetch. With current 3 and target 7, what changed between 3 and 7 is merged into the local
  // content.
  merge->Yours = {*content, /*FromDepot=*/false, 0};
  merge->Theirs = {path, /*FromDepot=*/true, static_cast<int32_t>(target)};
  merge->Base = {path, /*FromDepot=*/true, static_cast<int32_t>(current)};
  merge->Tool = request.MergeTools;
  // An add collision is kept out because its base and its incoming side are the same branch copy.
  // An automatic merge would find no incoming change there and simply keep the local file.
  merge->TryAutoMerge = request.AutoMergeFirst && !add_collision && strategy == Strategy::Auto;

  if (add_collision) {
    // Both sides were added: there is no common ancestor, so the branch's copy stands in for
    // one and the merge is two-way.
    const std::string bases = files.CheckpointDirectory(session_id) + "/bases/";
    const std::string ext = MergeResolutionItemFiles::ExtensionOf(path);
    // The item id in the name keeps items of one session from overwriting each other's copies, and
    // the extension stays last so that the file type can still be recognised.
    const std::string workspace_copy = bases + item.ItemId.ToString() + ".workspace" + ext;
    const std::string server_copy = bases + item.ItemId.ToString() + ".server" + ext;
    const auto unable_to_base = [&] {
      MarkFailed(item, ResultCode::Failed,
                 Text::Get(UserTextId::Workspace_MergeResolution_Error_UnableCreateServerBase));
      return Answer(ResultCode::Failed);
    };
    // The merge program is given this copy of the local side instead of the workspace file itself.
    if (!ws_.MergeSessions().ItemFiles().CopyOver(*content, workspace_copy))
      return unable_to_base();
    // The reason goes to the log because the item gets only the general message about the server
    // base.
    if (ws_.GetRepositoryLinkForWorkspacePath(path) == nullptr) {
      LogException("no repository link holds '" + path + "'");
      return unable_to_base();
    }
    std::string downloaded;
    const ResultCode pulled =
        ws_.Tools().PullRevisionToTemporaryFolder(path, target, request, downloaded);
    if (pulled != ResultCode::Ok || !IsFile(downloaded)) {
      // A download can report Ok and still leave no file. The code is then turned into Failed, so
      // that a failed item does not carry an Ok code.
      const ResultCode code = pulled != ResultCode::Ok ? pulled : ResultCode::Failed;
      MarkFailed(
          item, code,
          Text::Get(UserTextId::Workspace_MergeResolution_Error_UnableMaterializeServerFile));
      return Answer(code);
    }
    if (!ws_.MergeSessions().ItemFiles().CopyOver(downloaded, server_copy)) return unable_to_base();
    // Only these two sides are replaced; Theirs remains the target revision set above.
    merge->Yours = {workspace_copy, false, 0};
    merge->Base = {server_copy, false, 0};
    merge->TwoWayOnly = true;
  }

  const ResultPtr merged = RunExternalMerge(request, merge);
  // A failed merge passes its own code and message on to the item, and a null result counts as
  // Failed.
  if (!merged || !merged->IsOk()) {
    MarkFailed(item, merged ? merged->Code : ResultCode::Failed,
               merged ? merged->Msg : std::nullopt);
    return merged ? merged : Answer(ResultCode::Failed);
  }
  // An Ok result is not enough on its own: MergeState must be 0 and the merged file must exist
  // before anything is stored.
  if (merge->MergeState != 0 || !IsFile(merge->MergedFilePath)) {
    MarkFailed(item, ResultCode::Failed,
               Text::Get(UserTextId::Workspace_MergeResolution_Error_NoAcceptedOutput));
    return Answer(ResultCode::Failed);
  }
  // Has to succeed before the item is marked resolved. It sets the output path and fingerprint,
  // which the drift check demands of an item that still needs its accept step.
  if (!files.StoreMergeResolutionItemOutput(session_id, item, *merge->MergedFilePath)) {
    MarkFailed(item, ResultCode::Failed,
               Text::Get(UserTextId::Workspace_MergeResolution_Error_FailedPreserveOutput));
    return Answer(ResultCode::Failed);
  }
  item.StrategyUsed = StrategyOfMerge(*merge);
  // For these two cases the content merge also settles the structural conflict, so that choice is
  // recorded. MergeContent keeps the item subject to the drift check, unlike choices that do not
  // depend on content.
  if (add_collision || move_edit) {
    item.StructuralResolution = MergeResolutionStructuralResolution::MergeContent;
  }
  MarkResolved(item, source, /*needs_accept=*/true);
  return Answer(ResultCode::Ok);
}

// Nothing is merged: the downloaded revision becomes the output as it is. Marking the item
// resolved or failed is left to the caller. A revision of 0 is refused here and not read as the
// newest one, so callers settle the number first.
VorlenResult MergeResolutionItemAdvance::StageTargetRevisionAsMergeOutput(Request& request,
                                                                          const Guid& session_id,
                                                                          Item& item,
                                                                          uint32_t revision) {
  if (session_id.IsEmpty() || Blank(item.WorkspaceRelativePath) || revision == 0) {
    return VorlenResult(ResultCode::InvalidParameters);
  }
  const std::string& path = *item.WorkspaceRelativePath;
  RepositoryLink* link = ws_.GetRepositoryLinkForWorkspacePath(path);
  // The mapped repository name is not used further; the call only makes sure that the path has one
  // before a download is started.
  if (link == nullptr || Blank(link->WorkspaceNameToRepositoryName(path))) {
    return VorlenResult(ResultCode::Failed);
  }
  std::string downloaded;
  const ResultCode pulled =
      ws_.Tools().PullRevisionToTemporaryFolder(path, revision, request, downloaded);
  if (pulled != ResultCode::Ok) return VorlenResult(pulled);
  if (IsFile(downloaded) && ws_.MergeSessions().ItemFiles().StoreMergeResolutionItemOutput(
                                session_id, item, downloaded)) {
    return VorlenResult(ResultCode::Ok);
  }
  return VorlenResult(ResultCode::Failed);
}

// --- Reverse cherry-pick --------------------------------------------------------------------

ResultPtr MergeResolutionItemAdvance::ReverseCherryPick_RunMergeAttempt(
    RequestAdvanceMergeResolutionItem& request, const Guid& session_id,
    const MergeResolutionSession& session, Item& item) {
  // Found in the session copy, which can be read while the store is unlocked.
  const MergeResolutionPlanItem* plan =
      MergeResolutionItemOperations::FindPlanItem(session, item.ItemId);
  // This and the next refusals return before the item is changed, so it keeps its earlier state
  // and only the result carries the code.
  if (plan == nullptr || !plan->ReverseCherryPick) {
    return Answer(ResultCode::FailedParameterValidation);
  }
  const MergeResolutionReverseCherryPickContext& undone = *plan->ReverseCherryPick;
  // Undoing by merge is offered for these three kinds of change; any other intent is refused.
  if (undone.SourceOperationIntent != Intent::Edit &&
      undone.SourceOperationIntent != Intent::Rename &&
      undone.SourceOperationIntent != Intent::Move) {
    return Answer(ResultCode::FailedParameterValidation);
  }
  const WorkspaceFile* file = ws_.Index().GetWorkspaceFileByWUID(item.WUID);
  // Without a previous revision there is no older content to go back to.
  if (undone.SourcePreviousRevision == 0 || file == nullptr) {
    return Answer(ResultCode::FailedParameterValidation);
  }
  MergeResolutionItemFiles& files = ws_.MergeSessions().ItemFiles();
  const std::optional<std::string> content = files.GetMergeResolutionWorkspaceContentPath(item);
  FileFingerprint source;
  if (!content || !files.TryCaptureFileFingerprint(*content, source.MD5, source.Size)) {
    return Answer(ResultCode::Failed);
  }

  const Strategy strategy = ResolveMergeResolutionStrategy(request.Strategy);
  item.StrategyUsed = strategy;
  item.Status = ItemStatus::InProgress;
  item.MergeOutputFile.reset();

  // The previous revision becomes the whole output, with nothing of the local content merged in.
  // As in the other attempt, this path needs no merge program.
  if (strategy == Strategy::ForcedRevision) {
    VorlenResult staged =
        StageTargetRevisionAsMergeOutput(request, session_id, item, undone.SourcePreviousRevision);
    if (!staged.IsOk()) return Answer(std::move(staged));
    MarkResolved(item, source, /*needs_accept=*/true);
    return Answer(ResultCode::Ok);
  }
  if (!request.MergeTools) {
    MarkFailed(item, ResultCode::CannotFindDiffTool,
               Text::Get(UserTextId::Workspace_MergeResolution_Error_NoMergeToolReverse));
    return Answer(ResultCode::CannotFindDiffTool);
  }

  // The content before the undone change, and the change itself, as the two other sides.
  struct Input {
    // Is 0 when the plan item has no base, which MaterializeReverseCherryPickRevision refuses as
    // an invalid parameter.
    uint32_t revision;
    // Becomes part of the copy's file name, so the two inputs of one item stay apart.
    const char* label;
    // Shown when the failure brings no message of its own.
    UserTextId fallback;
    std::optional<std::string> path;
  } inputs[] = {
      {undone.SourcePreviousRevision, "previous",
       UserTextId::Workspace_MergeResolution_Error_UnableRetrievePriorRevision, std::nullopt},
      {plan->Base ? plan->Base->Revision : 0, "source",
       UserTextId::Workspace_MergeResolution_Error_UnableRetrieveSourceRevision, std::nullopt},
  };
  // Both files must be in place before the merge program starts; the first failure ends the
  // attempt. The code and message are read from the result before it is moved into the answer.
  for (Input& input : inputs) {
    VorlenResult made = MaterializeReverseCherryPickRevision(
        request, session_id, item, file, input.revision, input.label, input.path);
    if (!made.IsOk()) {
      MarkFailed(item, made.Code, made.Msg ? made.Msg : Text::Get(input.fallback));
      return Answer(std::move(made));
    }
  }
  auto merge = std::make_shared<RequestMergeAgainst>();
  merge->Yours = {*content, false, 0};
  // The undone change is the base and the state before it is the incoming side, which turns the
  // change around. If revision 6 is undone and 5 came before it, the step from 6 back to 5 is
  // merged into the local content.
  merge->Theirs = {*inputs[0].path, false, static_cast<int32_t>(undone.SourcePreviousRevision)};
  merge->Base = {*inputs[1].path, false, 0};
  merge->Tool = request.MergeTools;
  merge->TryAutoMerge = request.AutoMergeFirst && strategy == Strategy::Auto;

  const ResultPtr merged = RunExternalMerge(request, merge);
  // The conditions run from left to right, so the output is stored only after the merge has passed
  // every other test. All failures share the exit below.
  if (merged && merged->IsOk() && merge->MergeState == 0 && IsFile(merge->MergedFilePath) &&
      files.StoreMergeResolutionItemOutput(session_id, item, *merge->MergedFilePath)) {
    item.StrategyUsed = StrategyOfMerge(*merge);
    MarkResolved(item, source, /*needs_accept=*/true);
    return Answer(ResultCode::Ok);
  }
  // A merge that ran but left no output is a failure of the attempt, not a success.
  const ResultCode code = merged && !merged->IsOk() ? merged->Code : ResultCode::Failed;
  MarkFailed(item, code,
             merged && merged->Msg
                 ? merged->Msg
                 : Text::Get(UserTextId::Workspace_MergeResolution_Error_ReverseNoAcceptedOutput));
  // The merge's own result is returned only if it failed. When it was Ok but gave no usable
  // output, passing it on would report success for a failed item.
  return merged && !merged->IsOk() ? merged : Answer(ResultCode::Failed);
}

VorlenResult MergeResolutionItemAdvance::MaterializeReverseCherryPickRevision(
    Request& request, const Guid& session_id, const Item& item, const WorkspaceFile* file,
    uint32_t revision, const std::string& label, std::optional<std::string>& path) {
  // Cleared first, so that each early return leaves the caller without a path.
  path.reset();
  const RepositoryLink* link =
      file && file->Directory() ? file->Directory()->GetRepositoryLink() : nullptr;
  if (link == nullptr || revision == 0 || Blank(label)) {
    return VorlenResult(ResultCode::InvalidParameters);
  }
  std::string downloaded;
  const ResultCode pulled =
      ws_.Tools().PullRevisionToTemporaryFolder(file->Name(), revision, request, downloaded);
  if (pulled != ResultCode::Ok) return VorlenResult(pulled);
  if (!IsFile(downloaded)) {
    return VorlenResult(
        ResultCode::Failed,
        Text::Get(UserTextId::Workspace_MergeResolution_Error_UnableMaterializeRevision,
                  {static_cast<int64_t>(revision)}));
  }
  // The copy in the session folder gets a name that tells the side and the revision: revision 5 of
  // a .txt file with label "previous" ends in ".previous.5.txt" after the item id.
  const std::string target = ws_.MergeSessions().ItemFiles().CheckpointDirectory(session_id) +
                             "/bases/" + item.ItemId.ToString() + "." + label + "." +
                             std::to_string(revision) +
                             MergeResolutionItemFiles::ExtensionOf(file->Name());
  if (!ws_.MergeSessions().ItemFiles().CopyOver(downloaded, target)) {
    return VorlenResult(
        ResultCode::Failed,
        Text::Get(UserTextId::Workspace_MergeResolution_Error_UnablePrepareReverseInput));
  }
  // Set only once the copy exists.
  path = target;
  return VorlenResult(ResultCode::Ok);
}

}  // namespace vscm
