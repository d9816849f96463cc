// MergeResolutionSessionStore: the merge-resolution sessions of one workspace. A session
// records, for one workspace changelist, the files whose local state must be merged with
// another revision before the changelist may be submitted (one item per file), the plans made
// for it and its counters. The store keeps every session in memory under one recursive lock,
// writes them to "<meta>/merge-sessions/sessions.json" (atomically: losing it loses the user's
// resolutions), reloads them when another process changed that file, keeps a checkpoint folder
// per session, drops failed and stale sessions, and refuses the submission of a changelist an
// in-progress session holds. Reached through Workspace; every operation runs on its worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/threading/mutex.h"
#include "protocol/model/merge_resolution.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/merge/merge_item_files.h"
#include "workspace/merge/merge_planner.h"
#include "workspace/merge/merge_recovery_stashes.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

class Workspace;

class MergeResolutionSessionStore {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;
  using Session = MergeResolutionSession;
  using Item = MergeResolutionSessionItem;

  // The version written into sessions.json.
  static constexpr int32_t kFileVersion = 2;
  // A recovery stash's description: this text and the session id.
  static constexpr std::string_view kRecoveryDescription = "Merge resolution recovery ";

  // Borrows the workspace, which outlives the store.
  explicit MergeResolutionSessionStore(Workspace& workspace);
  MergeResolutionSessionStore(const MergeResolutionSessionStore&) = delete;
  MergeResolutionSessionStore& operator=(const MergeResolutionSessionStore&) = delete;

  // --- Files ----------------------------------------------------------------------------------
  std::string SessionsFile() const;
  std::string GetMergeResolutionSessionCheckpointDirectory(const Guid& session_id) const;
  // UTC ticks of sessions.json's last write; 0 when it does not exist.
  int64_t GetMergeResolutionSessionsFileLWT() const;
  // Deletes the session's checkpoint folder; an error is logged. Nothing for null.
  void DeleteMergeResolutionSessionArtifacts(const Session* session);

  // --- The list -------------------------------------------------------------------------------
  // The session lock. Methods ending in Locked expect the caller to hold it; it is recursive,
  // since saving takes it again.
  RecursiveMutex& Lock() const VSCM_RETURN_CAPABILITY(mu_) { return mu_; }
  Session* FindMergeResolutionSessionByIdLocked(const Guid& session_id) VSCM_REQUIRES(mu_);
  static Item* FindMergeResolutionSessionItemById(Session* session, const Guid& item_id);
  // True when the session exists and is in progress; `session` is set either way.
  bool TryGetInProgressMergeResolutionSessionLocked(const Guid& session_id, Session*& session)
      VSCM_REQUIRES(mu_);
  Session* FindInProgressMergeResolutionSessionForWorkspaceCLLocked(uint64_t cl_id)
      VSCM_REQUIRES(mu_);
  const Session* FindInProgressMergeResolutionSessionForWorkspaceCLLocked(uint64_t cl_id) const
      VSCM_REQUIRES(mu_);
  // Copies every member an item operation changes (all but ItemId). Nothing for a null side.
  static void CopyMergeResolutionSessionItemMutableState(Item* target, const Item* source);
  static void RecalculateMergeResolutionSessionStats(Session* session);
  // "WorkspaceCLId=...;SourceChangeListId=...;..." of the members that are set.
  static std::string BuildMergeResolutionSourceRef(
      const RequestCreateMergeResolutionSession& request);
  bool IsStaleActiveMergeResolutionSessionLocked(const Session& session) const VSCM_REQUIRES(mu_);
  // Takes the session out of the list (its folder stays); false when it is not there. The
  // caller saves.
  bool RemoveMergeResolutionSessionLocked(const Guid& session_id);
  // Drops failed and stale sessions with their checkpoint folders; saves when any went.
  void PruneInvalidMergeResolutionSessionsLocked();
  // Runs the drift check; when an item was withdrawn, stamps, recounts and saves. True then.
  bool ValidateSessionResolvedItemsForDriftAndPersistLocked(Session& session);

  // Reads sessions.json (a damaged one is kept aside and the list starts empty), checks each
  // session for drift, prunes. Called at load and when the file changed on disk.
  void LoadMergeResolutionSessions();
  // Writes every session when the workspace may write metadata; records the file's time.
  void SaveMergeResolutionSessions();
  // sessions.json's time differs from the one recorded at the last load or save.
  bool ChangedOnDisk() const;
  // Deep copies of the list, in order; any thread.
  std::vector<Session> Snapshot() const;

  // --- Operations (request kinds 35 to 38 and 43) --------------------------------------------
  ResultPtr CreateMergeResolutionSession(RequestCreateMergeResolutionSession& request);
  ResultPtr GetMergeResolutionSessions(RequestGetMergeResolutionSessions& request);
  ResultPtr GetMergeResolutionSession(RequestGetMergeResolutionSession& request);
  ResultPtr RefreshMergeResolutionSession(RequestRefreshMergeResolutionSession& request);
  ResultPtr CancelMergeResolutionSession(RequestCancelMergeResolutionSession& request);

  // Ok for 0 and for a changelist no in-progress session holds; FailedParameterValidation,
  // naming the session, otherwise.
  VorlenResult ValidateWorkspaceCLCanBeSubmitted(uint64_t cl_id) const;

  // --- Recovery stash -------------------------------------------------------------------------
  // The stash engine the recovery uses: the workspace's own unless replaced. Without one the
  // recovery fails with Failed and says so.
  void SetRecoveryStashes(std::unique_ptr<MergeRecoveryStashes> stashes) {
    recovery_stashes_ = std::move(stashes);
  }
  VorlenResult CreateMergeResolutionApplyRecovery(const Session& session,
                                                  std::optional<StashChangeList>& recovery);
  VorlenResult RestoreMergeResolutionApplyRecovery(const Session& session,
                                                   const std::optional<StashChangeList>& recovery);
  void DeleteMergeResolutionApplyRecovery(const std::optional<StashChangeList>& recovery);

  MergeResolutionItemFiles& ItemFiles() { return item_files_; }
  MergeResolutionPlanning& Planning() { return planning_; }

 private:
  // Under the lock (and after a prune when asked) runs `act` on the session the id names;
  // InvalidParameters for an empty id, Failed for a session that does not exist.
  ResultPtr WithNamedSession(const Guid& session_id, bool prune,
                             const std::function<ResultPtr(Session&)>& act);
  void LogException(const std::string& message) const;

  Workspace& ws_;
  MergeResolutionItemFiles item_files_;
  MergeResolutionPlanning planning_;
  std::unique_ptr<MergeRecoveryStashes> recovery_stashes_;  // may be null

  mutable RecursiveMutex mu_;  // the session lock: the list, every session and item
  std::vector<Session> sessions_ VSCM_GUARDED_BY(mu_);  // in creation order
  int64_t file_time_ VSCM_GUARDED_BY(mu_) =
      0;  // sessions.json's time at the last load or save; 0: none
};

}  // namespace vscm
