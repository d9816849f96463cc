/*
 * Runs one loaded workspace: callers queue requests and a single worker thread carries them out in
 * turn. Initialize builds the parts in dependency order and starts the worker, which loads the
 * stored state, logs in, and then repeats rounds that take requests, look their kind up in a
 * handler table and store the result in the request for its waiting caller. Queued requests run
 * under a named mutex shared with other processes, while small in-process mutexes guard the
 * queues, the description, the current request and the login result. Shutdown stops the worker and
 * completes whatever is still queued.
 */
#include "workspace/engine/workspace.h"

#include <filesystem>
#include <system_error>
#include <typeinfo>

#include "foundation/crypto/crypto.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/files/kept_client_certificate.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "foundation/threading/thread_worker.h"
#include "protocol/results/validation.h"
#include "workspace/engine/sign_in_token.h"
#include "workspace/marking/file_marking.h"
#include "workspace/merge/external_tools.h"
#include "workspace/merge/merge_item_advance.h"
#include "workspace/merge/merge_item_operations.h"
#include "workspace/merge/merge_session_apply.h"
#include "workspace/merge/merge_session_store.h"
#include "workspace/move/file_move.h"
#include "workspace/revert/file_revert.h"
#include "workspace/settings/file_server_preferences.h"
#include "workspace/undo/revision_undo.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using ResultPtr = std::shared_ptr<const VorlenResult>;

// Moves the result into a shared const object, the form in which results are stored in requests
// and read by other threads.
ResultPtr MakeResult(VorlenResult result) {
  return std::make_shared<const VorlenResult>(std::move(result));
}

// The request-kind handlers, one row per kind. A code without a row completes with no result.
using HandlerFn = ResultPtr (*)(Workspace& workspace, Request& request);

// Hands the request to `run` as its own class; another class under the kind's code is an
// invalid request.
template <class R, class Run>
ResultPtr WithTyped(Request& request, Run run) {
  // The kind code alone does not prove the class, since the two are set separately; the cast keeps
  // a mismatched pair from being read as the wrong type.
  auto* typed = dynamic_cast<R*>(&request);
  if (typed == nullptr) {
    return MakeResult(VorlenResult(ResultCode::InvalidParameters,
                                   UserTextId::Workspace_Error_InvalidRequest, {}));
  }
  return run(*typed);
}

template <class R, auto Method>
ResultPtr RunTyped(Workspace& workspace, Request& request) {
  // Method is a template argument, so each instance is a plain function that fits HandlerFn, and a
  // table row needs no stored state.
  return WithTyped<R>(request, [&](R& typed) { return (workspace.*Method)(typed); });
}

// The item operations of merge-resolution sessions own no state of their own: each run borrows
// the workspace.
template <class Operations, class R, auto Method>
ResultPtr RunSessionOperation(Workspace& workspace, Request& request) {
  return WithTyped<R>(request, [&](R& typed) {
    // The operations object lives for this one call, so nothing may be kept in its members for a
    // later request; lasting state belongs in the workspace.
    Operations operations(workspace);
    return (operations.*Method)(typed);
  });
}
// Shorthand for the rows whose operations all belong to MergeResolutionItemOperations; a row for
// another operations class names RunSessionOperation in full.
template <class R, auto Method>
constexpr auto RunItemOperation = &RunSessionOperation<MergeResolutionItemOperations, R, Method>;

// One table row: the kind that a request reports and the function that casts the request and runs
// it.
struct Handler {
  RequestKind kind;
  HandlerFn run;
};

// A new request kind needs a row here, or RunHandler answers null for it and the request completes
// without a result. The class named in a row must be the one that carries the kind, otherwise each
// such request is refused as invalid. DeleteWorkspaceCL is overloaded, so its row needs the cast
// to pick the version that takes a request.
const Handler kHandlers[] = {
    {RequestKind::EditWorkspaceSettings,
     &RunTyped<RequestEditWorkspaceSettings, &Workspace::EditWorkspaceSettings>},
    {RequestKind::SubmitWorkspaceCL,
     &RunTyped<RequestSubmitWorkspaceCL, &Workspace::SubmitWorkspaceCL>},
    {RequestKind::SubmitWorkspaceFiles,
     &RunTyped<RequestSubmitWorkspaceFiles, &Workspace::SubmitWorkspaceFiles>},
    {RequestKind::EditWorkspaceCL, &RunTyped<RequestEditWorkspaceCL, &Workspace::EditWorkspaceCL>},
    {RequestKind::DeleteWorkspaceCL,
     &RunTyped<RequestDeleteWorkspaceCL,
               static_cast<ResultPtr (Workspace::*)(RequestDeleteWorkspaceCL&)>(
                   &Workspace::DeleteWorkspaceCL)>},
    {RequestKind::MoveFileOpsToWorkspaceCL,
     &RunTyped<RequestMoveFileOpsToWorkspaceCL, &Workspace::MoveFileOpsToWorkspaceCL>},
    {RequestKind::RevertWorkspaceCL,
     &RunTyped<RequestRevertWorkspaceCL, &Workspace::RevertWorkspaceCL>},
    {RequestKind::SaveLocalChangeListRevision,
     &RunTyped<RequestSaveLocalChangeListRevision, &Workspace::SaveLocalChangeListRevision>},
    {RequestKind::SaveNewRepositoryMap,
     &RunTyped<RequestSaveNewRepositoryMap, &Workspace::SaveNewRepositoryMap>},
    {RequestKind::RefreshFileOperations,
     &RunTyped<RequestRefreshFileOperations, &Workspace::UpdateActiveFileOperations>},
    {RequestKind::ReloadIgnoreRules,
     &RunTyped<RequestReloadIgnoreRules, &Workspace::ReloadAllIgnoreRules>},
    {RequestKind::ReconcileDirectory,
     &RunTyped<RequestReconcileDirectory, &Workspace::ReconcileDirectory>},
    {RequestKind::ReconcileFile, &RunTyped<RequestReconcileFile, &Workspace::ReconcileFile>},
    {RequestKind::CleanWorkspace, &RunTyped<RequestCleanWorkspace, &Workspace::CleanWorkspace>},
    {RequestKind::MarkForAdd, &RunTyped<RequestMarkForAdd, &Workspace::MarkForAdd>},
    {RequestKind::MarkForEdit, &RunTyped<RequestMarkForEdit, &Workspace::MarkForEdit>},
    {RequestKind::MarkForDelete, &RunTyped<RequestMarkForDelete, &Workspace::MarkForDelete>},
    {RequestKind::AddOrEdit, &RunTyped<RequestAddOrEdit, &Workspace::MarkForAddOrEdit>},
    {RequestKind::Move, &RunTyped<RequestMove, &Workspace::Move>},
    {RequestKind::Rename, &RunTyped<RequestRename, &Workspace::Rename>},
    {RequestKind::RefreshWorkspace,
     &RunTyped<RequestRefreshWorkspace, &Workspace::RefreshWorkspace>},
    {RequestKind::SyncToRevision, &RunTyped<RequestSyncToRevision, &Workspace::SyncToRevision>},
    {RequestKind::Revert, &RunTyped<RequestRevert, &Workspace::Revert>},
    {RequestKind::UndoRevision, &RunTyped<RequestUndoRevision, &Workspace::UndoRevision>},
    {RequestKind::CreateMergeResolutionSession,
     &RunTyped<RequestCreateMergeResolutionSession, &Workspace::CreateMergeResolutionSession>},
    {RequestKind::GetMergeResolutionSessions,
     &RunTyped<RequestGetMergeResolutionSessions, &Workspace::GetMergeResolutionSessions>},
    {RequestKind::GetMergeResolutionSession,
     &RunTyped<RequestGetMergeResolutionSession, &Workspace::GetMergeResolutionSession>},
    {RequestKind::RefreshMergeResolutionSession,
     &RunTyped<RequestRefreshMergeResolutionSession, &Workspace::RefreshMergeResolutionSession>},
    {RequestKind::CancelMergeResolutionSession,
     &RunTyped<RequestCancelMergeResolutionSession, &Workspace::CancelMergeResolutionSession>},
    {RequestKind::CompareAgainst, &RunTyped<RequestCompareAgainst, &Workspace::CompareAgainst>},
    {RequestKind::MergeAgainst, &RunTyped<RequestMergeAgainst, &Workspace::MergeAgainst>},
    {RequestKind::AcceptMergeResult,
     &RunTyped<RequestAcceptMergeResult, &Workspace::AcceptMergeResult>},
    {RequestKind::ForceRevisionOnFile,
     &RunTyped<RequestForceRevisionOnFile, &Workspace::ForceRevisionOnFile>},
    {RequestKind::AdvanceMergeResolutionItem,
     &RunSessionOperation<MergeResolutionItemAdvance, RequestAdvanceMergeResolutionItem,
                          &MergeResolutionItemAdvance::AdvanceMergeResolutionItem>},
    {RequestKind::ApplyMergeResolutionSession,
     &RunTyped<RequestApplyMergeResolutionSession, &Workspace::ApplyMergeResolutionSession>},
    {RequestKind::UseCurrentMergeResolutionItem,
     RunItemOperation<RequestUseCurrentMergeResolutionItem,
                      &MergeResolutionItemOperations::UseCurrentMergeResolutionItem>},
    {RequestKind::ResolveStructuralMergeResolutionItem,
     RunItemOperation<RequestResolveStructuralMergeResolutionItem,
                      &MergeResolutionItemOperations::ResolveStructuralMergeResolutionItem>},
    {RequestKind::ResetMergeResolutionItem,
     RunItemOperation<RequestResetMergeResolutionItem,
                      &MergeResolutionItemOperations::ResetMergeResolutionItem>},
    {RequestKind::StashChangeList, &RunTyped<RequestStashChangeList, &Workspace::StashChangeList>},
    {RequestKind::EditStashChangeList,
     &RunTyped<RequestEditStashChangeList, &Workspace::EditStashChangeList>},
    {RequestKind::DeleteStash, &RunTyped<RequestDeleteStash, &Workspace::DeleteStash>},
    {RequestKind::RetrieveStash, &RunTyped<RequestRetrieveStash, &Workspace::RetrieveStash>},
    {RequestKind::ListChangeListAttachments,
     &RunTyped<RequestListChangeListAttachments, &Workspace::ListChangeListAttachments>},
    {RequestKind::UploadChangeListAttachment,
     &RunTyped<RequestUploadChangeListAttachment, &Workspace::UploadChangeListAttachment>},
    {RequestKind::DownloadChangeListAttachment,
     &RunTyped<RequestDownloadChangeListAttachment, &Workspace::DownloadChangeListAttachment>},
    {RequestKind::DeleteChangeListAttachment,
     &RunTyped<RequestDeleteChangeListAttachment, &Workspace::DeleteChangeListAttachment>},
    {RequestKind::ListWorkspaceChangeListAttachments,
     &RunTyped<RequestListWorkspaceChangeListAttachments,
               &Workspace::ListWorkspaceChangeListAttachments>},
    {RequestKind::UploadWorkspaceChangeListAttachment,
     &RunTyped<RequestUploadWorkspaceChangeListAttachment,
               &Workspace::UploadWorkspaceChangeListAttachment>},
    {RequestKind::DownloadWorkspaceChangeListAttachment,
     &RunTyped<RequestDownloadWorkspaceChangeListAttachment,
               &Workspace::DownloadWorkspaceChangeListAttachment>},
    {RequestKind::DeleteWorkspaceChangeListAttachment,
     &RunTyped<RequestDeleteWorkspaceChangeListAttachment,
               &Workspace::DeleteWorkspaceChangeListAttachment>},
    {RequestKind::ListStashAttachments,
     &RunTyped<RequestListStashAttachments, &Workspace::ListStashAttachments>},
    {RequestKind::UploadStashAttachment,
     &RunTyped<RequestUploadStashAttachment, &Workspace::UploadStashAttachment>},
    {RequestKind::DownloadStashAttachment,
     &RunTyped<RequestDownloadStashAttachment, &Workspace::DownloadStashAttachment>},
    {RequestKind::DeleteStashAttachment,
     &RunTyped<RequestDeleteStashAttachment, &Workspace::DeleteStashAttachment>},
};

// A linear search in table order, so with two rows for one kind the first would win. Null means
// that no handler serves the kind.
const Handler* FindHandler(RequestKind kind) {
  for (const Handler& h : kHandlers) {
    if (h.kind == kind) return &h;
  }
  return nullptr;
}

// Stops the watcher's events for the life of the guard, when asked to.
class WatcherPause {
 public:
  // Without a pause to make, the stored pointer is null and the destructor leaves the flag alone.
  // The flag is a plain on/off value without a count, so a guard made inside another one would end
  // the outer pause early; RunInPlace avoids that by checking the flag first.
  WatcherPause(std::atomic<bool>& paused, bool pause) : paused_(pause ? &paused : nullptr) {
    if (paused_) paused_->store(true);
  }
  // Runs on an exception as well, so a handler that throws does not leave the watcher paused.
  ~WatcherPause() {
    if (paused_) paused_->store(false);
  }

 private:
  // Null when this guard made no pause. Otherwise it borrows the workspace's flag, which must
  // outlive the guard.
  std::atomic<bool>* paused_;
};

// Puts the exception's dynamic type before its message. The form of the type name depends on the
// compiler, so the text is for logs and not for comparing.
std::string ExceptionText(const std::exception& e) {
  return std::string(typeid(e).name()) + ": " + e.what();
}

// A caller's work queued through AddWorkerCall. Its code is outside the kind table: it is
// neither stored nor sent, and no handler row serves it.
class WorkerCallRequest : public WorkspaceRequest {
 public:
  // The value must stay different from the real request kinds, because ProcessRequest looks up the
  // traits of a kind before it recognizes a worker call by its class.
  static constexpr RequestKind kKind = static_cast<RequestKind>(1000);

  explicit WorkerCallRequest(Workspace::WorkerCall call)
      : WorkspaceRequest(kKind), call_(std::move(call)) {}

  // Called by ProcessRequest on the worker, inside the work mutex. A call that returns null
  // completes its request without a result.
  ResultPtr Run(Workspace& workspace) const { return call_(workspace); }

 private:
  Workspace::WorkerCall call_;
};

}  // namespace

// The three deadlines start at the present moment, so the first login attempt is due as soon as
// the worker has loaded the workspace, with no interval to wait out.
Workspace::Workspace()
    : next_reconnect_(Clock::now()),
      next_root_change_check_(Clock::now()),
      next_watcher_flush_(Clock::now()) {}

// The worker uses nearly all members, so it has to be joined before they are destroyed.
Workspace::~Workspace() { Shutdown(); }

// Checks the description, claims the workspace, builds its parts and starts the worker. The slow
// work, loading and logging in, happens on that thread, so an Ok here means that the workspace has
// started and not that it is ready; the initialized notifications tell that.
Status Workspace::Initialize(WorkspaceDesc description, InitializationParams parameters) {
  // The stop flag is never lowered here, so an object that was shut down is refused too. A call
  // that failed before the lifetime mark was taken leaves all three conditions false and may be
  // repeated.
  if (worker_.joinable() || lifetime_mark_ || stop_requested_) {
    return Status::Error("a workspace object is initialized once");
  }
  const std::string name = description.Name.value_or("");
  // The name goes into the folder paths and the mutex names below, so it must be checked before
  // either is built.
  if (!Validation::IsValidWorkspaceName(name)) {
    return Status(ResultCode::InvalidParameters, "invalid workspace name '" + name + "'");
  }
  if (IsBlank(description.WorkspacePath)) {
    return Status(ResultCode::InvalidParameters, "workspace '" + name + "' has no root folder");
  }
  VSCM_ASSIGN_OR_RETURN(std::string data_dir, Utils::GetApplicationDataPath());
  VSCM_ASSIGN_OR_RETURN(paths_,
                        WorkspacePaths::Build(data_dir, name, description.Username.value_or(""),
                                              description.ServerGUID.value_or("")));
  mutexes_ = WorkspaceMutexTable::For(paths_.LocksFolder, description.Username.value_or(""),
                                      description.ServerGUID.value_or(""), name);
  // Taken before any part is built and held until Shutdown. IsWorkspaceInUse looks for this same
  // file, which is how other processes learn that the workspace is loaded.
  VSCM_ASSIGN_OR_RETURN(InUseMark mark, InUseMark::Create(mutexes_.LifetimeMutexFile));
  lifetime_mark_ = std::move(mark);

  name_ = name;
  parameters_ = std::move(parameters);
  // One certificate for the login and every data connection: transfer contracts are bound to
  // the certificate the login presented. Without a configured one the user's kept certificate
  // serves, read (or, the first time, made) while the worker loads the workspace's state.
  if (parameters_.ClientCertificate) {
    // A future that is already fulfilled lets the login read both kinds of certificate in the same
    // way.
    std::promise<CertificatePtr> given;
    given.set_value(parameters_.ClientCertificate);
    client_certificate_ = given.get_future().share();
  } else {
    // The lambda copies data_dir and does not touch the workspace, so it can run beside the rest
    // of Initialize. A failure becomes a null certificate, which CreateVorlenClientAndLogIn turns
    // into a failed login.
    client_certificate_ = std::async(std::launch::async, [data_dir]() -> CertificatePtr {
                            auto kept = KeptClientCertificate::LoadOrCreateIn(data_dir);
                            return kept.ok() ? std::move(kept).value() : nullptr;
                          }).share();
  }
  // Set before the parts are built, because they are handed this pointer by value and would keep a
  // null one.
  logger_ = &LogManager::GetLogger("[workspace][" + name_ + "]");
  // The normalized path is written back into the description, so the stored text and root_path_
  // name the folder in the same way.
  root_path_ = NormalizeWorkspaceRootPath(*description.WorkspacePath);
  description.WorkspacePath = root_path_;
  // Copied now because the description is moved from a few lines below, while the changelist store
  // still needs the user name.
  const std::string user = description.Username.value_or("");
  {
    MutexLock lock(description_mu_);
    description_ = std::move(description);
  }
  file_revisions_ = std::make_unique<FileRevisions>(
      FileRevisions::Files{paths_.FilesNotAtLatestFile, paths_.FilesDeletedFile,
                           paths_.RevisionsFile, paths_.LastAccessTimesFile});
  // Without metadata writes there is no snapshot at all: index_snapshot_ stays null, links_ is
  // given that null further down, and InitializeAsync tests the pointer before using it.
  if (parameters_.SaveMetadata) {
    index_snapshot_ = std::make_unique<IndexSnapshot>(paths_.IndexSnapshotFile);
    file_revisions_->SetSnapshot(index_snapshot_.get());
  }
  workspace_cls_ = std::make_unique<WorkspaceChangeListStore>(paths_.WorkspaceCLsFile, user,
                                                              parameters_.SaveMetadata);
  // The index comes before the links, the reconciler, the sync and the selection, which are
  // constructed with references to it. These references last for the life of the workspace, so
  // index_ must not be replaced later.
  index_ = std::make_unique<WorkspaceIndex>(root_path_, *file_revisions_, logger_);
  submitted_files_ = std::make_unique<SubmittedFiles>(paths_.SubmittedFilesFile);
  index_->SetSubmittedFiles(submitted_files_.get());
  folder_history_ = std::make_unique<FolderHistory>(paths_.FolderHistoryFile);
  tags_ = std::make_unique<ChangeListTags>(paths_.ChangelistTagsFile);
  links_ = std::make_unique<RepositoryLinkSet>(
      RepositoryLinkSet::Settings{paths_.MetadataFolder, parameters_.SaveMetadata,
                                  parameters_.SaveFileRevisions},
      *index_, *folder_history_, *tags_, logger_);
  links_->SetSnapshot(index_snapshot_.get());
  stash_lists_ = std::make_unique<StashLists>(paths_.LocalStashesFile, paths_.RemoteStashesFile);
  attachments_ = std::make_unique<WorkspaceAttachments>(
      AttachmentServices{*this, paths_, parameters_.SaveMetadata, *links_, logger_,
                         ClientOfWorker(), [this] { return LocalUserName(); }});
  // Both stash classes are built from this one set of services. The lambda that updates the remote
  // stashes reads sync_ when it is called, not now: sync_ is made further down, so none of the
  // constructors in between may call it.
  const StashServices stash_services{*this,
                                     *index_,
                                     *stash_lists_,
                                     *workspace_cls_,
                                     *file_revisions_,
                                     root_path_,
                                     parameters_,
                                     logger_,
                                     ClientOfWorker(),
                                     [this] { return LocalUserName(); },
                                     [this] { return FetchServerId(); },
                                     InPlaceRunner(),
                                     [this] { return sync_->UpdateActiveRemoteStashes(); },
                                     ChangeNotifier(),
                                     WorkspaceCLsChangeNotifier()};
  // The submitter gets the pending operations and the submitted files by reference and therefore
  // sees later changes to them without being told.
  submitter_ = std::make_unique<WorkspaceSubmitter>(
      SubmitServices{*this, *index_, file_ops_, *file_revisions_, *submitted_files_, name_,
                     root_path_, parameters_, logger_, ClientOfWorker(), InPlaceRunner(),
                     [this] { return UpdateFileServerDatabase(); }, ChangeNotifier(),
                     WorkspaceCLsChangeNotifier()});
  stashes_ = std::make_unique<WorkspaceStashes>(stash_services);
  retrieval_ = std::make_unique<StashRetrieval>(stash_services);
  merge_sessions_ = std::make_unique<MergeResolutionSessionStore>(*this);
  tools_ = std::make_unique<ExternalTools>(
      ExternalToolServices{*this, logger_, [this] { ClearTemporaryFiles(); },
                           [this] { return stop_requested_.load(); }, ChangeNotifier()});
  ignore_rules_ = std::make_unique<IgnoreRuleLoader>(root_path_, *index_, *links_, logger_);
  reconciler_ = std::make_unique<WorkspaceReconciler>(
      root_path_, *index_, *ignore_rules_,
      [this](std::shared_ptr<Request> request) { AddLowPriorityRequest(std::move(request)); });
  reconciler_->SetLogger(logger_);
  // The sync shares the description together with its mutex, and refresh_cache_ as well, so a
  // change it makes there is seen by the whole workspace. Code on either side must take
  // description_mu_ before touching the description.
  sync_ = std::make_unique<WorkspaceSync>(
      SyncServices{*this, *index_, *links_, file_ops_, *file_revisions_, *stash_lists_,
                   *folder_history_, *reconciler_, paths_, root_path_, parameters_, logger_,
                   description_mu_, description_, refresh_cache_, ClientOfWorker(),
                   [this](RepositoryLink& link, const RequestFileOpsResult& answer, bool& changed) {
                     return ApplyFileOpsAnswer(link, answer, changed);
                   },
                   ChangeNotifier()});
  selection_ = std::make_unique<WorkspaceSelection>(root_path_, *index_, *links_, *ignore_rules_);
  marking_ = std::make_unique<FileMarking>(*this, logger_);
  move_ = std::make_unique<FileMove>(*this, logger_);
  revert_ = std::make_unique<FileRevert>(*this, logger_);
  undo_ = std::make_unique<RevisionUndo>(UndoServices{*this, logger_, InPlaceRunner()});
  // The reconciler calls back into the workspace through these two functions. They are set here,
  // before the worker starts, because the worker's first reconcile may already need them.
  reconciler_->SetDropFile([this](WorkspaceFile& file) { RemoveWorkspaceFileIfNecessary(file); });
  reconciler_->SetLocalOperationCheck([this](const WorkspaceFile& file) {
    return AreThereFileOpsByLocalUserForWorkspaceFile(file);
  });
  // The watcher's events enter through these sinks. Reported paths are only collected, and
  // requests go to the low-priority queue, so the watcher does not itself change the file model
  // here.
  watcher_router_ = std::make_unique<WatcherEventRouter>(
      root_path_, *links_,
      WatcherEventRouter::Sinks{
          [this](const std::string& name) { ReportWatcherPath(name); },
          [this](std::shared_ptr<Request> request) { AddLowPriorityRequest(std::move(request)); },
          [this] { return FileWatcherPaused(); }},
      logger_);

  std::error_code ec;
  // A root that cannot be created is logged and does not fail the start.
  if (!fs::exists(root_path_, ec)) {
    fs::create_directories(root_path_, ec);
    if (ec) {
      DiagLogExtensions::DiagError(logger_,
                                   DiagTextId::Workspace_Log_FailedToCreateDirectoryException,
                                   {root_path_, ec.message()});
    }
  }
  initialized_ = false;
  // Queued while no worker exists yet, so it is at the front of the normal queue when the first
  // request is taken.
  if (parameters_.InitialRequest) AddRequest(parameters_.InitialRequest);
  // Last of all, since the thread uses the members built above without further synchronization.
  worker_ = std::thread([this] { ThreadUpdate(); });
  return Status::Ok();
}

// Safe to repeat: the destructor calls it again after an explicit shutdown, when there is no
// thread left to join and no mark to drop. The order matters: the worker is stopped and joined
// first, and only then are the watcher, the leftover requests and the client dealt with, as the
// worker uses them all.
void Workspace::Shutdown() {
  // The logger exists once the mark has been taken, so this test also keeps an object that was
  // never initialized from logging through a null pointer.
  const bool running = worker_.joinable() || lifetime_mark_.has_value();
  if (running) {
    DiagLogExtensions::DiagInfo(logger_, DiagTextId::Workspace_Log_ShuttingDownTheWorkspace,
                                {name_});
  }
  // The worker's flag first: whoever sees the queues closed also sees the worker stopping.
  stop_requested_ = true;
  {
    MutexLock lock(queue_mu_);
    // Set under the queue lock, so each Enqueue either gets its request in before this point,
    // where it is completed below, or sees the flag and completes the request itself.
    stopping_ = true;
  }
  // The worker may be in its idle wait; waking it spares the join the rest of that time.
  Wake();
  if (worker_.joinable()) worker_.join();
  file_watcher_.reset();
  file_watcher_running_ = false;
  // Also for a workspace that never started: whatever was queued still completes.
  CompleteQueuedRequestsAtShutdown();
  if (client_) {
    client_->Release();
    client_.reset();
  }
  // The kept certificate may still be read or made on its own thread (a load that failed before
  // the login needed it); it must end while the process's libraries and logs are still up.
  if (client_certificate_.valid()) client_certificate_.wait();
  // Dropped last, so another process does not see the workspace as free while this one is still
  // finishing its work.
  lifetime_mark_.reset();
}

// --- Queues ------------------------------------------------------------------------------------

void Workspace::AddRequest(RequestPtr request) { Enqueue(std::move(request), false); }

// Wraps a function as a request, so that it runs on the worker in queue order and under the work
// mutex. The callback is attached before the request is queued; afterwards the worker could
// complete the request before the callback was in place.
Workspace::RequestPtr Workspace::AddWorkerCall(WorkerCall call,
                                               Request::CompletedCallback on_completed) {
  auto request = std::make_shared<WorkerCallRequest>(std::move(call));
  if (on_completed) request->SetOnCompleted(std::move(on_completed));
  AddRequest(request);
  return request;
}
void Workspace::AddLowPriorityRequest(RequestPtr request) { Enqueue(std::move(request), true); }

// Puts the request in one of the two queues and wakes the worker. A null request is ignored, and
// one that comes after shutdown began is completed as failed on the caller's own thread.
void Workspace::Enqueue(RequestPtr request, bool low_priority) {
  if (!request) return;
  {
    MutexLock lock(queue_mu_);
    if (!stopping_) {
      (low_priority ? low_priority_request_queue_ : request_queue_).push_back(std::move(request));
      // Marks the request as handed over, so a pointer that is still set after the lock means that
      // it was refused.
      request = nullptr;
    }
  }
  if (request) {
    // Too late: the worker is gone, and a caller polling for completion must not wait forever.
    request->SetResult(MakeResult(VorlenResult(ResultCode::Failed, "The workspace is shut down.")));
    // Done outside queue_mu_, so a completion callback can queue something itself without meeting
    // a lock that its own thread holds.
    request->Complete();
    return;
  }
  Wake();
}

// The low-priority queue is reached only when the normal one is empty. With reconciles A and B
// waiting and a revert queued while A runs, the revert goes next and B after it. Null means that
// both queues are empty.
Workspace::RequestPtr Workspace::TakeNextRequest() {
  MutexLock lock(queue_mu_);
  for (auto* queue : {&request_queue_, &low_priority_request_queue_}) {
    if (!queue->empty()) {
      RequestPtr request = std::move(queue->front());
      queue->pop_front();
      return request;
    }
  }
  return nullptr;
}

// Moves both queues into one list under the lock, normal requests first, and completes them after
// releasing it. Shutdown calls this once the worker has been joined, so no request can be taken
// and completed at the same time.
void Workspace::CompleteQueuedRequestsAtShutdown() {
  std::deque<RequestPtr> left;
  {
    MutexLock lock(queue_mu_);
    left = std::move(request_queue_);
    for (auto& r : low_priority_request_queue_) left.push_back(std::move(r));
    request_queue_.clear();
    low_priority_request_queue_.clear();
  }
  for (const RequestPtr& request : left) {
    request->SetResult(MakeResult(
        VorlenResult(ResultCode::Failed, "The workspace shut down before the request ran.")));
    request->Complete();
  }
}

void Workspace::Wake() { wake_.Set(); }

void Workspace::WaitForWake(std::chrono::milliseconds timeout) { wake_.WaitFor(timeout); }

// --- Work mutex --------------------------------------------------------------------------------

bool Workspace::ExecuteActionInGlobalMutex(const std::function<void()>& action) {
  // The shared way out of a unit of work that could not run: a warning, one more on the failure
  // counter, and the false that tells the caller its action was skipped.
  auto fail = [this](DiagTextId id, std::initializer_list<FormatArg> args) {
    DiagLogExtensions::DiagWarn(logger_, id, args);
    global_mutex_failures_.fetch_add(1);
    return false;
  };
  auto mutex = NamedMutex::Open(mutexes_.WorkMutexName, mutexes_.WorkMutexFile);
  if (!mutex.ok()) {
    return fail(DiagTextId::Workspace_Log_FailedToAcquireGlobalMutexForWorkspace, {name_});
  }
  // The wait is limited by work_mutex_wait_. On a timeout the action does not run at all, so
  // callers must check the answer wherever something depends on the action.
  auto waited = mutex->Wait(work_mutex_wait_);
  if (!waited.ok() || *waited == NamedMutex::WaitResult::kTimedOut) {
    return fail(DiagTextId::Workspace_Log_FailedToAcquireGlobalMutexForWorkspace, {name_});
  }
  if (*waited == NamedMutex::WaitResult::kAbandoned) {
    // The metadata may be half written by the owner that died; this unit of work is skipped
    // and the next one starts clean (the mutex is released when the handle closes).
    return fail(
        DiagTextId::
            Workspace_Log_AnotherInstanceOfTheWorkspaceFailedToReleaseItsGlobalMutexException,
        {name_, "the previous owner ended while holding the mutex"});
  }
  // Runs on the calling thread. An exception from the action passes through to the caller, and the
  // lock is released on its way.
  action();  // the handle's destructor releases the mutex, also on an exception
  return true;
}

// Answers from the lifetime file alone, without loading anything. The user, server and name must
// be those given to Initialize, and the lock folder must be the same one, or the check looks at a
// different file.
bool Workspace::IsWorkspaceInUse(std::string_view user, std::string_view server_guid,
                                 std::string_view name) {
  auto data_dir = Utils::GetApplicationDataPath();
  if (!data_dir.ok()) return true;  // cannot tell: in use, so no second load goes through
  auto folder = WorkspacePaths::MetadataFolderOf(*data_dir, name);
  if (!folder.ok()) return false;  // no workspace of that name can be loaded
  const auto table = WorkspaceMutexTable::For(*folder + "/Locks", user, server_guid, name);
  return InUseMark::IsMarked(table.LifetimeMutexFile);
}

// The qualified call picks the free function of the same name; without the qualifier the method
// would call itself.
std::string Workspace::GetWorkspaceLifetimeMutexName(std::string_view user,
                                                     std::string_view server_guid,
                                                     std::string_view name) {
  return vscm::GetWorkspaceLifetimeMutexName(user, server_guid, name);
}

// --- Worker thread ----------------------------------------------------------------------------

void Workspace::ThreadUpdate() {
  SetCurrentThreadName("Workspace:" + name_);
  // A reset asked for in an earlier run is carried out before the first load, so that the load
  // finds the old files already gone. The flag is cleared and saved in the same unit of work;
  // otherwise the next start would reset again.
  if (Description().HardResetRequested) {
    try {
      ExecuteActionInGlobalMutex([this] {
        ApplyHardReset();
        {
          MutexLock lock(description_mu_);
          description_.HardResetRequested = false;
        }
        Status saved = Save();
        if (!saved.ok()) logger_->Error(saved.message());
      });
    } catch (const std::exception& e) {
      logger_->Error("A general exception has occured: " + std::string(e.what()));
    } catch (...) {
      logger_->Error("A general exception has occured: unknown exception");
    }
  }
  // Each pass is one round, then an idle wait that ends early on Wake, then the handing over of
  // watcher paths when that is due. The paths become low-priority requests, which the next round
  // picks up.
  while (!stop_requested_) {
    Round round = Round::kDone;
    try {
      round = RunRound();
    } catch (const std::exception& e) {
      // A worker never dies of an exception: log it and go on with the next round.
      logger_->Error("A general exception has occured: " + std::string(e.what()));
      DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_Message, {ExceptionText(e)});
    } catch (...) {
      logger_->Error("A general exception has occured: unknown exception");
    }
    // Only a load that could not get the work mutex ends up here. The attempt has already waited
    // for the mutex, so no idle wait is added.
    if (round == Round::kRetryNow) continue;
    WaitForWake(kIdleWait);
    if (Clock::now() >= next_watcher_flush_) {
      FlushWatcherPaths();
      next_watcher_flush_ = Clock::now() + kWatcherFlushInterval;
    }
  }
}

// One round: load if that has not been done, connect if due, take in changes made by other
// processes, empty the queues and save what changed. Requests wait until a login has been
// attempted once; after that they run even without a connection, which is what makes offline work
// possible.
Workspace::Round Workspace::RunRound() {
  if (!initialized_) {
    if (!ExecuteActionInGlobalMutex([this] { InitializeAsync(); })) return Round::kRetryNow;
  }
  ConnectIfDue();
  if (connection_state_ == 2 || login_attempted_) {
    // The flag makes this happen once per object, so a later reconnect does not reconcile the
    // whole root again.
    if (parameters_.ReconcileOnFirstConnection && !initial_reconcile_queued_) {
      auto reconcile = std::make_shared<RequestReconcileDirectory>();
      reconcile->Path = root_path_;
      reconcile->Recursive = true;
      reconcile->QueueSubdirectories = true;
      AddLowPriorityRequest(std::move(reconcile));
      initial_reconcile_queued_ = true;
    }
    // Before the requests, so that they work on the changelists and stashes as other processes
    // last saved them.
    ExecuteActionInGlobalMutex([this] { DetectAndProcessExternalChangesToWorkspace(); });
    RunRequestLoop();
  }
  // Inside the work mutex like every writer of the revision files, so that the save merges with
  // what another process saved; a round that cannot have the mutex leaves it to the next.
  if (file_revisions_->PendingAccessTimeChanges() > 0) {
    ExecuteActionInGlobalMutex([this] {
      Status saved = file_revisions_->SaveIfDirty(parameters_.SaveFileRevisions);
      if (!saved.ok()) logger_->Error(saved.message());
    });
  }
  SaveFileOpsIfChanged();
  return Round::kDone;
}

// The state is 0 without a connection, 1 during an attempt and 2 when connected. An attempt is
// made only from 0 and only after the reconnect time has passed.
void Workspace::ConnectIfDue() {
  // A connection that was lost is noticed here, between rounds, and puts the state back to 0 so
  // that the checks below can start a new attempt.
  if (client_ && !client_->IsConnectionOpened()) connection_state_ = 0;
  const auto now = Clock::now();
  if (connection_state_ != 0 || now < next_reconnect_) return;
  // With a single attempt allowed, one failure ends the matter. A success sets the count back to
  // 0, so a connection lost later is still renewed.
  if (parameters_.SingleLoginAttempt && failed_login_count_ > 0) return;
  connection_state_ = 1;
  DiagLogExtensions::DiagInfo(logger_, DiagTextId::Workspace_Log_InitiatingConnectionTo,
                              {parameters_.ServerAddress.value_or("")});
  VorlenResult result = CreateVorlenClientAndLogIn();
  login_attempted_ = true;
  if (result.Code != ResultCode::Ok) {
    {
      MutexLock lock(login_result_mu_);
      // Stored before the failure count goes up, so whoever sees the new count finds the result
      // that belongs to it.
      last_login_result_ = MakeResult(std::move(result));
    }
    failed_login_count_.fetch_add(1);
    connection_state_ = 0;
  } else {
    // Waiting callers judge the login by this count: a success ends the failing spell.
    failed_login_count_ = 0;
    connection_state_ = 2;
  }
  login_settled_.Set();
  // Counted from the end of the attempt, so a login that takes long is still followed by a full
  // pause.
  next_reconnect_ = Clock::now() + kReconnectInterval;
}

// Runs requests until the queues are empty or a stop is asked for. The work mutex is taken anew
// for each one, which gives other processes a turn between two requests.
void Workspace::RunRequestLoop() {
  while (!stop_requested_) {
    RequestPtr request = TakeNextRequest();
    if (!request) break;
    try {
      const bool ran = ExecuteActionInGlobalMutex([&] { ProcessRequest(request); });
      // A false answer means that ProcessRequest never ran, so nothing else will complete this
      // request.
      if (!ran && !request->Completed()) {
        // Taken from its queue, so it must still complete: its caller is polling.
        request->SetResult(MakeResult(VorlenResult(
            ResultCode::Failed, "The workspace is in use by another process; try again.")));
        request->Complete();
      }
    } catch (const std::exception& e) {
      logger_->Error("A general exception has occured: " + std::string(e.what()));
      DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_Message, {ExceptionText(e)});
      // The handler may have thrown after its request was completed, for example from a completion
      // callback; the check keeps a result that was already given.
      if (!request->Completed()) {
        request->SetResult(MakeResult(VorlenResult(ResultCode::Exception)));
        request->Complete();
      }
    } catch (...) {
      logger_->Error("A general exception has occured: unknown exception");
      if (!request->Completed()) {
        request->SetResult(MakeResult(VorlenResult(ResultCode::Exception)));
        request->Complete();
      }
    }
    // Also after a failed request, since its handler may have changed part of the tree before it
    // stopped.
    CheckForChanges();
  }
}

// Runs one queued request from start to completion on the worker: publish it as the current one,
// honor an early cancel, run it with the watcher paused if its kind asks for that, then store the
// result and complete it.
void Workspace::ProcessRequest(const RequestPtr& request) {
  {
    MutexLock lock(current_request_mu_);
    current_request_ = request;
    // Raised under the same lock as the pointer is set, so a poller always reads a request
    // together with its own number and can tell two requests of one kind apart.
    ++current_request_serial_;
  }
  struct ClearCurrent {
    Workspace* ws;
    // As a destructor this also runs on the cancelled path and on an exception, so a finished
    // request does not stay visible as the current one.
    ~ClearCurrent() {
      MutexLock lock(ws->current_request_mu_);
      ws->current_request_.reset();
    }
  } clear{this};

  if (request->Cancel()) {
    // Its caller gave up on it while it was queued and was told it failed: it must not run now.
    request->SetResult(MakeResult(
        VorlenResult(ResultCode::Failed, "The request was cancelled before it started.")));
    request->Complete();
    return;
  }
  request->MarkStarted();
  // Lets the request reach the connection's state while it runs. It is null as long as no client
  // has been made, and handlers must allow for that.
  request->SetConnection(client_ ? client_->Connection() : nullptr);
  const RequestKindInfo* kind = FindRequestKind(request->Type());
  ResultPtr result;
  {
    WatcherPause pause(file_watcher_paused_, kind && kind->pauses_watcher);
    const auto started = Clock::now();
    auto* call = dynamic_cast<WorkerCallRequest*>(request.get());
    // A worker call is recognized by its class before the kind table is asked, since the table has
    // no row for it.
    result = call ? call->Run(*this) : RunHandler(*request);
    if (kind && kind->timed) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      DiagLogExtensions::DiagInfo(logger_, DiagTextId::Workspace_Log_SyncToRevisionMs,
                                  {static_cast<int64_t>(ms)});
    }
  }
  // A null result leaves the request without one, yet it is still completed. The watcher pause has
  // ended by now, because its guard belongs to the inner block.
  if (result) request->SetResult(std::move(result));
  request->Complete();
}

// Lets one handler use another without going through the queue, where it would wait for itself.
// The inner request is not made current, marked as started or completed, so pollers keep seeing
// the outer request and the caller takes the result from the return value.
ResultPtr Workspace::RunInPlace(Request& request) {
  const RequestKindInfo* kind = FindRequestKind(request.Type());
  // An outer pause stays in force: only the first pause lifts it.
  WatcherPause pause(file_watcher_paused_,
                     kind && kind->pauses_watcher && !file_watcher_paused_.load());
  return RunHandler(request);
}

// Null can mean a kind without a row as well as a handler with nothing to report, so a caller that
// needs proof that the work was done must treat null as failure, as CleanWorkspace does.
ResultPtr Workspace::RunHandler(Request& request) {
  const Handler* handler = FindHandler(request.Kind());
  return handler ? handler->run(*this, request) : nullptr;
}

// Compares the tree's change counter with the value seen last and notifies once, however many
// changes lie between. If the counter went from 40 to 57 during a sync, listeners hear of it once.
void Workspace::CheckForChanges() {
  if (Clock::now() <= next_root_change_check_) return;
  const int32_t count = RootChangeCount();
  if (count != last_seen_root_change_count_) {
    last_seen_root_change_count_ = count;
    Notify(change_notification_);
  }
  next_root_change_check_ += kChangeCheckInterval;
}

// Collects a path until the next flush. The set drops repeats and the vector keeps the order of
// arrival, so a file saved five times between two flushes gives one reconcile.
void Workspace::ReportWatcherPath(const std::string& workspace_file_name) {
  MutexLock lock(watcher_mu_);
  if (pending_watcher_path_set_.insert(workspace_file_name).second) {
    pending_watcher_paths_.push_back(workspace_file_name);
  }
}

// Takes the whole batch under the lock and queues the requests after releasing it, so an event
// that arrives meanwhile waits only for the swap and lands in the next batch. Set and vector must
// be emptied together, or a path left in the set would never be reported again.
void Workspace::FlushWatcherPaths() {
  std::vector<std::string> paths;
  {
    MutexLock lock(watcher_mu_);
    paths.swap(pending_watcher_paths_);
    pending_watcher_path_set_.clear();
  }
  for (std::string& path : paths) {
    auto reconcile = std::make_shared<RequestReconcileFile>();
    reconcile->WorkspaceFileName = std::move(path);
    AddLowPriorityRequest(std::move(reconcile));
  }
}

// --- Loading -----------------------------------------------------------------------------------

void Workspace::InitializeAsync() {
  // The whole load runs on the worker inside the work mutex, called from RunRound until it
  // succeeds once. Each step may rely on those before it, so the order must be kept.
  ClearTemporaryFiles();
  // Taken only where it was made from the very bytes the stored files hold now.
  if (index_snapshot_) index_snapshot_->Read();
  // Revision data comes before the links, whose loading fills the file model, and before the loop
  // that marks files not at their latest revision.
  file_revisions_->Load({parameters_.LoadFilesNotAtLatest, parameters_.LoadFilesDeleted,
                         parameters_.LoadRevisions, parameters_.LoadLastAccessTimes},
                        logger_);
  LoadLinksAndHistory();
  if (index_snapshot_) {
    // What this load had to derive anew is there for the next one.
    Status written = index_snapshot_->WriteIfChanged();
    if (!written.ok()) logger_->Error(written.message());
  }
  workspace_cls_->Load(logger_);
  LoadFileOps();
  attachments_->LoadWorkspaceChangeListAttachments();
  stash_lists_->Load(parameters_.LoadStashLists, logger_);
  attachments_->LoadStashAttachments();
  ReconcileFilesNotAtLatest();
  // After the file model and the changelists: the drift check reads both.
  merge_sessions_->LoadMergeResolutionSessions();
  // Started after the model is loaded, so the events find the links that the router consults. The
  // null check keeps a repeated load from making a second watcher.
  if (parameters_.WatchFiles && !file_watcher_) CreateFileWatcher(root_path_);
  // Set near the end: if an earlier step throws, the flag stays false and the next round runs the
  // load again.
  initialized_ = true;
  DiagLogExtensions::DiagInfo(logger_, DiagTextId::Workspace_Log_WorkspaceIsReady, {name_});
  Notify(initialized_first_);
  Notify(initialized_second_);
}

void Workspace::LoadLinksAndHistory() {
  // Once per object, even when a later step of the load threw and the load runs again.
  if (!links_->Links().empty()) return;
  links_->LoadRepositoryLinks(Description().RepositoryMap);
  folder_history_->Load(parameters_.LoadFolderHistory, logger_);
  for (RepositoryLink* link : links_->Links()) {
    // Each link's files must be in the index before its ignore rules are read and before the flags
    // are computed for the whole tree below.
    links_->PopulateChangeListsAndFilesFromRepositoryLink(*link);
    ignore_rules_->ReloadIgnoreRulesForRepositoryLink(*link);
  }
  // One pass over the tree after the rules of all links are known, rather than one pass per link.
  ignore_rules_->RefreshIgnoreFlagsRecursively(*index_->RootDirectory());
  // When the tags cannot be loaded they are rebuilt from the links' changelists, which is why the
  // links come first, and are saved for the next start.
  if (!tags_->Load(parameters_.LoadChangelistTags, logger_)) {
    tags_->Rebuild(links_->AllChangeLists());
    Status saved = tags_->Save(parameters_.SaveMetadata);
    if (!saved.ok()) logger_->Error(saved.message());
  }
  for (uint64_t wuid : file_revisions_->GetFilesNotAtLatest()) {
    // A stored id may belong to a file that the index no longer holds; such an entry is passed
    // over.
    if (WorkspaceFile* file = index_->GetWorkspaceFileByWUID(wuid)) {
      file->SetNewRevisionAvailable(true);
    }
  }
}

// Empties the temp folder but keeps the folder itself. An entry that cannot be deleted is logged
// and the rest are still tried. Whatever a tool still needs must not lie here when this is called.
void Workspace::ClearTemporaryFiles() {
  std::error_code ec;
  if (!fs::is_directory(paths_.TempFolder, ec)) return;
  // The entries are collected first and deleted afterwards, so that the folder does not change
  // under its iterator.
  std::vector<fs::path> files, folders;
  for (const auto& entry : fs::directory_iterator(paths_.TempFolder, ec)) {
    (entry.is_directory(ec) ? folders : files).push_back(entry.path());
  }
  for (const fs::path& file : files) {
    // Remove also returns false, without an error, for a file that is already gone; only a real
    // error is logged.
    if (!fs::remove(file, ec) && ec) {
      DiagLogExtensions::DiagError(
          logger_, DiagTextId::Workspace_Log_FailedToDeleteTheTemporaryFileExplanation,
          {file.string(), ec.message()});
    }
  }
  for (const fs::path& folder : folders) {
    // This function reports an error by returning the largest value of its count type, which is
    // what the cast of -1 gives.
    if (fs::remove_all(folder, ec) == static_cast<std::uintmax_t>(-1) || ec) {
      DiagLogExtensions::DiagError(
          logger_, DiagTextId::Workspace_Log_FailedToDeleteTheTemporaryDirectoryExplanation,
          {folder.string(), ec.message()});
    }
  }
}

// Throws away what is known about the server's history so that the following load starts empty. It
// touches stored metadata only: the user's files, the changelists and the stashes are not in the
// list. It must run inside the work mutex and before InitializeAsync.
void Workspace::ApplyHardReset() {
  {
    MutexLock lock(description_mu_);
    // With the newest known changelist back at 0, the history counts as not yet fetched.
    description_.MostRecentCLID = 0;
  }
  auto report = [this](const std::error_code& ec) {
    if (ec) logger_->ErrorFormat("Exception: {0}", {ec.message()});
  };
  std::error_code ec;
  fs::remove_all(paths_.ReposFolder, ec);
  report(ec);
  for (const std::string* file :
       {&paths_.RevisionsFile, &paths_.FilesNotAtLatestFile, &paths_.FilesDeletedFile,
        &paths_.LastAccessTimesFile, &paths_.FolderHistoryFile}) {
    // Removing a file that does not exist is no error here, so a missing one is not logged.
    fs::remove(*file, ec);
    report(ec);
  }
  if (fs::exists(paths_.ResetFile, ec)) {
    // Holds what SaveNewRepositoryMap wrote before the restart. The index and the reconciler are
    // given a pointer into refresh_cache_, so they must be given a new one whenever that member is
    // emptied or replaced.
    refresh_cache_ = Utils::LoadAndDeserializeFromFile<RefreshCache>(paths_.ResetFile, nullptr,
                                                                     /*fallback=*/false);
    index_->SetRefreshCache(refresh_cache_ ? &*refresh_cache_ : nullptr);
    reconciler_->SetRefreshCache(refresh_cache_ ? &*refresh_cache_ : nullptr);
  }
}

// Records a new map for the next start; the running links are not rebuilt here. The cache is
// written first and the reset flag saved last, so a failure in between leaves the workspace with
// its old map and no reset pending.
ResultPtr Workspace::SaveNewRepositoryMap(RequestSaveNewRepositoryMap& request) {
  if (!request.RepositoryMap) {
    return MakeResult(VorlenResult(ResultCode::InvalidParameters,
                                   UserTextId::Workspace_Error_InvalidRequest, {}));
  }
  // What the next start needs to take a file nobody touched since as its revision: the time it
  // had when last known unchanged, with the size and MD5 of that revision.
  RefreshCache cache;
  for (uint64_t wuid : index_->GetListOfWorkspaceFileWUIDS()) {
    const WorkspaceFile* file = index_->GetWorkspaceFileByWUID(wuid);
    // A file that is not on disk has no time or content worth carrying over the reset.
    if (file == nullptr || !file->Has(WorkspaceFileFlag::PresentOnWorkspace)) continue;
    const int64_t ticks = index_->GetLastAccessTimeByWUID(wuid);
    const uint32_t have = index_->GetCurrentFileRevisionNumberByWUID(wuid);
    // Zero stands for no recorded time or no revision held. Leaving these files out also keeps the
    // subtraction below from wrapping around.
    if (ticks == 0 || have == 0) continue;
    // Null when the history lacks that revision.
    if (const WorkspaceFile::Operation* op = file->GetOperationAtRevision(have - 1)) {
      cache[wuid] = RefreshCacheFileData{ticks, op->FS, op->MD5};
    }
  }
  if (Status written = Utils::SerializeAndSaveToFile(cache, paths_.ResetFile, nullptr,
                                                     /*safe=*/false);
      !written.ok()) {
    logger_->Error(written.message());
    return MakeResult(VorlenResult(ResultCode::Failed, written.message()));
  }
  WorkspaceDesc before;
  {
    MutexLock lock(description_mu_);
    before = description_;
    description_.RepositoryMap = *request.RepositoryMap;
    // Map and flag change under one lock, so no reader of the description sees the new map without
    // the reset that must go with it.
    description_.HardResetRequested = true;
  }
  if (Status saved = Save(); !saved.ok()) {
    // The workspace stays bound to its old map rather than to one it could not record.
    {
      MutexLock lock(description_mu_);
      description_.RepositoryMap = before.RepositoryMap;
      description_.HardResetRequested = before.HardResetRequested;
    }
    logger_->Error(saved.message());
    return MakeResult(VorlenResult(ResultCode::Failed, saved.message()));
  }
  return MakeResult(VorlenResult(ResultCode::Ok));
}

// Without a watcher the workspace still runs: the failure is logged, and changes on disk are then
// found by reconciles only.
void Workspace::CreateFileWatcher(const std::string& root_path) {
  auto watcher = FileWatcher::Create(root_path, watcher_router_->Handlers());
  if (!watcher.ok()) {
    DiagLogExtensions::DiagError(
        logger_, DiagTextId::Workspace_Log_Message,
        {"Failed to create file system watcher. Error: " + watcher.status().message()});
    return;
  }
  file_watcher_ = std::move(watcher).value();
  file_watcher_->Start();
  file_watcher_running_ = true;
}

// Runs inside the work mutex at the start of each round that serves requests, so the files
// compared here are not being written by another workspace process at that moment.
void Workspace::DetectAndProcessExternalChangesToWorkspace() {
  if (workspace_cls_->ChangedOnDisk()) {
    workspace_cls_->Load(logger_);
    Notify(change_notification_);
    // The reloaded changelists may name files whose state is out of date here, so a refresh is
    // queued at normal priority, ahead of pending reconciles.
    AddRequest(std::make_shared<RequestRefreshWorkspace>());
  }
  // A local stash made by another workspace of the same user on this server shows up here.
  if (stashes_->ReloadLocalListIfChangedOnDisk()) Notify(change_notification_);
  // The merge-session store checks its file here.
  if (merge_sessions_->ChangedOnDisk()) merge_sessions_->LoadMergeResolutionSessions();
}

// --- Ignore rules and reconcile ---------------------------------------------------------------

ResultPtr Workspace::ReloadAllIgnoreRules(RequestReloadIgnoreRules&) {
  // Only the rules are reloaded in this request. The walk over the tree follows at low priority,
  // so requests of the user that are already waiting come first.
  ignore_rules_->ReloadAllIgnoreRules();
  // The hints the reload cleared are computed again.
  auto reconcile = std::make_shared<RequestReconcileDirectory>();
  reconcile->Path = root_path_;
  reconcile->Recursive = true;
  reconcile->QueueSubdirectories = true;
  AddLowPriorityRequest(std::move(reconcile));
  return nullptr;
}

ResultPtr Workspace::ReconcileDirectory(RequestReconcileDirectory& request) {
  // The reconciler reports through the model it changes, so the request completes without a
  // result; the same holds for a single file.
  reconciler_->ReconcileDirectory(request);
  return nullptr;
}

ResultPtr Workspace::ReconcileFile(RequestReconcileFile& request) {
  reconciler_->ReconcileFile(request);
  return nullptr;
}

// Brings the root to exactly one changelist: refresh, revert everything pending, delete extra
// files, then force the sync. It stops at the first step that fails, and the steps already done
// are not taken back.
ResultPtr Workspace::CleanWorkspace(RequestCleanWorkspace& request) {
  const auto failed = [](const ResultPtr& result) {
    return result != nullptr && result->Code != ResultCode::Ok;
  };
  // The revert and the sync must answer: a step that says nothing has not been done.
  const auto unanswered = [] { return MakeResult(VorlenResult(ResultCode::Failed)); };
  RequestRefreshWorkspace refresh;
  // The refresh may raise the newest known changelist, so it comes before the target is chosen.
  // Unlike the later steps it may answer null, which counts as success.
  if (ResultPtr result = RunHandler(refresh); failed(result)) return result;
  const uint64_t most_recent = Description().MostRecentCLID;
  // Changelist 0 in the request stands for the newest. With 120 as the newest, 0 gives 120 and 95
  // stays 95, while 130 is refused; with no known changelist at all the target is 0 and is refused
  // too.
  const uint64_t target = request.ChangeListId != 0 ? request.ChangeListId : most_recent;
  if (target == 0 || target > most_recent) {
    return MakeResult(
        VorlenResult(ResultCode::InvalidParameters, UserTextId::Workspace_Error_InvalidClid, {}));
  }
  // Pending operations go first, so that the files they cover are back at plain revisions before
  // the extra files are looked for.
  RequestRevert revert;
  revert.Directories = {0};
  ResultPtr reverted = RunHandler(revert);
  if (reverted == nullptr) return unanswered();
  if (failed(reverted)) return reverted;

  RequestReconcileDirectory reconcile;
  reconcile.Path = root_path_;
  reconcile.Recursive = true;
  // The walk has to be finished when this call returns, because RemoveExtraFiles comes right after
  // it; queued subdirectories would be visited only after this request.
  reconcile.QueueSubdirectories = false;
  reconciler_->ReconcileDirectory(reconcile);
  if (reconciler_->RemoveExtraFiles(request) > 0) {
    return MakeResult(VorlenResult(ResultCode::Failed, "Some extra files could not be deleted."));
  }

  RequestSyncToRevision sync;
  sync.Directories = {0};
  sync.ChangeListId = target;
  // Force and the two settings below make the sync overwrite local edits and drop files that the
  // target does not have, which is the point of a clean.
  sync.Force = true;
  sync.KeepModifiedFiles = false;
  sync.RemoveFilesNotInRevision = true;
  ResultPtr synced = RunHandler(sync);
  if (synced == nullptr) return unanswered();
  if (failed(synced)) return synced;
  return MakeResult(VorlenResult(ResultCode::Ok));
}

// --- Description and settings -----------------------------------------------------------------

Status Workspace::Save() {
  if (!parameters_.SaveMetadata) return Status::Ok();
  // Works on a copy, so that turning it into text and writing it need no lock on the description.
  const WorkspaceDesc description = Description();
  VSCM_ASSIGN_OR_RETURN(std::string text, Utils::SerializeJson(description, /*indented=*/true));
  const std::optional<StoredFileStamp> stamp = StoredFileStamp::Of(paths_.DescriptionFile);
  {
    MutexLock lock(description_mu_);
    // Not written by this process yet: the file as it found it stands for the last write.
    if (!saved_description_ && stamp) {
      // Only for the first save of this process: if the text on disk is equal, it is taken as
      // already written, and a start that changes nothing does not rewrite the file.
      if (IndexSnapshot::ReadSource(paths_.DescriptionFile) == text) {
        saved_description_ = SavedDescription{text, stamp};
      }
    }
    // The same text as the file already holds: writing and flushing it again changes nothing.
    if (saved_description_ && stamp && saved_description_->text == text &&
        saved_description_->stamp == stamp) {
      return Status::Ok();
    }
  }
  // Written atomically: a torn description would lose the workspace's binding to its server.
  VSCM_RETURN_IF_ERROR(Utils::SerializeAndSaveToFile(description, paths_.DescriptionFile, nullptr,
                                                     /*safe=*/true));
  MutexLock lock(description_mu_);
  saved_description_ =
      SavedDescription{std::move(text), StoredFileStamp::Of(paths_.DescriptionFile)};
  return Status::Ok();
}

// Returns a copy made under the lock, since the worker and callers on other threads may change the
// description. For several fields that belong together, call it once and read them all from that
// one copy.
WorkspaceDesc Workspace::Description() const {
  MutexLock lock(description_mu_);
  return description_;
}

// The name used for the login and also for looking up cached sign-in tokens. A blank login name
// counts as not given.
std::string Workspace::EffectiveLoginName() const {
  if (!IsBlank(parameters_.LoginName)) return *parameters_.LoginName;
  return Description().Username.value_or("");
}

// Changes the preferred file servers. The choice is checked against the file server database,
// which is fetched now if none is held, so without one the edit needs a connection.
ResultPtr Workspace::EditWorkspaceSettings(RequestEditWorkspaceSettings& request) {
  if (IsEmptyFileServerEdit(request)) {
    return MakeResult(VorlenResult(ResultCode::InvalidParameters,
                                   UserTextId::Workspace_Error_NoEditOptionsSpecified, {}));
  }
  if (!file_server_database_ && (!UpdateFileServerDatabase() || !file_server_database_)) {
    return MakeResult(VorlenResult(
        ResultCode::Failed, UserTextId::Workspace_Error_FailedToRetrieveFileServerDatabase, {}));
  }
  // The preferences are applied to a copy, so a rejected edit leaves the live description as it
  // was.
  WorkspaceDesc edited = Description();
  VorlenResult result = ApplyFileServerPreferences(request, *file_server_database_, edited);
  if (!result.IsOk()) return MakeResult(std::move(result));
  {
    MutexLock lock(description_mu_);
    // Only these two fields are copied back, so a change that another thread made to the rest of
    // the description in the meantime is kept.
    description_.PrimaryFS = edited.PrimaryFS;
    description_.SecondaryFS = edited.SecondaryFS;
  }
  Status saved = Save();
  if (!saved.ok()) return MakeResult(VorlenResult(saved.code(), saved.message()));
  return MakeResult(std::move(result));
}

void Workspace::SetFileServerDatabase(std::optional<FileServerDatabase> database) {
  file_server_database_ = std::move(database);
}

// Replaces the held database only after a complete answer has been parsed. On any failure it
// returns false and the earlier database stays in use.
bool Workspace::UpdateFileServerDatabase() {
  if (!client_ || !client_->IsConnectionOpened()) return false;
  auto answer = client_->GetFSDatabase();
  if (!answer || answer->Code != ResultCode::Ok || !answer->jsonFSDatabase) return false;
  auto database = Utils::DeserializeFromJsonString<FileServerDatabase>(*answer->jsonFSDatabase);
  if (!database) return false;
  file_server_database_ = std::move(*database);
  return true;
}

// This and the two fetches below return null without an open connection, so callers must check the
// pointer before they look at the code.
std::shared_ptr<GetServerInfoResult> Workspace::FetchServerInfo() {
  if (!client_ || !client_->IsConnectionOpened()) return nullptr;
  return client_->GetServerInfo();
}

std::shared_ptr<GetUserDatabaseResult> Workspace::FetchUserDatabase() {
  if (!client_ || !client_->IsConnectionOpened()) return nullptr;
  return client_->GetUserDatabase();
}

// Used for new changelist ids through FindNewChangeListId, which first makes sure that it is on
// the worker's thread, the one that owns the client.
std::shared_ptr<AllocateServerIdResult> Workspace::FetchServerId() {
  if (!client_ || !client_->IsConnectionOpened()) return nullptr;
  return client_->AllocateServerId();
}

// InitializeAsync raises both on the worker once the load is done, so they should be set before
// Initialize starts that thread.
void Workspace::SetInitializedNotifications(Notification first, Notification second) {
  initialized_first_ = std::move(first);
  initialized_second_ = std::move(second);
}

// ConnectIfDue stores failed attempts here and leaves the value alone on a success, so the failure
// count has to be read as well to judge the present state.
std::shared_ptr<const VorlenResult> Workspace::LastLoginResult() const {
  MutexLock lock(login_result_mu_);
  return last_login_result_;
}

// --- Current request view -------------------------------------------------------------------

namespace {}  // namespace

// A copy of the reference, asked outside the lock: the worker may clear it any moment.
Workspace::RequestPtr Workspace::CurrentRequest() const {
  MutexLock lock(current_request_mu_);
  return current_request_;
}

// Nullopt means that nothing is running at the moment, which differs from a running request with
// an empty status.
std::optional<std::string> Workspace::GetCurrentRequestStatus() const {
  const RequestPtr r = CurrentRequest();
  return r ? std::optional<std::string>(r->GetStatus()) : std::nullopt;
}

std::optional<std::string> Workspace::GetCurrentRequestStatusAdditionalInfo() const {
  const RequestPtr r = CurrentRequest();
  return r ? std::optional<std::string>(r->GetStatusAdditionalInfo()) : std::nullopt;
}

int64_t Workspace::GetCurrentRequestTotalBytesReceived() const {
  const RequestPtr r = CurrentRequest();
  return r ? r->TotalBytesReceived() : int64_t{0};
}

int64_t Workspace::GetCurrentRequestTotalBytesSent() const {
  const RequestPtr r = CurrentRequest();
  return r ? r->TotalBytesSent() : int64_t{0};
}

// A reading of the running request for a progress display, or nullopt when there is none or it has
// just completed.
std::optional<Workspace::RequestProgress> Workspace::GetCurrentRequestProgress() const {
  RequestPtr request;
  RequestProgress progress;
  {
    MutexLock lock(current_request_mu_);
    request = current_request_;
    // Read under the same lock as the pointer, so the number belongs to this request; a changed
    // number tells a poller to start its display afresh.
    progress.serial = current_request_serial_;
  }
  if (!request || request->Completed()) return std::nullopt;
  // The values are read one after another while the worker may be updating them, so they can be
  // slightly out of step with each other.
  progress.done = request->Progress.Current.load();
  progress.total = request->Progress.Total.load();
  progress.bytes_total = request->Progress.TransferBytes.load();
  if (progress.bytes_total > 0) {
    // Both directions count together: with 2000 bytes expected, 600 received and 400 sent give
    // 1000 done. When no total is known, the field keeps its initial value.
    progress.bytes_done = request->TotalBytesReceived() + request->TotalBytesSent();
  }
  return progress;
}

// True says that the request was told to stop, not that it has stopped; it ends when its handler
// notices. Requests that are still queued are not affected.
bool Workspace::CancelCurrentRequest() {
  const RequestPtr r = CurrentRequest();
  if (!r) return false;
  r->RequestCancel();
  return true;
}

// --- Connection --------------------------------------------------------------------------------

VorlenResult Workspace::CreateVorlenClientAndLogIn() {
  if (IsBlank(parameters_.ServerAddress)) {
    return VorlenResult(ResultCode::Failed, "The workspace has no server address.");
  }
  client_ = std::make_unique<VorlenClient>();
  client_->Initialize(name_, *parameters_.ServerAddress);
  const VorlenKey key = parameters_.LoginKey.value_or(VorlenKey());
  // Called when the server answers the login with an identity-provider challenge. It captures the
  // workspace, which is sound because the login runs on the worker and Shutdown joins that thread
  // before anything is destroyed.
  auto handler = [this](const LoginResult::OIDCChallenge& challenge,
                        const OIDCTokenAcquireContext& context,
                        const CancellationToken& cancel) -> Result<OIDCTokenResult> {
    return AcquireSignInToken(challenge, context, cancel);
  };
  // The same certificate that later data connections present; it is null when the kept one could
  // be neither read nor made.
  const CertificatePtr certificate = ClientCertificate();
  if (!certificate) return VorlenResult(ResultCode::Failed, "No client certificate could be made.");
  VorlenClient::AnyResult result =
      client_->Login(EffectiveLoginName(), key, parameters_.ServerMustProvideTrustedCertificate,
                     certificate, handler, {}, VorlenClient::kDefaultOidcTimeoutMs,
                     parameters_.ServerCertificateSha256Thumbprint, nullptr);
  if (!result) return VorlenResult(ResultCode::Failed);
  if (result->Code != ResultCode::Ok) return *result;
  // Connected from here on; the worker settles the state from the answer.
  connection_state_ = 2;
  // Waiting callers are released as soon as the server has accepted the login, without waiting for
  // the follow-up work in CompleteLogin.
  login_settled_.Set();
  VorlenResult completed = CompleteLogin(*result);
  if (completed.Code != ResultCode::Ok) {
    // The server had accepted the login but the follow-up failed, so the connection is given up,
    // and ConnectIfDue sets the state back to 0.
    client_->Release();
    return completed;
  }
  connection_state_ = 2;
  return completed;
}

// Gathers the sign-in settings from the parameters and leaves the decision to
// AcquireWorkspaceSignInToken.
OIDCTokenResult Workspace::AcquireSignInToken(const LoginResult::OIDCChallenge& challenge,
                                              const OIDCTokenAcquireContext& context,
                                              const CancellationToken& cancel) {
  WorkspaceSignInOptions options;
  options.User = EffectiveLoginName();
  options.LoginHint = parameters_.OidcLoginHint;
  options.Prompt = parameters_.OidcPrompt;
  options.TrySilentFirst = parameters_.OidcTrySilentFirst;
  options.AllowRefresh = parameters_.AllowSignInRefresh;
  options.AllowInteractive = parameters_.AllowInteractiveSso;
  // The same limit that was passed to Login, so the browser sign-in and the login that waits for
  // it are given equal time.
  options.Timeout = std::chrono::milliseconds(VorlenClient::kDefaultOidcTimeoutMs);
  return AcquireWorkspaceSignInToken(challenge, options, cancel);
}

}  // namespace vscm
