/*
 * Settles or reopens one item of an in-progress merge-resolution session. Each operation checks
 * the ids in its request, finds the session and item in the store under its lock, changes the
 * stored item in place and ends in WriteBack, which saves and fills the request. The two
 * operations that settle an item keep the lock throughout, while the reset lets go of it for the
 * file copies and then looks everything up again. Structural choices are judged by the intents
 * that planning stored in the session's active snapshot.
 */
#include "workspace/merge/merge_item_operations.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "foundation/files/file_utils.h"
#include "foundation/text/text.h"
#include "workspace/engine/workspace.h"
#include "workspace/merge/merge_planner.h"
#include "workspace/merge/merge_session_store.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Intent = MergeResolutionOperationIntent;
using Choice = MergeResolutionStructuralResolution;
using ItemStatus = MergeResolutionItemStatus;
using ResultPtr = MergeResolutionItemOperations::ResultPtr;

ResultPtr Answer(ResultCode code) { return std::make_shared<const VorlenResult>(code); }

// The choices each pair of intents allows; MergeContent comes only from a merge attempt.
struct StructuralRow {
  Intent local;
  Intent incoming;
  // Either choice is accepted; which of the two stands first has no meaning.
  Choice first;
  Choice second;
};
// A pair without a row allows no choice at all: Rename against Delete, for example, is refused
// whatever the request asks for.
constexpr StructuralRow kStructuralChoices[] = {
    {Intent::Edit, Intent::Delete, Choice::KeepDeletion, Choice::PreserveLocalAsAdd},
    {Intent::Delete, Intent::Edit, Choice::KeepDeletion, Choice::KeepServer},
    {Intent::Add, Intent::Add, Choice::PreserveLocalAsEdit, Choice::KeepServer},
    {Intent::Add, Intent::Edit, Choice::PreserveLocalAsEdit, Choice::KeepServer},
    {Intent::Add, Intent::Delete, Choice::PreserveLocalAsAdd, Choice::KeepServer},
};

// An absent text, an empty one and one of only spaces, tabs or line ends all count as blank.
bool Blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

// Stamps the session, recounts, saves and hands deep copies to the request.
template <class R>
void WriteBack(MergeResolutionSessionStore& store, MergeResolutionSession& session,
               const MergeResolutionSessionItem& item, R& request) {
  // Needs the store's lock and must come after the last change to the item. The save takes no
  // session argument, so `session` has to be the store's own object; counting before the save
  // keeps the stored statistics in step with the item's new status.
  session.UpdatedUtc = DateTime::UtcNow();
  MergeResolutionSessionStore::RecalculateMergeResolutionSessionStats(&session);
  store.SaveMergeResolutionSessions();
  request.Session = session.CloneMe();
  request.Item = item.CloneMe();
}

}  // namespace

bool MergeResolutionItemOperations::IsStructuralChoiceAllowed(Intent local, Intent incoming,
                                                              Choice choice) {
  for (const StructuralRow& row : kStructuralChoices) {
    if (row.local == local && row.incoming == incoming &&
        (choice == row.first || choice == row.second)) {
      return true;
    }
  }
  return false;
}

// The result points into `session`, so use it only while the store's lock is held and the
// snapshots stay unchanged.
const MergeResolutionPlanItem* MergeResolutionItemOperations::FindPlanItem(
    const MergeResolutionSession& session, const Guid& item_id) {
  const MergeResolutionPlanSnapshot* active = MergeResolutionPlanning::ActiveSnapshot(session);
  if (active == nullptr || !active->Items) return nullptr;
  for (const auto& plan_item : *active->Items) {
    if (plan_item && plan_item->SessionItemId == item_id) return &*plan_item;
  }
  return nullptr;
}

ResultPtr MergeResolutionItemOperations::UseCurrentMergeResolutionItem(
    RequestUseCurrentMergeResolutionItem& request) {
  if (request.SessionId.IsEmpty() || request.ItemId.IsEmpty()) {
    return Answer(ResultCode::InvalidParameters);
  }
  MergeResolutionSessionStore& store = ws_.MergeSessions();
  MutexLock lock(store.Lock());
  MergeResolutionSession* session = nullptr;
  if (!store.TryGetInProgressMergeResolutionSessionLocked(request.SessionId, session)) {
    return Answer(ResultCode::Failed);
  }
  if (session->SourceType == MergeResolutionSessionSourceType::ReverseCherryPick) {
    return std::make_shared<const VorlenResult>(
        ResultCode::FailedParameterValidation,
        Text::Get(UserTextId::Workspace_MergeResolution_Error_UseCurrentNotValidForReverse));
  }
  MergeResolutionSessionItem* item =
      MergeResolutionSessionStore::FindMergeResolutionSessionItemById(session, request.ItemId);
  if (item == nullptr || Blank(item->WorkspaceRelativePath)) return Answer(ResultCode::Failed);
  // Leading slashes go first so that the join gets a relative name: "//src/a.txt" becomes
  // "src/a.txt".
  std::string relative = *item->WorkspaceRelativePath;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  auto path = Utils::JoinPathUnderRoot(ws_.RootPath(), relative);
  UInt128 md5 = 0;
  int64_t size = 0;
  // The fingerprint is taken before any field of the item changes, so a missing or unreadable file
  // leaves the earlier state of the item whole.
  if (!path.ok() || !store.ItemFiles().TryCaptureFileFingerprint(path->string(), md5, size)) {
    return Answer(ResultCode::Failed);
  }
  item->Status = ItemStatus::Resolved;
  item->StrategyUsed = MergeResolutionStrategy::UseCurrent;
  item->NeedsAcceptStep = false;
  item->MergeOutputFile.reset();
  // Has to precede the two assignments below, since clearing after them would discard the values
  // just captured.
  MergeResolutionItemFiles::ClearResolvedItemFingerprints(*item);
  item->ResolvedSourceMD5 = md5;
  item->ResolvedSourceFileSize = size;
  item->LastErrorCode = ResultCode::Ok;
  item->LastErrorMessage = Blank(request.Note) ? std::nullopt : request.Note;
  WriteBack(store, *session, *item, request);
  return Answer(ResultCode::Ok);
}

// Records the decision only; no file is touched here. For local Edit against incoming Delete,
// KeepDeletion and PreserveLocalAsAdd pass, while KeepServer is refused and the item stays as it
// was.
ResultPtr MergeResolutionItemOperations::ResolveStructuralMergeResolutionItem(
    RequestResolveStructuralMergeResolutionItem& request) {
  if (request.SessionId.IsEmpty() || request.ItemId.IsEmpty() ||
      request.Resolution == Choice::None) {
    return Answer(ResultCode::InvalidParameters);
  }
  MergeResolutionSessionStore& store = ws_.MergeSessions();
  MutexLock lock(store.Lock());
  MergeResolutionSession* session = nullptr;
  if (!store.TryGetInProgressMergeResolutionSessionLocked(request.SessionId, session)) {
    return Answer(ResultCode::FailedParameterValidation);
  }
  MergeResolutionSessionItem* item =
      MergeResolutionSessionStore::FindMergeResolutionSessionItemById(session, request.ItemId);
  const MergeResolutionPlanItem* plan = FindPlanItem(*session, request.ItemId);
  // The null checks must stay in front, because the later conditions read through `plan`. It is
  // null when there is no active snapshot or the snapshot has no entry for the item.
  if (item == nullptr || plan == nullptr ||
      plan->RequiredAction != MergeResolutionRequiredAction::ManualStructuralResolution ||
      !IsStructuralChoiceAllowed(plan->LocalIntent, plan->IncomingIntent, request.Resolution)) {
    return Answer(ResultCode::FailedParameterValidation);
  }
  item->StructuralResolution = request.Resolution;
  item->Status = ItemStatus::Resolved;
  item->NeedsAcceptStep = false;
  item->LastErrorCode = ResultCode::Ok;
  item->LastErrorMessage.reset();
  WriteBack(store, *session, *item, request);
  return Answer(ResultCode::Ok);
}

ResultPtr MergeResolutionItemOperations::ResetMergeResolutionItem(
    RequestResetMergeResolutionItem& request) {
  if (request.SessionId.IsEmpty() || request.ItemId.IsEmpty()) {
    return Answer(ResultCode::InvalidParameters);
  }
  MergeResolutionSessionStore& store = ws_.MergeSessions();
  // A deep copy, because the pointer to the stored item must not be used once the lock is
  // released.
  MergeResolutionSessionItem noted;
  {
    MutexLock lock(store.Lock());
    MergeResolutionSession* session = nullptr;
    if (!store.TryGetInProgressMergeResolutionSessionLocked(request.SessionId, session)) {
      return Answer(ResultCode::Failed);
    }
    const MergeResolutionSessionItem* item =
        MergeResolutionSessionStore::FindMergeResolutionSessionItemById(session, request.ItemId);
    if (item == nullptr) return Answer(ResultCode::Failed);
    noted = item->CloneMe();
  }
  // The file copies run without the lock.
  if (!store.ItemFiles().RestoreMergeResolutionItemCheckpoint(noted)) {
    // Nothing in the session has changed yet, so a failed restore keeps the item's resolution.
    return Answer(ResultCode::Failed);
  }
  if (!Blank(noted.MergeOutputFile)) {
    // With an error code the removal does not throw, for instance when the output cannot be
    // deleted.
    std::error_code ec;
    fs::remove(*noted.MergeOutputFile, ec);  // a stale output is only space; the item forgets it
  }

  // Other work may have ended the session or dropped the item during the copies, so both are
  // looked up afresh instead of reusing earlier pointers.
  MutexLock lock(store.Lock());
  MergeResolutionSession* session = nullptr;
  if (!store.TryGetInProgressMergeResolutionSessionLocked(request.SessionId, session)) {
    return Answer(ResultCode::Failed);
  }
  MergeResolutionSessionItem* item =
      MergeResolutionSessionStore::FindMergeResolutionSessionItemById(session, request.ItemId);
  if (item == nullptr) return Answer(ResultCode::Failed);
  item->LastErrorCode = ResultCode::Ok;
  item->LastErrorMessage.reset();
  item->MergeOutputFile.reset();
  item->NeedsAcceptStep = false;
  item->Status = ItemStatus::Pending;
  // Together with Pending this is the state BuildPlannedMergeResolutionItem gives a new item;
  // ItemId, TargetRevision and CheckpointRef are kept.
  item->StrategyUsed = MergeResolutionStrategy::ManualCompare;
  item->CurrentRevision = ws_.Index().GetCurrentFileRevisionNumberByWUID(item->WUID);
  MergeResolutionItemFiles::ClearResolvedItemFingerprints(*item);
  // The restore rewrote the file on disk, so it is marked dirty before it is reconciled. A WUID
  // the index no longer knows skips this, and the item is reset all the same.
  if (WorkspaceFile* file = ws_.Index().GetWorkspaceFileByWUID(item->WUID)) {
    file->SetDirty();
    ws_.ReconcileQuietly(*file);
  }
  WriteBack(store, *session, *item, request);
  return Answer(ResultCode::Ok);
}

}  // namespace vscm
