/*
 * Keeps a workspace's merge-resolution sessions in the list sessions_, mirrors that list in a JSON
 * file, and answers the requests that create, list, refresh and cancel sessions. Operations take
 * mu_ and then call helpers that take it again, so the lock has to be re-entrant. Creating,
 * listing, getting and refreshing prune first, so failed and stale sessions are gone before the
 * list is searched; planning_ and item_files_ then do the planning and the drift checks. Requests
 * receive clones, so callers hold no pointer into the list. The recovery functions at the end only
 * wrap stash calls and leave the list alone.
 */
#include "workspace/merge/merge_session_store.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "contracts/refresh_cache.h"  // LastWriteTimeTicks
#include "foundation/files/file_persistence.h"
#include "foundation/text/text.h"
#include "workspace/engine/workspace.h"
#include "workspace/merge/engine_recovery_stashes.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Session = MergeResolutionSession;
using Item = MergeResolutionSessionItem;
using ResultPtr = std::shared_ptr<const VorlenResult>;

ResultPtr Answer(ResultCode code) { return std::make_shared<const VorlenResult>(code); }
ResultPtr Answer(VorlenResult result) {
  return std::make_shared<const VorlenResult>(std::move(result));
}

// Missing, empty and whitespace-only text all count as blank. The null test has to come first
// because the search dereferences the text.
bool IsBlankText(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

template <class T>
std::string JoinDecimal(const std::vector<T>& values) {
  // The comma goes in only once something has been written: {3, 7} gives "3,7", a single value
  // stands alone and an empty list gives empty text.
  std::string out;
  for (const T& v : values) {
    if (!out.empty()) out += ",";
    out += std::to_string(v);
  }
  return out;
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here; planning_
// is given item_files_, so item_files_ belongs ahead of it in the class.
MergeResolutionSessionStore::MergeResolutionSessionStore(Workspace& workspace)
    : ws_(workspace),
      item_files_(workspace),
      planning_(workspace, item_files_),
      recovery_stashes_(std::make_unique<EngineRecoveryStashes>(workspace)) {}

void MergeResolutionSessionStore::LogException(const std::string& message) const {
  DiagLogExtensions::DiagError(&LogManager::GetLogger("[workspace][" + ws_.Name() + "]"),
                               DiagTextId::Workspace_Log_Exception, {message});
}

// --- Files ------------------------------------------------------------------------------------

std::string MergeResolutionSessionStore::SessionsFile() const {
  return ws_.Paths().MetadataFolder + "/merge-sessions/sessions.json";
}

std::string MergeResolutionSessionStore::GetMergeResolutionSessionCheckpointDirectory(
    const Guid& session_id) const {
  return item_files_.CheckpointDirectory(session_id);
}

// Gives 0 both for a missing file and for a time that can't be read. The error_code form of exists
// keeps a file system error from throwing here.
int64_t MergeResolutionSessionStore::GetMergeResolutionSessionsFileLWT() const {
  std::error_code ec;
  if (!fs::exists(SessionsFile(), ec)) return 0;
  return LastWriteTimeTicks(SessionsFile()).value_or(0);
}

// Works from the session id alone, so it also serves a session that never joined the list, as
// after failed planning in a create. A folder that isn't there is no error, and a failed delete is
// only logged, so callers still drop the session.
void MergeResolutionSessionStore::DeleteMergeResolutionSessionArtifacts(const Session* session) {
  if (session == nullptr) return;
  const std::string folder = GetMergeResolutionSessionCheckpointDirectory(session->SessionId);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  fs::remove_all(folder, ec);
  if (ec) LogException(ec.message());
}

// --- Lookups ----------------------------------------------------------------------------------

Session* MergeResolutionSessionStore::FindMergeResolutionSessionByIdLocked(const Guid& id) {
  // The pointer returned goes into sessions_ and no lock is taken here. The caller must hold mu_
  // and finish with the pointer before a session is added or erased, since either can move the
  // elements.
  for (Session& s : sessions_) {
    if (s.SessionId == id) return &s;
  }
  return nullptr;
}

// An empty id matches nothing, even an item whose own id is empty, and null entries are skipped.
// The result points into the session's items and lasts only as long as they stay put.
Item* MergeResolutionSessionStore::FindMergeResolutionSessionItemById(Session* session,
                                                                      const Guid& item_id) {
  if (session == nullptr || !session->Items || item_id.IsEmpty()) return nullptr;
  for (auto& item : *session->Items) {
    if (item && item->ItemId == item_id) return &*item;
  }
  return nullptr;
}

// `session` is filled in even when the answer is false: a session in another state still comes
// back through it, and it is null only for an unknown id. Callers must go by the return value, not
// by the pointer.
bool MergeResolutionSessionStore::TryGetInProgressMergeResolutionSessionLocked(
    const Guid& session_id, Session*& session) {
  session = FindMergeResolutionSessionByIdLocked(session_id);
  return session != nullptr && session->Status == MergeResolutionSessionStatus::InProgress;
}

const Session*
MergeResolutionSessionStore::FindInProgressMergeResolutionSessionForWorkspaceCLLocked(
    uint64_t cl_id) const {
  // Id 0 stands for no changelist; without this test it would match a session that has none.
  if (cl_id == 0) return nullptr;
  for (const Session& s : sessions_) {
    if (s.Status == MergeResolutionSessionStatus::InProgress && s.WorkspaceCLId == cl_id) return &s;
  }
  return nullptr;
}

Session* MergeResolutionSessionStore::FindInProgressMergeResolutionSessionForWorkspaceCLLocked(
    uint64_t cl_id) {
  // The cast is sound because this overload runs on a non-const store, so the session found is not
  // a const object.
  return const_cast<Session*>(
      static_cast<const MergeResolutionSessionStore*>(this)
          ->FindInProgressMergeResolutionSessionForWorkspaceCLLocked(cl_id));
}

// Assigns the whole item, so a field added to it later is carried along too. The target's id is
// saved beforehand and put back, as the assignment overwrites it.
void MergeResolutionSessionStore::CopyMergeResolutionSessionItemMutableState(Item* target,
                                                                             const Item* source) {
  if (target == nullptr || source == nullptr) return;
  const Guid id = target->ItemId;
  *target = *source;
  target->ItemId = id;
}

// Counts afresh each time. Null entries and items in progress add to Total only, so the other
// counters can sum to less: a null entry, a pending item and one resolved by Auto give Total 3,
// Pending 1, AutoMerged 1.
void MergeResolutionSessionStore::RecalculateMergeResolutionSessionStats(Session* session) {
  if (session == nullptr) return;
  MergeResolutionSessionStats stats;
  if (session->Items) {
    for (const auto& item : *session->Items) {
      ++stats.Total;
      if (!item) continue;
      switch (item->Status) {
        case MergeResolutionItemStatus::Pending:
          ++stats.Pending;
          break;
        case MergeResolutionItemStatus::Resolved:
          ++(item->StrategyUsed == MergeResolutionStrategy::Auto ? stats.AutoMerged
                                                                 : stats.ManualMerged);
          break;
        case MergeResolutionItemStatus::Failed:
          ++stats.Failed;
          break;
        case MergeResolutionItemStatus::InProgress:
          break;
      }
    }
  }
  session->Stats = stats;
}

// Only the fields that are set appear, in a fixed order: changelist 12, source revision 5 and
// files 3 and 4 give "WorkspaceCLId=12;SourceRevision=5;Files=3,4".
std::string MergeResolutionSessionStore::BuildMergeResolutionSourceRef(
    const RequestCreateMergeResolutionSession& r) {
  std::vector<std::string> parts;
  if (r.WorkspaceCLId != 0) parts.push_back("WorkspaceCLId=" + std::to_string(r.WorkspaceCLId));
  if (r.SourceChangeListId != 0) {
    parts.push_back("SourceChangeListId=" + std::to_string(r.SourceChangeListId));
  }
  if (r.SourceRevision != 0) parts.push_back("SourceRevision=" + std::to_string(r.SourceRevision));
  if (r.TargetRevision != 0) parts.push_back("TargetRevision=" + std::to_string(r.TargetRevision));
  if (!r.Directories.empty()) parts.push_back("Directories=" + JoinDecimal(r.Directories));
  if (!r.Files.empty()) parts.push_back("Files=" + JoinDecimal(r.Files));
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ";";
    out += p;
  }
  return out;
}

bool MergeResolutionSessionStore::IsStaleActiveMergeResolutionSessionLocked(
    const Session& session) const {
  // A session being applied is exempt, because the apply's own reverts can empty the changelist
  // and a prune would then take the session away under it.
  if (session.Status != MergeResolutionSessionStatus::InProgress || session.IsApplying ||
      session.WorkspaceCLId == 0) {
    return false;
  }
  const std::optional<WorkspaceCL> cl = ws_.GetWorkspaceCL(session.WorkspaceCLId);
  if (!cl) return true;
  // An empty changelist makes a session stale, except for a reverse cherry-pick, which may start
  // without files in it. A changelist that no longer exists makes either kind stale.
  return session.SourceType != MergeResolutionSessionSourceType::ReverseCherryPick &&
         cl->GetCopyOfAllFileWUIDs().empty();
}

// Takes mu_ itself and erases only the entry in memory. The caller deletes the checkpoint folder
// and saves the list.
bool MergeResolutionSessionStore::RemoveMergeResolutionSessionLocked(const Guid& session_id) {
  MutexLock lock(mu_);
  const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const Session& s) { return s.SessionId == session_id; });
  if (it == sessions_.end()) return false;
  sessions_.erase(it);
  return true;
}

void MergeResolutionSessionStore::PruneInvalidMergeResolutionSessionsLocked() {
  MutexLock lock(mu_);
  bool removed = false;
  // Goes from the end so that an erase shifts only entries already checked: with three sessions,
  // erasing index 1 moves the old index 2 down, and index 0 is still next.
  for (size_t i = sessions_.size(); i-- > 0;) {
    const Session& s = sessions_[i];
    if (s.Status != MergeResolutionSessionStatus::Failed &&
        !IsStaleActiveMergeResolutionSessionLocked(s)) {
      continue;
    }
    // Has to come before the erase, since `s` refers to the element that is about to go.
    DeleteMergeResolutionSessionArtifacts(&s);
    sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(i));
    removed = true;
  }
  // One save covers the whole pass. When nothing was removed the file and its time stay untouched,
  // which matters because reads prune as well.
  if (removed) SaveMergeResolutionSessions();
}

bool MergeResolutionSessionStore::ValidateSessionResolvedItemsForDriftAndPersistLocked(
    Session& session) {
  MutexLock lock(mu_);
  // Without drift, neither UpdatedUtc nor the file changes; otherwise merely reading a session
  // would move it to the top of the list sorted by that time.
  if (!item_files_.ValidateSessionResolvedItemsForDrift(session)) return false;
  session.UpdatedUtc = DateTime::UtcNow();
  RecalculateMergeResolutionSessionStats(&session);
  SaveMergeResolutionSessions();
  return true;
}

// --- Load and save ----------------------------------------------------------------------------

void MergeResolutionSessionStore::LoadMergeResolutionSessions() {
  MutexLock lock(mu_);
  // A load replaces the list instead of adding to it, so a reload makes no duplicates and a
  // missing file leaves no sessions.
  sessions_.clear();
  try {
    // A damaged file is moved aside (kept for the user) and the workspace starts without
    // sessions; a null entry is a session that is missing and goes at the prune.
    auto loaded = Utils::TryLoadFromFile<MergeResolutionSessionData>(SessionsFile(), nullptr,
                                                                     /*fallback=*/false);
    bool dropped_missing = false;
    if (loaded.ok() && loaded->has_value() && (*loaded)->Sessions) {
      for (auto& s : *(*loaded)->Sessions) {
        if (s) {
          sessions_.push_back(std::move(*s));
        } else {
          dropped_missing = true;
        }
      }
    }
    bool drifted = false;
    for (Session& s : sessions_) {
      if (!s.Items) s.Items.emplace();
      if (!s.Stats) s.Stats.emplace();
      // The output paths come from the file: confined before anything reads them.
      drifted = item_files_.DropMergeOutputsOutsideSessionFolder(s) || drifted;
      // The call stands left of the || so that it runs for each session. With `drifted` first, one
      // hit would short-circuit the check for all the sessions after it.
      drifted = item_files_.ValidateSessionResolvedItemsForDrift(s) || drifted;
      RecalculateMergeResolutionSessionStats(&s);
    }
    // The prune below saves only when it removes a session, so repairs made while loading need
    // their own save.
    if (drifted || dropped_missing) SaveMergeResolutionSessions();
    PruneInvalidMergeResolutionSessionsLocked();
  } catch (const std::exception& e) {
    LogException(e.what());
  }
  // Outside the try, so the time is recorded after a failed load too, and ChangedOnDisk doesn't
  // keep reporting the same file.
  file_time_ = GetMergeResolutionSessionsFileLWT();
}

void MergeResolutionSessionStore::SaveMergeResolutionSessions() {
  MutexLock lock(mu_);
  // With SaveMetadata off the sessions live in memory only. A failed write is logged and the list
  // in memory stays as it is.
  if (ws_.Parameters().SaveMetadata) {
    MergeResolutionSessionData data;
    data.Version = kFileVersion;
    for (const Session& s : sessions_) data.Sessions->push_back(s.CloneMe());
    // Atomic: a torn file would lose every resolution the user made.
    Status saved = Utils::SerializeAndSaveToFile(data, SessionsFile(), nullptr, /*safe=*/true);
    if (!saved.ok()) LogException(saved.message());
  }
  // Records the store's own write, so that ChangedOnDisk doesn't take it for a change from
  // outside.
  file_time_ = GetMergeResolutionSessionsFileLWT();
}

bool MergeResolutionSessionStore::ChangedOnDisk() const {
  MutexLock lock(mu_);
  // Compares for difference, not for a newer time: a deleted file (time 0) or one replaced by an
  // older copy counts as changed too.
  return GetMergeResolutionSessionsFileLWT() != file_time_;
}

std::vector<Session> MergeResolutionSessionStore::Snapshot() const {
  MutexLock lock(mu_);
  std::vector<Session> copy;
  copy.reserve(sessions_.size());
  for (const Session& s : sessions_) copy.push_back(s.CloneMe());
  return copy;
}

// --- Operations -------------------------------------------------------------------------------

ResultPtr MergeResolutionSessionStore::CreateMergeResolutionSession(
    RequestCreateMergeResolutionSession& request) {
  if (request.WorkspaceCLId == 0) return Answer(ResultCode::InvalidParameters);
  MutexLock lock(mu_);
  // Pruned before the duplicate check, so a stale session on the same changelist doesn't block a
  // new one.
  PruneInvalidMergeResolutionSessionsLocked();
  if (FindInProgressMergeResolutionSessionForWorkspaceCLLocked(request.WorkspaceCLId) != nullptr) {
    return Answer(ResultCode::FailedParameterValidation);
  }
  // Built as a local that joins the list only after planning succeeds, so a failed create leaves
  // nothing in the list or the file.
  Session session;
  session.SessionId = Guid::NewGuid();
  session.WorkspaceName = ws_.Name();
  session.WorkspaceCLId = request.WorkspaceCLId;
  session.CreatedUtc = session.UpdatedUtc = DateTime::UtcNow();
  session.Status = MergeResolutionSessionStatus::InProgress;
  session.SourceType = request.SourceType;
  session.SourceRef = BuildMergeResolutionSourceRef(request);
  session.Summary = IsBlankText(request.Summary) ? std::nullopt : request.Summary;
  session.Items.emplace();
  session.Stats.emplace();
  VorlenResult planned = planning_.PlanMergeResolutionSessionItems(session, request,
                                                                   /*require_items=*/true,
                                                                   /*preserve_existing=*/false);
  if (!planned.IsOk()) {
    // Checkpoints the planner copied belong to no session now.
    DeleteMergeResolutionSessionArtifacts(&session);
    return Answer(std::move(planned));
  }
  sessions_.push_back(std::move(session));
  SaveMergeResolutionSessions();
  // Cloned from the list because `session` has been moved from.
  request.CreatedSession = sessions_.back().CloneMe();
  return Answer(ResultCode::Ok);
}

ResultPtr MergeResolutionSessionStore::GetMergeResolutionSessions(
    RequestGetMergeResolutionSessions& request) {
  MutexLock lock(mu_);
  PruneInvalidMergeResolutionSessionsLocked();
  request.Sessions.clear();
  for (Session& s : sessions_) {
    if (s.Status == MergeResolutionSessionStatus::Failed) continue;
    ValidateSessionResolvedItemsForDriftAndPersistLocked(s);
    request.Sessions.push_back(s.CloneMe());
  }
  // Sorted after the drift checks, since they can renew UpdatedUtc. Newest comes first, and equal
  // times keep their list order.
  std::stable_sort(request.Sessions.begin(), request.Sessions.end(),
                   [](const Session& a, const Session& b) { return a.UpdatedUtc > b.UpdatedUtc; });
  return Answer(ResultCode::Ok);
}

// `act` runs with mu_ held, and its reference is good until that session is erased. The prune must
// precede the lookup because it moves elements. An empty id gives InvalidParameters; an unknown
// id, or one the prune has just removed, gives Failed.
ResultPtr MergeResolutionSessionStore::WithNamedSession(
    const Guid& session_id, bool prune, const std::function<ResultPtr(Session&)>& act) {
  if (session_id.IsEmpty()) return Answer(ResultCode::InvalidParameters);
  MutexLock lock(mu_);
  if (prune) PruneInvalidMergeResolutionSessionsLocked();
  Session* session = FindMergeResolutionSessionByIdLocked(session_id);
  if (session == nullptr) return Answer(ResultCode::Failed);
  return act(*session);
}

ResultPtr MergeResolutionSessionStore::GetMergeResolutionSession(
    RequestGetMergeResolutionSession& request) {
  return WithNamedSession(request.SessionId, /*prune=*/true, [&](Session& session) {
    ValidateSessionResolvedItemsForDriftAndPersistLocked(session);
    request.Session = session.CloneMe();
    return Answer(ResultCode::Ok);
  });
}

ResultPtr MergeResolutionSessionStore::RefreshMergeResolutionSession(
    RequestRefreshMergeResolutionSession& request) {
  return WithNamedSession(request.SessionId, /*prune=*/true, [&](Session& session) {
    if (session.SourceType == MergeResolutionSessionSourceType::ReverseCherryPick) {
      // A reverse cherry-pick is only checked against the workspace, not planned again. If it
      // still matches, it is returned without a new time or a save.
      if (planning_.ValidateReverseCherryPickPlan(session)) {
        request.RefreshedSession = session.CloneMe();
        return Answer(ResultCode::Ok);
      }
      // The undone change no longer matches the workspace: the session is given up and goes
      // at the next prune.
      session.Status = MergeResolutionSessionStatus::Failed;
      session.ClosedUtc = session.UpdatedUtc = DateTime::UtcNow();
      SaveMergeResolutionSessions();
      request.RefreshedSession = session.CloneMe();
      return Answer(ResultCode::FailedParameterValidation);
    }
    // Other sessions are planned again in place, from a request rebuilt out of the session itself.
    std::shared_ptr<RequestCreateMergeResolutionSession> planner_request =
        MergeResolutionPlanning::BuildPlannerRequestFromSession(session);
    VorlenResult planned = planning_.PlanMergeResolutionSessionItems(
        session, *planner_request, /*require_items=*/false, /*preserve_existing=*/true);
    if (!planned.IsOk()) return Answer(std::move(planned));
    // Drift is checked on the newly planned items and the stats are counted last, so the saved
    // session and the clone reflect both steps.
    item_files_.ValidateSessionResolvedItemsForDrift(session);
    session.UpdatedUtc = DateTime::UtcNow();
    RecalculateMergeResolutionSessionStats(&session);
    SaveMergeResolutionSessions();
    request.RefreshedSession = session.CloneMe();
    return Answer(ResultCode::Ok);
  });
}

ResultPtr MergeResolutionSessionStore::CancelMergeResolutionSession(
    RequestCancelMergeResolutionSession& request) {
  // A session is cancelled whatever its state: no prune first.
  return WithNamedSession(request.SessionId, /*prune=*/false, [&](Session& session) {
    session.UpdatedUtc = DateTime::UtcNow();
    // The order matters: the clone and the folder lookup need the session, and the removal ends
    // it, so `session` must not be used afterwards. The clone keeps the status the session had.
    request.Session = session.CloneMe();
    DeleteMergeResolutionSessionArtifacts(&session);
    RemoveMergeResolutionSessionLocked(request.SessionId);
    SaveMergeResolutionSessions();
    return Answer(ResultCode::Ok);
  });
}

// Only a session in progress blocks a submit; changelist 0 passes. Nothing is pruned here, so a
// stale session counts until another operation prunes it.
VorlenResult MergeResolutionSessionStore::ValidateWorkspaceCLCanBeSubmitted(uint64_t cl_id) const {
  if (cl_id == 0) return VorlenResult(ResultCode::Ok);
  MutexLock lock(mu_);
  const Session* session = FindInProgressMergeResolutionSessionForWorkspaceCLLocked(cl_id);
  if (session == nullptr) return VorlenResult(ResultCode::Ok);
  return VorlenResult(
      ResultCode::FailedParameterValidation,
      Text::Get(UserTextId::Workspace_MergeResolution_Error_CannotSubmitActiveSession,
                {session->SessionId.ToString()}));
}

// --- Recovery stash ---------------------------------------------------------------------------

VorlenResult MergeResolutionSessionStore::CreateMergeResolutionApplyRecovery(
    const Session& session, std::optional<StashChangeList>& recovery) {
  // Cleared first, so that on an early return the caller can't mistake an older stash for this
  // session's.
  recovery.reset();
  const std::optional<WorkspaceCL> cl =
      session.WorkspaceCLId == 0 ? std::nullopt : ws_.GetWorkspaceCL(session.WorkspaceCLId);
  if (!cl) return VorlenResult(ResultCode::InvalidParameters);
  if (!recovery_stashes_) {
    return VorlenResult(ResultCode::Failed, "The workspace has no stash engine for a recovery.");
  }
  MergeRecoveryStashes::Stashed stashed = recovery_stashes_->StashWorkspaceCL(
      *cl, Guid::NewGuid().ToString(),
      std::string(kRecoveryDescription) + session.SessionId.ToString());
  // No result at all counts as Failed, while a failure the stash engine does report is passed on
  // as it stands.
  if (!stashed.Result) return VorlenResult(ResultCode::Failed);
  if (stashed.Result->Code != ResultCode::Ok || !stashed.Stash) return *stashed.Result;
  recovery = std::move(stashed.Stash);
  return VorlenResult(ResultCode::Ok);
}

VorlenResult MergeResolutionSessionStore::RestoreMergeResolutionApplyRecovery(
    const Session& session, const std::optional<StashChangeList>& recovery) {
  const std::optional<WorkspaceCL> cl =
      session.WorkspaceCLId == 0 ? std::nullopt : ws_.GetWorkspaceCL(session.WorkspaceCLId);
  // Both the changelist and the stash are needed; if either is gone, the stash engine isn't
  // called.
  if (!cl || !recovery) return VorlenResult(ResultCode::InvalidParameters);
  if (!recovery_stashes_) {
    return VorlenResult(ResultCode::Failed, "The workspace has no stash engine for a recovery.");
  }
  ResultPtr retrieved = recovery_stashes_->RetrieveStash(*recovery, *cl);
  return retrieved ? *retrieved : VorlenResult(ResultCode::Failed);
}

void MergeResolutionSessionStore::DeleteMergeResolutionApplyRecovery(
    const std::optional<StashChangeList>& recovery) {
  // The blank test also covers a missing GUID, which makes the dereference below valid. Having
  // nothing to delete is not an error.
  if (!recovery || IsBlankText(recovery->GUID) || !recovery_stashes_) return;
  recovery_stashes_->DeleteStash(*recovery->GUID);
}

}  // namespace vscm
