// Workspace: the engine of one loaded workspace, a local folder bound to one server. Every
// operation runs as a request on the workspace's own worker thread "Workspace:<name>", one at a
// time, inside the workspace's work mutex, normal-priority requests before low-priority ones.
// Other threads only queue requests, read the status of the running one and cancel it.
//
// Initialize computes the metadata paths, marks the workspace in use (the lifetime mutex),
// normalises the root folder and starts the worker, which loads the stored metadata before it
// serves any request, then connects (at most every 10 s) and keeps serving requests while the
// server is away. Shutdown stops the worker; requests still queued then complete with Failed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "contracts/refresh_cache.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/event.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"
#include "protocol/client/data_transfer_client.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/file_server_database.h"
#include "protocol/model/workspace_desc.h"
#include "protocol/records/attachment_records.h"
#include "protocol/records/file_op_records.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/server_info_records.h"
#include "protocol/records/stash_records.h"
#include "protocol/records/user_admin_records.h"
#include "workspace/access/workspace_access.h"
#include "workspace/attachments/workspace_attachments.h"
#include "workspace/engine/engine_services.h"
#include "workspace/engine/initialization_params.h"
#include "workspace/fileops/pending_file_operations.h"
#include "workspace/history/change_list_tags.h"
#include "workspace/history/folder_history.h"
#include "workspace/ignore/ignore_rule_loader.h"
#include "workspace/index/workspace_index.h"
#include "workspace/links/repository_link_set.h"
#include "workspace/locking/named_mutex.h"
#include "workspace/locking/workspace_mutex_table.h"
#include "workspace/metadata/file_revisions.h"
#include "workspace/metadata/stored_file_stamp.h"
#include "workspace/metadata/workspace_change_list_store.h"
#include "workspace/metadata/workspace_paths.h"
#include "workspace/reconcile/workspace_reconciler.h"
#include "workspace/requests/workspace_requests.h"
#include "workspace/selection/workspace_selection.h"
#include "workspace/stashes/stash_lists.h"
#include "workspace/stashes/stash_retrieval.h"
#include "workspace/stashes/workspace_stashes.h"
#include "workspace/submit/workspace_submitter.h"
#include "workspace/sync/workspace_sync.h"
#include "workspace/watcher/file_watcher.h"
#include "workspace/watcher/watcher_event_router.h"

namespace vscm {

class FileMarking;
class FileMove;
class FileRevert;
class ExternalTools;
class MergeResolutionSessionStore;
class RequestApplyMergeResolutionSession;
class RevisionUndo;

class Workspace {
 public:
  using InitializationParams = WorkspaceInitializationParams;
  using Notification = std::function<void()>;
  using RequestPtr = std::shared_ptr<Request>;

  // The wait for the work mutex before a unit of work gives up.
  static constexpr std::chrono::seconds kWorkMutexWait{5};
  // The longest the worker sleeps between rounds when nothing wakes it.
  static constexpr std::chrono::milliseconds kIdleWait{500};
  static constexpr std::chrono::seconds kReconnectInterval{10};
  // Watcher hits are batched for this long.
  static constexpr std::chrono::seconds kWatcherFlushInterval{2};
  // The owner hears of changes at most once per this much request processing.
  static constexpr std::chrono::milliseconds kChangeCheckInterval{200};

  Workspace();
  // Shuts the workspace down when its owner has not. A subclass that overrides the hooks below
  // shuts down in its own destructor, before its part is gone.
  virtual ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // Binds the workspace to its description and parameters and starts the worker. Fails with
  // InvalidParameters for a description without a valid name or a root folder, and when the
  // data directory or the lifetime mark cannot be had; nothing is started then.
  Status Initialize(WorkspaceDesc description, InitializationParams parameters);
  // Stops and joins the worker, releases the client and the lifetime mutex. Requests still
  // queued complete with Failed. Safe to call twice.
  void Shutdown();

  // Queue a request; never blocks on the worker. A request queued after Shutdown completes at
  // once with Failed, and so does one cancelled before the worker took it up.
  void AddRequest(RequestPtr request);
  void AddLowPriorityRequest(RequestPtr request);

  // Work a caller hands to the worker, so that code outside the handlers reads and changes the
  // live model (files, flags, links, new changelist ids) only where the handlers do: it runs
  // inside the work mutex, in turn with the queued requests, and its answer is the request's
  // result. Queued like AddRequest, with `on_completed` set before it can run; the caller
  // waits for the returned request as for any other.
  using WorkerCall = std::function<std::shared_ptr<const VorlenResult>(Workspace& workspace)>;
  RequestPtr AddWorkerCall(WorkerCall call, Request::CompletedCallback on_completed = nullptr);

  // Runs `action` holding the work mutex, waiting up to kWorkMutexWait for it. False (the
  // action not run, a warning logged, GlobalMutexFailures incremented) when the mutex was not
  // had in time, or was found abandoned by an owner that ended while holding it. An exception
  // of the action propagates after the mutex is released.
  bool ExecuteActionInGlobalMutex(const std::function<void()>& action);

  // The view of the request being processed; null, 0 or false when idle.
  std::optional<std::string> GetCurrentRequestStatus() const;
  std::optional<std::string> GetCurrentRequestStatusAdditionalInfo() const;
  int64_t GetCurrentRequestTotalBytesReceived() const;
  int64_t GetCurrentRequestTotalBytesSent() const;
  // How far the request being processed is: its tracker's Current of Total, the bytes its
  // transfer moved of those it carries (0 of 0 when not known), and its number, which changes
  // with every request the worker takes up. None when idle or once the request completed, so
  // that its filled tracker never stands for the next one.
  struct RequestProgress {
    uint64_t serial = 0;
    float done = 0;
    float total = 0;
    int64_t bytes_done = 0;
    int64_t bytes_total = 0;
  };
  std::optional<RequestProgress> GetCurrentRequestProgress() const;
  // Sets the running request's cancel flag; false when idle.
  bool CancelCurrentRequest();

  static std::string GetWorkspaceLifetimeMutexName(std::string_view user,
                                                   std::string_view server_guid,
                                                   std::string_view name);
  // True while a workspace of that user, server and name is loaded by any process.
  static bool IsWorkspaceInUse(std::string_view user, std::string_view server_guid,
                               std::string_view name);

  // Handlers of the kinds this layer serves; they run on the worker inside the work mutex.
  std::shared_ptr<const VorlenResult> EditWorkspaceSettings(RequestEditWorkspaceSettings& request);
  // Kinds 24, 45 and 46; they answer no result.
  std::shared_ptr<const VorlenResult> ReloadAllIgnoreRules(RequestReloadIgnoreRules& request);
  std::shared_ptr<const VorlenResult> ReconcileDirectory(RequestReconcileDirectory& request);
  std::shared_ptr<const VorlenResult> ReconcileFile(RequestReconcileFile& request);
  // Kind 29: keeps the last-write time, size and MD5 of every file known to be unchanged in the
  // reset file, then saves the description with the new map and a hard reset requested, so
  // that the next start rebuilds the metadata for that map and takes the files nobody touched
  // since as they are, without reading them. InvalidParameters without a map; Failed (the
  // description unchanged) when either file cannot be written.
  std::shared_ptr<const VorlenResult> SaveNewRepositoryMap(RequestSaveNewRepositoryMap& request);
  // Kind 47: brings the local copy to exactly a changelist: refresh, revert everything, a full
  // reconcile, the extra files deleted, then a forced sync. The refresh, revert and sync run
  // through the dispatcher; a revert or sync that answers nothing fails the clean.
  std::shared_ptr<const VorlenResult> CleanWorkspace(RequestCleanWorkspace& request);

  // --- Workspace changelists (workspace/changelists/workspace_changelists.cpp) -----------------
  // Lookups answer copies; a changelist's Id names the live one. Any thread.
  WorkspaceCLList GetAllWorkspaceCLs() const;
  std::optional<WorkspaceCL> GetWorkspaceCL(uint64_t id) const;
  // The oldest changelist with exactly that binding.
  std::optional<WorkspaceCL> GetWorkspaceCLWithStashBinding(
      const std::optional<std::string>& binding) const;
  std::optional<WorkspaceCL> GetWorkspaceCLContainingFile(uint64_t wuid) const;
  // A fresh server-wide id; 0 when the server gave none. On the worker only: the client is
  // the worker's, so another thread always gets 0.
  uint64_t FindNewChangeListId();
  // Appends a changelist of the workspace's user, created now, and saves the list. Any thread.
  WorkspaceCL CreateWorkspaceCL(uint64_t id, std::optional<std::string> description);
  // Drops every file entry that no longer has a local pending operation. Any thread.
  void RemoveInvalidFileOpsFromWorkspaceChangeLists();
  // Drops the invalid entries, then writes cls.json.
  Status SaveWorkspaceChangeLists();

  // Worker only. The changelist a marking request works on: the named one (a numbered one
  // takes `description` when that is not empty), else a new one with a fresh server id and
  // `description`, written back to `target`. ConnectionLost when no id could be had.
  ResultCode ResolveTargetWorkspaceCL(std::optional<WorkspaceCL>& target,
                                      const std::optional<std::string>& description);

  // Worker only: a WUID is in at most one changelist, so every insertion removes it first.
  void AddFileToWorkspaceCL(uint64_t wuid, uint64_t id);
  void MoveFilesToWorkspaceCL(uint64_t wuid, const WorkspaceCL& target);
  void RemoveFileFromWorkspaceCLs(uint64_t wuid);
  // Id 0 and unknown ids change nothing. Without `revert_files` the files go, in order, to the
  // end of the default changelist; a saved local revision's stash is deleted with it. A revert
  // or stash deletion that fails is the answer, and the changelist then stays as it is.
  std::shared_ptr<const VorlenResult> DeleteWorkspaceCL(uint64_t id, bool revert_files);

  // Handlers of the changelist kinds (3, 4, 8, 9).
  std::shared_ptr<const VorlenResult> EditWorkspaceCL(RequestEditWorkspaceCL& request);
  std::shared_ptr<const VorlenResult> DeleteWorkspaceCL(RequestDeleteWorkspaceCL& request);
  std::shared_ptr<const VorlenResult> MoveFileOpsToWorkspaceCL(
      RequestMoveFileOpsToWorkspaceCL& request);
  std::shared_ptr<const VorlenResult> RevertWorkspaceCL(RequestRevertWorkspaceCL& request);
  // Kind 7: the changelist's pending work becomes its next local revision, a local stash the
  // changelist names (RevisionStashGUID, RevisionCount). The default changelist (or none) first
  // gets a numbered changelist of its own with the default changelist's files; without a new id
  // the answer is ConnectionLost and nothing changes. Otherwise the stash's answer.
  std::shared_ptr<const VorlenResult> SaveLocalChangeListRevision(
      RequestSaveLocalChangeListRevision& request);

  // Raised when a numbered changelist is created, edited or deleted. Set before Initialize.
  void SetWorkspaceCLsChangeNotification(Notification n) {
    workspace_cls_notification_ = std::move(n);
  }

  // --- Pending file operations (workspace/fileops/workspace_file_ops.cpp) ---------------------
  using FileOpPtr = PendingFileOperations::OperationPtr;
  using FileOpList = PendingFileOperations::OperationList;

  // Worker only. Records an operation of the link's branch and sets the file flags its kind
  // gives; a local "add", "edit", "delete" or "lock" also puts the file in changelist
  // `cl_id` when it is in none. True when it was recorded as the local workspace's own on
  // that link. The same id twice through a link, a null link, a name that is not a safe
  // repository name, or a RUID that is not the name's, change nothing. The operation is kept
  // as given (see PendingFileOperations::Record); a null one changes nothing.
  bool AddFileOp(RepositoryLink* link, FileOpPtr op, uint64_t cl_id);
  // The same for an operation of its own, moved in.
  bool AddFileOp(RepositoryLink* link, FileOperation op, uint64_t cl_id);
  // Worker only. Forgets the operation and clears its flags; drops the file when nothing keeps
  // it in the model. True when the file left the workspace changelists.
  bool RemoveFileOp(RepositoryLink& link, const FileOperation& op);
  // Some pending operation on the file is by the local user, from any workspace, and is not
  // a "lock".
  bool AreThereFileOpsByLocalUserForWorkspaceFile(const WorkspaceFile& file) const;
  // The first operation of that kind on the file from the local workspace; null when none.
  FileOpPtr GetFileOpFromLocalUserForWUID(uint64_t wuid, std::string_view kind) const;
  // Copies, in arrival order; empty when none. Any thread.
  FileOpList GetAllFileOpsForWUID(uint64_t wuid) const;
  // The local workspace's operations on the file through the file's own link.
  FileOpList GetAllLocalFileOpsForWUID(uint64_t wuid) const;
  FileOpPtr GetFileOpById(uint64_t id) const;
  bool IsFileOpFromLocalWorkspace(const FileOperation& op) const;
  bool IsFileOpFromLocalWorkspaceRepository(const FileOperation& op,
                                            const RepositoryLink& link) const;
  // Worker only. Sends one link's operations to its branch, all or none; a missing connection
  // or answer comes back as a result code (UserNotLoggedIn, ConnectionLost, Timeout). Never null.
  virtual std::shared_ptr<FileOpResult> SendFileOps(const RepositoryLink& link,
                                                    std::vector<FileOperation> ops);
  // Worker only: the file's state once the server accepted the submission of operation `id`.
  void OnSuccessfullySubmittedFileOperation(RepositoryLink& link, uint64_t id);
  // Kind 27: brings the copy of every link that is not faulted up to date with the server;
  // answers Failed when an operation the server sent does not read, else no result.
  std::shared_ptr<const VorlenResult> UpdateActiveFileOperations(
      RequestRefreshFileOperations& request);
  // Reconciles one file, logging a disk error instead of throwing it. Worker only.
  void ReconcileQuietly(WorkspaceFile& file);
  // Takes the file out of the model unless it is on the depot, on disk, added by another, or
  // still has a pending operation. Worker only.
  void RemoveWorkspaceFileIfNecessary(WorkspaceFile& file);
  // Once per link: its operations and those of its sub-links are forgotten, then the links and
  // their folders are marked faulted. The files keep their workspace changelists, and the
  // stored copies stay as they were, for the next load. `cause` is the server's refusal.
  void SetRepositoryLinkFaulted(RepositoryLink& link, ResultCode cause = ResultCode::Failed);
  // Writes the stored copy ("fileops/ops.json") of each link whose operations changed, when
  // saving is on; a faulted link's copy is left as it was. The worker also runs it each round.
  void SaveFileOpsIfChanged();
  // UTC ticks of the last time operations from the server were applied; 0 before.
  uint64_t FileOpsTimeStamp() const { return file_ops_time_stamp_.load(); }
  const PendingFileOperations& FileOps() const { return file_ops_; }

  // --- Selections (workspace/selection/) -----------------------------------------------------
  // Worker only. What a request's directory and file UIDs denote, grouped per link; see
  // WorkspaceSelection. `request` may be null.
  WorkspaceFileMap GetAllWorkspaceFilesFromSelection(const WUIDList& directories,
                                                     const WUIDList& files, int depth_limit,
                                                     uint32_t filter, Request* request) {
    return selection_->GetAllWorkspaceFilesFromSelection(directories, files, depth_limit, filter,
                                                         request);
  }
  void GetAllWorkspaceFilesUnderDirectory(WorkspaceDirectory& directory, WorkspaceFileMap& result,
                                          std::unordered_set<uint64_t>& visited, uint32_t filter,
                                          Request* request) {
    selection_->GetAllWorkspaceFilesUnderDirectory(directory, result, visited, filter, request);
  }
  std::map<uint64_t, RepositoryLinkAndFiles> SplitFilesPerRepositoryLink(
      const WorkspaceFileMap& files) const {
    return selection_->SplitFilesPerRepositoryLink(files);
  }
  RepositoryLink* GetRepositoryLinkForWorkspacePath(std::string_view workspace_path) const {
    return selection_->GetRepositoryLinkForWorkspacePath(workspace_path);
  }
  RepositoryLink* GetRepositoryLinkByUID(uint64_t uid) const {
    return selection_->GetRepositoryLinkByUID(uid);
  }
  bool IsHiddenByIgnoreRules(const WorkspaceFile& file) const {
    return selection_->IsHiddenByIgnoreRules(file);
  }
  bool IsHiddenByIgnoreRules(const WorkspaceDirectory& directory) const {
    return selection_->IsHiddenByIgnoreRules(directory);
  }
  // Valid after Initialize.
  WorkspaceSelection& Selection() { return *selection_; }

  // --- Marking, moving and reverting (workspace/marking/, move/, revert/) --------------------
  // Handlers of kinds 10 to 13; see FileMarking.
  std::shared_ptr<const VorlenResult> MarkForAdd(RequestMarkForAdd& request);
  std::shared_ptr<const VorlenResult> MarkForEdit(RequestMarkForEdit& request);
  std::shared_ptr<const VorlenResult> MarkForDelete(RequestMarkForDelete& request);
  std::shared_ptr<const VorlenResult> MarkForAddOrEdit(RequestAddOrEdit& request);
  // Kind 15; see FileMove.
  std::shared_ptr<const VorlenResult> Move(RequestMove& request);
  // Kind 16; see FileMove::Rename.
  std::shared_ptr<const VorlenResult> Rename(RequestRename& request);
  // Kind 17; see FileRevert. The dispatcher pauses the watcher while it runs.
  std::shared_ptr<const VorlenResult> Revert(RequestRevert& request);

  // --- Undo of a submitted revision (workspace/undo/) -----------------------------------------
  // What an undo did (workspace/undo/undo_revision_result.h).
  class UndoRevisionResult;
  // Kind 18; see RevisionUndo. The dispatcher pauses the watcher while it runs.
  std::shared_ptr<const VorlenResult> UndoRevision(RequestUndoRevision& request);
  // Valid after Initialize.
  RevisionUndo& Undo() { return *undo_; }

  // --- Submission (workspace/submit/) ------------------------------------------------------
  // Kinds 5 and 6, and the steps they share with the stash and attachment uploads; worker only.
  std::shared_ptr<const VorlenResult> SubmitWorkspaceCL(RequestSubmitWorkspaceCL& request);
  std::shared_ptr<const VorlenResult> SubmitWorkspaceFiles(RequestSubmitWorkspaceFiles& request);
  std::shared_ptr<const SubmitFileOpsResult> SubmitFileOps(
      RepositoryLink& link, const std::vector<uint64_t>& ids,
      const std::optional<std::string>& description, Request& request);
  // Pushes what the contract names, reading only the files whose FUID is in `uploadable`;
  // see WorkspaceSubmitter::ExecuteFTContract.
  ResultCode ExecuteFTContract(RepositoryLink* link, const FileServerPushContractRequest& contract,
                               Request& request, const std::optional<std::string>& base_folder,
                               const std::unordered_set<uint64_t>& uploadable);
  // May the changelist be submitted now? Ok unless an in-progress merge-resolution session
  // holds it (see MergeResolutionSessionStore). Any thread.
  VorlenResult ValidateWorkspaceCLCanBeSubmitted(uint64_t cl_id) const;
  // Raised on the worker with the errors that refused a submission's operations. Set before
  // Initialize.
  using FileOperationErrorsNotification =
      std::function<void(const std::vector<FileOperationError>& errors)>;
  void SetFileOperationErrorNotification(FileOperationErrorsNotification n) {
    file_operation_error_notification_ = std::move(n);
  }
  // Errors that refused operations: the notification, one ERROR line each, then their count.
  void ReportFileOperationErrors(const std::vector<FileOperationError>& errors);

  // --- Merge-resolution sessions (workspace/merge/) ------------------------------------------
  // Kinds 35 to 38 and 43; see MergeResolutionSessionStore. Worker only; the undo of a revision
  // calls CreateMergeResolutionSession directly.
  std::shared_ptr<const VorlenResult> CreateMergeResolutionSession(
      RequestCreateMergeResolutionSession& request);
  std::shared_ptr<const VorlenResult> GetMergeResolutionSessions(
      RequestGetMergeResolutionSessions& request);
  std::shared_ptr<const VorlenResult> GetMergeResolutionSession(
      RequestGetMergeResolutionSession& request);
  std::shared_ptr<const VorlenResult> RefreshMergeResolutionSession(
      RequestRefreshMergeResolutionSession& request);
  std::shared_ptr<const VorlenResult> CancelMergeResolutionSession(
      RequestCancelMergeResolutionSession& request);
  // Kind 44; see MergeResolutionSessionApply, built for the request with the in-place runs of
  // its reverts, marks and moves.
  std::shared_ptr<const VorlenResult> ApplyMergeResolutionSession(
      RequestApplyMergeResolutionSession& request);
  // The recovery stash of a session's workspace changelist: made before an undo or an apply
  // changes its files, retrieved when that fails, deleted when it worked. Worker only.
  VorlenResult CreateMergeResolutionApplyRecovery(const MergeResolutionSession& session,
                                                  std::optional<::vscm::StashChangeList>& recovery);
  VorlenResult RestoreMergeResolutionApplyRecovery(
      const MergeResolutionSession& session,
      const std::optional<::vscm::StashChangeList>& recovery);
  void DeleteMergeResolutionApplyRecovery(const std::optional<::vscm::StashChangeList>& recovery);
  // Kinds 39 to 42 (the item operations, workspace/merge/merge_item_advance.h,
  // merge_item_operations.h) are built per request by the dispatcher and borrow the workspace.
  // Valid after Initialize.
  MergeResolutionSessionStore& MergeSessions() { return *merge_sessions_; }

  // --- External compare and merge tools (workspace/merge/external_tools.h) -------------------
  // Kind 31: starts the compare tool on the two prepared sides.
  std::shared_ptr<const VorlenResult> CompareAgainst(RequestCompareAgainst& request);
  // Kinds 32 to 34; the merge-resolution item operations call them in place.
  std::shared_ptr<const VorlenResult> MergeAgainst(RequestMergeAgainst& request);
  std::shared_ptr<const VorlenResult> AcceptMergeResult(RequestAcceptMergeResult& request);
  std::shared_ptr<const VorlenResult> ForceRevisionOnFile(RequestForceRevisionOnFile& request);
  // Valid after Initialize.
  ExternalTools& Tools() { return *tools_; }

  // --- Stashes (workspace/stashes/) ------------------------------------------------------------
  // Kinds 49 to 51 and the stash operations others call in place; worker only (see
  // WorkspaceStashes).
  std::shared_ptr<const StashChangeListResult> StashChangeList(RequestStashChangeList& request);
  std::shared_ptr<const StashChangeListResult> BackupFilesToStash(
      Request& request, const std::vector<uint64_t>& wuids, const std::string& description);
  std::shared_ptr<const VorlenResult> EditStashChangeList(RequestEditStashChangeList& request);
  std::shared_ptr<const VorlenResult> DeleteStash(RequestDeleteStash& request);
  VorlenResult UpdateActiveRemoteStashes();
  // False when a folder of the stash stayed (the stash then stays listed).
  bool DeleteLocalStashFiles(const ::vscm::StashChangeList& stash, bool with_previous_revisions);
  // Copies; any thread. The local map's stash, else the remote map's; none when neither has it.
  std::optional<::vscm::StashChangeList> GetStashItemByGuid(std::string_view guid) const;
  // Every local stash, then every remote one.
  std::vector<::vscm::StashChangeList> GetAllLocalStashes() const;
  // The stash root + "/Local/" or "/remote/" + the stash's GUID; none when the GUID does not
  // have the GUID form, so that no other text becomes a folder name.
  std::optional<std::string> GetPathToLocalStash(const ::vscm::StashChangeList& stash) const;
  std::optional<std::string> GetPathToRemoteStashOnLocalDisk(
      const ::vscm::StashChangeList& stash) const;

  // Kind 52 and its steps (see StashRetrieval); worker only, except the check for local work,
  // which reads file flags only.
  std::shared_ptr<const VorlenResult> RetrieveStash(RequestRetrieveStash& request);
  bool CanSafelyRetrieveStashWithoutLosingWork(const ::vscm::StashChangeList& revision,
                                               std::vector<uint64_t>& at_risk) const;
  std::optional<FileOperation> ProduceFileOperationFromStashItemOp(
      const ::vscm::StashChangeList& revision, const ::vscm::StashChangeList::Operation& op);
  bool CopyStashedFilesToWorkspace(RequestRetrieveStash& request);
  VorlenResult PullStashFilesFromServer(RequestRetrieveStash& request);

  // --- Attachments (workspace/attachments/) -----------------------------------------------------
  // Kinds 53 to 64; worker only (see WorkspaceAttachments).
  std::shared_ptr<const RequestChangeListAttachmentsResult> ListChangeListAttachments(
      RequestListChangeListAttachments& request);
  std::shared_ptr<const VorlenResult> UploadChangeListAttachment(
      RequestUploadChangeListAttachment& request);
  std::shared_ptr<const VorlenResult> DownloadChangeListAttachment(
      RequestDownloadChangeListAttachment& request);
  std::shared_ptr<const VorlenResult> DeleteChangeListAttachment(
      RequestDeleteChangeListAttachment& request);
  std::shared_ptr<const RequestChangeListAttachmentsResult> ListWorkspaceChangeListAttachments(
      RequestListWorkspaceChangeListAttachments& request);
  std::shared_ptr<const VorlenResult> UploadWorkspaceChangeListAttachment(
      RequestUploadWorkspaceChangeListAttachment& request);
  std::shared_ptr<const VorlenResult> DownloadWorkspaceChangeListAttachment(
      RequestDownloadWorkspaceChangeListAttachment& request);
  std::shared_ptr<const VorlenResult> DeleteWorkspaceChangeListAttachment(
      RequestDeleteWorkspaceChangeListAttachment& request);
  std::shared_ptr<const RequestStashAttachmentsResult> ListStashAttachments(
      RequestListStashAttachments& request);
  std::shared_ptr<const VorlenResult> UploadStashAttachment(RequestUploadStashAttachment& request);
  std::shared_ptr<const VorlenResult> DownloadStashAttachment(
      RequestDownloadStashAttachment& request);
  std::shared_ptr<const VorlenResult> DeleteStashAttachment(RequestDeleteStashAttachment& request);
  // The record stores, their folders and the stash attachment cache (see WorkspaceAttachments).
  void LoadWorkspaceChangeListAttachments();
  void LoadStashAttachments();
  bool SaveWorkspaceCLAttachmentsForCL(uint64_t id);
  bool SaveStashAttachmentsForStash(const std::string& guid);
  std::string GetWorkspaceCLAttachmentsRoot(uint64_t id) const;
  std::optional<std::string> GetStashAttachmentsRoot(const std::string& guid) const;
  void DeleteLocalStashAttachmentCache(const ::vscm::StashChangeList* stash,
                                       bool with_previous_revisions);
  // Valid after Initialize.
  WorkspaceAttachments& Attachments() { return *attachments_; }

  // --- Server compatibility and access (workspace/access/workspace_access_login.cpp) ---------
  // The server's version is one this program can work with; false without an answer.
  bool ValidateServerCompatibility();
  // Fetches the user database and rules and works out the access levels of every link; a
  // failed fetch changes nothing.
  void UpdateUserDatabase();
  const WorkspaceAccess& Access() const { return access_; }

  // --- Server data, file servers, refresh, pull and sync (workspace/sync/) --------------------
  // Asks the server for every link's repository and branch; a link whose branch is gone (or
  // that got no answer) is faulted with its nested links. Always true.
  bool UpdateRepositoryBranchInfo();
  // The endpoint of a file server: the preferred primary's or secondary's when the name is
  // theirs, else the first the file-server database lists for it, else "".
  std::string GetEndpointForFileServer(const std::string& file_server_name) const;
  // Opens a data connection to a file server for one transfer contract, presenting the
  // workspace's client certificate and pinning the file server's (SHA-256 when given, else
  // SHA-1), authenticated for pushing or pulling. Ok with `connection` set; else
  // InvalidServerCertificate (no pin, or the certificate did not match), CannotResolveHost or
  // ConnectionToFileServerFailed, with `connection` null.
  ResultCode ConnectToFSEndpoint(const std::string& endpoint, uint64_t contract_id, bool push,
                                 const std::optional<std::string>& sha256,
                                 const std::optional<std::string>& sha1,
                                 std::unique_ptr<DataTransferClient>& connection);
  // Kinds 26 and 25 (see WorkspaceSync).
  std::shared_ptr<const VorlenResult> RefreshWorkspace(RequestRefreshWorkspace& request);
  std::shared_ptr<const VorlenResult> SyncToRevision(RequestSyncToRevision& request);
  // The pull of file contents that handlers share (see WorkspaceSync::PullFiles).
  std::shared_ptr<const VorlenResult> PullFiles(RepositoryLink& link,
                                                std::vector<RequestPullFilesRequest::File>& files,
                                                Request& request, bool to_temporary_folder,
                                                const std::optional<std::string>& destination);
  // The block pull of a stash or attachment grant (see WorkspaceSync::PullGrantedFiles).
  ResultCode PullGrantedFiles(const RequestPullFilesResult& grant,
                              const std::vector<std::string>& names, const std::string& folder,
                              Request& request, const BlockPullTexts& texts);
  using CertificatePtr = std::shared_ptr<const Certificate>;
  // The certificate the workspace shows the server and file servers: the parameters' one, or
  // a self-signed one made once, from Initialize on (this waits until it is made); null when
  // none could be made.
  CertificatePtr ClientCertificate() const {
    return client_certificate_.valid() ? client_certificate_.get() : nullptr;
  }
  // The worker's connection to the server; null before the first login attempt. Worker only.
  VorlenClient* Client() const { return client_.get(); }
  WorkspaceSync& Sync() { return *sync_; }

  // Writes the description ("workspaces/<name>.json") when saving is on.
  Status Save();

  // The description's name.
  const std::string& Name() const { return name_; }
  // The login name when not blank, else the description's user name.
  std::string EffectiveLoginName() const;
  WorkspaceDesc Description() const;
  const InitializationParams& Parameters() const { return parameters_; }
  const WorkspacePaths& Paths() const { return paths_; }
  // The normalised root folder; set by Initialize.
  const std::string& RootPath() const { return root_path_; }
  const WorkspaceMutexTable& Mutexes() const { return mutexes_; }
  bool Initialized() const { return initialized_.load(std::memory_order_acquire); }
  // 0 not connected, 1 connecting, 2 connected.
  int32_t ConnectionState() const { return connection_state_.load(); }
  // Failed logins since the last successful one.
  int32_t FailedLoginCount() const { return failed_login_count_.load(); }
  // Until a login attempt settles (connected, or one more failure) or `timeout` passed, so that
  // a caller waiting for the connection reads the state again as soon as it changes.
  void WaitForLoginAttempt(std::chrono::milliseconds timeout) { login_settled_.WaitFor(timeout); }
  std::shared_ptr<const VorlenResult> LastLoginResult() const;
  int64_t GlobalMutexFailures() const { return global_mutex_failures_.load(); }
  // The file watcher stops raising events while this is set.
  bool FileWatcherPaused() const { return file_watcher_paused_.load(); }

  // The stores of the stored metadata; valid after Initialize.
  WorkspaceChangeListStore& WorkspaceCLs() { return *workspace_cls_; }
  FileRevisions& Revisions() { return *file_revisions_; }
  // The cache of what the load derives from the stored forms; null without SaveMetadata.
  IndexSnapshot* Snapshot() { return index_snapshot_.get(); }
  // The file and directory index, the links with their history, and the two indexes derived
  // from the history; valid after Initialize, changed only on the worker thread.
  WorkspaceIndex& Index() { return *index_; }
  RepositoryLinkSet& Links() { return *links_; }
  FolderHistory& DirectoryHistory() { return *folder_history_; }
  ChangeListTags& Tags() { return *tags_; }
  // The ignore rules with the flags they set, and the reconcile; valid after Initialize, used
  // on the worker thread.
  IgnoreRuleLoader& IgnoreRules() { return *ignore_rules_; }
  WorkspaceReconciler& Reconciler() { return *reconciler_; }
  // The routing of watcher events into requests; valid after Initialize.
  WatcherEventRouter& WatcherEvents() { return *watcher_router_; }
  // True once the load started the watcher (WatchFiles set and its creation worked).
  bool FileWatcherRunning() const { return file_watcher_running_.load(); }
  StashLists& Stashes() { return *stash_lists_; }

  // Raised on the worker thread when the workspace's visible state changed. Set before
  // Initialize.
  void SetChangeNotification(Notification n) { change_notification_ = std::move(n); }
  // Raised one after the other once the stored metadata is loaded. Set before Initialize.
  void SetInitializedNotifications(Notification first, Notification second);

  // A path the file watcher saw change; batched, de-duplicated and queued for reconcile.
  void ReportWatcherPath(const std::string& workspace_file_name);

 protected:
  // One connection attempt, run by the worker: a new client, the login, ConnectionState 2 on
  // success. Returns the login's result.
  virtual VorlenResult CreateVorlenClientAndLogIn();
  // Fetches the file-server database from the server; false when none could be had.
  virtual bool UpdateFileServerDatabase();
  void SetFileServerDatabase(std::optional<FileServerDatabase> database);
  // What a successful login does before it counts: the version check (IncompatibleVersion
  // when it fails, before anything is refreshed), then the refreshes the parameters ask for
  // (user database, file-server database). Answers `login` or the refusal.
  VorlenResult CompleteLogin(VorlenResult login);
  // The server requests of this layer; null without a connection or an answer.
  virtual std::shared_ptr<GetServerInfoResult> FetchServerInfo();
  virtual std::shared_ptr<GetUserDatabaseResult> FetchUserDatabase();
  virtual std::shared_ptr<AllocateServerIdResult> FetchServerId();
  // The pending operations of the link's branch the server holds; null without a connection
  // or an answer.
  virtual std::shared_ptr<QueryFileOpsChangedResult> FetchFileOpsChanged(const RepositoryLink& link,
                                                                         uint64_t time_stamp);
  virtual std::shared_ptr<RequestFileOpsResult> FetchFileOps(const RepositoryLink& link,
                                                             std::vector<uint64_t> known_ids);
  // The file model's and the pending operations' answers for the changelists: whether the
  // model has the file, and whether the local workspace has an operation on it.
  virtual bool HasWorkspaceFile(uint64_t wuid) const;
  virtual bool HasLocalFileOps(uint64_t wuid) const;
  // Runs another kind's handler in place on the worker (with the watcher paused when that
  // kind pauses it) and answers its result.
  std::shared_ptr<const VorlenResult> RunInPlace(Request& request);
  // Runs the handler of the request's kind and returns its result (null for none, and for a
  // kind without a handler). Runs on the worker inside the work mutex.
  virtual std::shared_ptr<const VorlenResult> RunHandler(Request& request);
  // The work mutex's wait; kWorkMutexWait unless changed before Initialize.
  void SetWorkMutexWait(std::chrono::milliseconds wait) { work_mutex_wait_ = wait; }

  const LogManager::AotLog* Logger() const { return logger_; }

 private:
  enum class Round { kDone, kRetryNow };

  void ThreadUpdate();
  Round RunRound();
  void InitializeAsync();
  void ClearTemporaryFiles();
  void ApplyHardReset();
  void ConnectIfDue();
  void DetectAndProcessExternalChangesToWorkspace();
  void RunRequestLoop();
  RequestPtr TakeNextRequest();
  void ProcessRequest(const RequestPtr& request);
  RequestPtr CurrentRequest() const;
  void CheckForChanges();
  void FlushWatcherPaths();
  void Enqueue(RequestPtr request, bool low_priority);
  void CompleteQueuedRequestsAtShutdown();
  void WaitForWake(std::chrono::milliseconds timeout);
  void Wake();
  // The change counter of the root directory; the file model keeps it.
  int32_t RootChangeCount() const { return index_ ? index_->RootDirectory()->ChangeCount() : 0; }
  void LoadLinksAndHistory();
  // The description's user name, as the operations' identity checks compare it.
  std::string LocalUserName() const;
  // The refresh of one link; false when an operation the server sent did not read.
  bool UpdateActiveFileOperationsOfLink(RepositoryLink& link, bool& changed);
  // Drops the link's operations the answer no longer lists (reconciling their files) and
  // records the ones it sends; false when one of them did not read.
  bool ApplyFileOpsAnswer(RepositoryLink& link, const RequestFileOpsResult& answer, bool& changed);
  // At load: each file behind its head gets the revision its disk content is, when it is one.
  void ReconcileFilesNotAtLatest();
  // A file listed as behind its head: flagged, reconciled, and given the revision its disk
  // content is when that differs from its record. True when the record changed.
  bool ReconcileFileNotAtLatest(WorkspaceFile& file);
  // At load: each file recorded behind its head is recorded at the head, or at a revision this
  // workspace submitted, when its content is that; one still behind is listed as behind. True
  // when any record changed.
  bool HealRevisionsBehindHead();
  // RemoveFileOp; with `leave_changelists` the file keeps its workspace changelist.
  bool RemoveFileOp(RepositoryLink& link, const FileOperation& op, bool leave_changelists);
  // Gives each link its level, branch rules and revision limits from the last user-database
  // answer, then the folders and files theirs.
  void ApplyAccessToLinks();
  // Reads each link's stored copy at load.
  void LoadFileOps();
  // Every link's copy is known, so a changelist entry without a local operation is stale.
  bool AllFileOpCopiesKnown() const;
  // The flag changes an operation makes when it is recorded (`on`) or removed.
  void ApplyFileOpFlags(WorkspaceFile& file, const FileOperation& op, bool local, bool on);
  void DeleteLocalCopyForFileOp(WorkspaceFile& file, const FileOperation& op);
  // Starts the watcher on the root; a failure is logged and the workspace runs without one.
  void CreateFileWatcher(const std::string& root_path);
  OIDCTokenResult AcquireSignInToken(const LoginResult::OIDCChallenge& challenge,
                                     const OIDCTokenAcquireContext& context,
                                     const CancellationToken& cancel);
  static void Notify(const Notification& n) {
    if (n) n();
  }
  // The ways back into the engine that the areas' services hold.
  InPlaceRun InPlaceRunner() {
    return [this](Request& request) { return RunInPlace(request); };
  }
  WorkerClient ClientOfWorker() {
    return [this] { return client_.get(); };
  }
  EngineNotification ChangeNotifier() {
    return [this] { Notify(change_notification_); };
  }
  EngineNotification WorkspaceCLsChangeNotifier() {
    return [this] { Notify(workspace_cls_notification_); };
  }

  using Clock = std::chrono::steady_clock;

  // Identity and configuration: set by Initialize, read-only afterwards.
  std::string name_;
  InitializationParams parameters_;
  WorkspacePaths paths_;
  WorkspaceMutexTable mutexes_;
  std::string root_path_;
  std::chrono::milliseconds work_mutex_wait_ = kWorkMutexWait;
  const LogManager::AotLog* logger_ = nullptr;
  std::optional<InUseMark>
      lifetime_mark_;  // the lifetime mutex: present from Initialize to Shutdown

  mutable Mutex description_mu_;  // guards description_
  WorkspaceDesc description_ VSCM_GUARDED_BY(description_mu_);
  // The description file as this process last wrote it: its text and the file's stamp then.
  struct SavedDescription {
    std::string text;
    std::optional<StoredFileStamp> stamp;
  };
  std::optional<SavedDescription> saved_description_ VSCM_GUARDED_BY(description_mu_);

  // Borrowed by file_revisions_ and links_; null without SaveMetadata. Declared first, so it
  // goes last.
  std::unique_ptr<IndexSnapshot> index_snapshot_;
  std::unique_ptr<FileRevisions> file_revisions_;
  std::unique_ptr<WorkspaceChangeListStore> workspace_cls_;
  std::unique_ptr<SubmittedFiles> submitted_files_;  // borrowed by index_; set by Initialize
  std::unique_ptr<WorkspaceIndex> index_;
  std::unique_ptr<FolderHistory> folder_history_;
  std::unique_ptr<ChangeListTags> tags_;
  std::unique_ptr<RepositoryLinkSet> links_;            // borrows the three above
  std::unique_ptr<IgnoreRuleLoader> ignore_rules_;      // borrows the index and the links
  std::unique_ptr<WorkspaceReconciler> reconciler_;     // borrows the index and the rules
  std::unique_ptr<WatcherEventRouter> watcher_router_;  // borrows the links
  std::unique_ptr<WorkspaceSelection> selection_;       // borrows the index, links and rules
  std::unique_ptr<FileMarking> marking_;                // borrows this workspace
  std::unique_ptr<FileMove> move_;                      // borrows this workspace
  std::unique_ptr<FileRevert> revert_;                  // borrows this workspace
  // Reaches the engine through the `engine` reference of its services.
  std::unique_ptr<RevisionUndo> undo_;
  // Made by the worker at load; reset by Shutdown after the worker is joined.
  std::unique_ptr<FileWatcher> file_watcher_;
  std::atomic<bool> file_watcher_running_{false};
  std::unique_ptr<StashLists> stash_lists_;
  std::unique_ptr<MergeResolutionSessionStore> merge_sessions_;  // borrows this workspace
  // Reaches the engine through the `engine` reference of its services.
  std::unique_ptr<ExternalTools> tools_;
  PendingFileOperations file_ops_;
  std::atomic<uint64_t> file_ops_time_stamp_{0};

  std::shared_future<CertificatePtr> client_certificate_;  // set by Initialize
  std::unique_ptr<WorkspaceSync> sync_;                    // made by Initialize
  std::unique_ptr<WorkspaceStashes> stashes_;              // made by Initialize
  std::unique_ptr<StashRetrieval> retrieval_;              // made by Initialize
  std::unique_ptr<WorkspaceAttachments> attachments_;      // made by Initialize

  // Worker-thread state.
  std::unique_ptr<VorlenClient> client_;
  std::optional<FileServerDatabase> file_server_database_;
  std::optional<RefreshCache> refresh_cache_;
  bool login_attempted_ = false;
  bool initial_reconcile_queued_ = false;
  Clock::time_point next_reconnect_;
  Clock::time_point next_root_change_check_;
  Clock::time_point next_watcher_flush_;
  int32_t last_seen_root_change_count_ = -1;

  std::atomic<bool> initialized_{false};
  std::atomic<int32_t> connection_state_{0};
  std::atomic<int32_t> failed_login_count_{0};
  Event login_settled_{Event::Mode::kAutoReset};  // set when connection_state_ settles
  std::atomic<int64_t> global_mutex_failures_{0};
  std::atomic<bool> file_watcher_paused_{false};
  mutable Mutex login_result_mu_;  // guards last_login_result_
  std::shared_ptr<const VorlenResult> last_login_result_ VSCM_GUARDED_BY(login_result_mu_);

  Notification change_notification_;
  Notification workspace_cls_notification_;
  FileOperationErrorsNotification file_operation_error_notification_;
  std::unique_ptr<WorkspaceSubmitter> submitter_;  // made by Initialize
  WorkspaceAccess access_;
  Notification initialized_first_;
  Notification initialized_second_;

  Mutex queue_mu_;  // RequestQueueLock: both queues and stopping_
  std::deque<RequestPtr> request_queue_ VSCM_GUARDED_BY(queue_mu_);
  std::deque<RequestPtr> low_priority_request_queue_ VSCM_GUARDED_BY(queue_mu_);
  bool stopping_ VSCM_GUARDED_BY(queue_mu_) = false;

  Event wake_{Event::Mode::kAutoReset};  // new work, or stop
  std::atomic<bool> stop_requested_{false};

  mutable Mutex current_request_mu_;  // CurrentRequestLock
  RequestPtr current_request_ VSCM_GUARDED_BY(current_request_mu_);
  uint64_t current_request_serial_ VSCM_GUARDED_BY(current_request_mu_) =
      0;  // counts the requests taken up; under the same lock

  Mutex watcher_mu_;  // WatcherLock: the pending paths, in order and as a set
  std::vector<std::string> pending_watcher_paths_ VSCM_GUARDED_BY(watcher_mu_);
  std::unordered_set<std::string> pending_watcher_path_set_ VSCM_GUARDED_BY(watcher_mu_);

  std::thread worker_;  // joined by Shutdown
};

}  // namespace vscm
