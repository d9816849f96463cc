// WorkspaceHelper: the facade through which the command line, the editor host and the MCP tool
// server use the workspace engine. It holds at most one loaded workspace and the connection
// settings that carry over from one load to the next, and runs named commands on the loaded
// workspace: command name and JSON parameters in, a result record (or its JSON) out.
//
// Threads: commands may run on several caller threads at once; each waits for the workspace's
// worker, which runs the queued requests one at a time. Loading and unloading wait until the
// running commands are done. The live model is read only on the worker (RunOnWorker).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "foundation/crypto/crypto.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "helper/records/load_workspace_records.h"
#include "helper/records/status_records.h"
#include "helper/records/workspace_selection_records.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/engine/workspace.h"

namespace vscm {

class WorkspaceHelper {
 public:
  using Parameters = WorkspaceHelperParameters;
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  // The longest wait for the first login of a load; the engine bounds one login by 300 s.
  static constexpr std::chrono::seconds kConnectWait{310};
  // How often the waits look at the workspace's login state.
  static constexpr std::chrono::milliseconds kPollInterval{50};

  WorkspaceHelper();
  ~WorkspaceHelper();  // unloads
  WorkspaceHelper(const WorkspaceHelper&) = delete;
  WorkspaceHelper& operator=(const WorkspaceHelper&) = delete;

  // The process's helper, made on the first call. Tests may make helpers of their own.
  static WorkspaceHelper& GetInstance();

  // Sets up the data directory and the logger once; true.
  bool Init();

  // Writes one plain line for the person (a setup failure of a load).
  using LineWriter = std::function<void(std::string_view)>;
  // Where those lines go; standard error until set. The command line points it at its
  // console, whose writers a tool call of the MCP server captures.
  void SetFailureLineWriter(LineWriter writer);

  // --- Loading (helper/core/workspace_loading.cpp) -------------------------------------------
  // Loads the workspace that the JSON LoadWorkspaceRequest names, unloading the loaded one
  // first. A failed login leaves the new workspace loaded (its worker keeps retrying).
  LoadWorkspaceResult LoadWorkspace(std::string_view json);
  // The loaded workspace already is the one `request` asks for, with the same settings.
  bool CanReuseLoadedWorkspace(const LoadWorkspaceRequest& request) const;
  // Shuts the loaded workspace down, if any; the JSON of a VorlenResult with code 0.
  std::string UnloadWorkspace();
  // A one-command process: the workspaces it loads watch no files (the process ends before an
  // outside change could matter), and an unload stops the workspace and saves as usual but
  // leaves its file model to the end of the process instead of freeing it file by file. What
  // the phases before a command freed goes back to the system when it starts, so that it does
  // not add to the command's peak.
  void SetEndsAfterOneCommand(bool ends) { ends_after_one_command_ = ends; }
  // Whether the answers of the file-operation, status, changelist and undo commands list every
  // link's pending operations, which an editor shows; the command line prints none of them and
  // turns the copy off. On unless set.
  void SetAnswersListPendingOperations(bool list) { answers_list_pending_ops_ = list; }
  bool AnswersListPendingOperations() const { return answers_list_pending_ops_; }
  // The saved workspaces whose root holds `path`.
  GetAvailableWorkspacesResult GetAvailableWorkspacesByPath(std::string_view path) const;
  // The same, JSON in and out.
  std::string GetAvailableWorkspacesByPath_S(std::string_view json) const;
  // The three below try the load lock shared through std::shared_lock, which the analysis does
  // not follow.
  // What the loaded workspace's running request is doing; none when idle, when nothing is
  // loaded, and while a load or unload is under way. Never blocks.
  std::optional<WorkspaceStatusDetails> GetWorkspaceStatusDetails() const
      VSCM_NO_THREAD_SAFETY_ANALYSIS;
  // How far that request is in its own count; none as above. Never blocks.
  std::optional<Workspace::RequestProgress> GetCurrentRequestProgress() const
      VSCM_NO_THREAD_SAFETY_ANALYSIS;
  // 0 with nothing loaded and while a load or unload is under way. Never blocks.
  int64_t GetNumFailedWorkspaceGlobalMutexAcquisitions() const VSCM_NO_THREAD_SAFETY_ANALYSIS;
  bool IsWorkspaceLoaded() const;

  // --- Commands (helper/core/workspace_helper.cpp) ---------------------------------------------
  // Runs the command on the loaded workspace; never null. Unknown names answer Failed.
  ResultPtr ProcessRequest(std::string_view command, const std::string& json);
  // The same, with the answer as JSON text through the contract of its own type.
  std::string ProcessRequestJson(std::string_view command, const std::string& json);

  // For handlers (called inside ProcessRequest, with the workspace loaded). ProcessRequest holds
  // the load lock shared around the handler, which the analysis cannot follow into a handler
  // reached through the command table: these four are left out of it.
  // Queues the request and waits for it: its result, or null when it completed without one.
  // UserNotLoggedIn at once while the workspace's logins fail; the request is then cancelled
  // so that it does not run later.
  ResultPtr QueueAndWait(const std::shared_ptr<Request>& request) VSCM_NO_THREAD_SAFETY_ANALYSIS;
  // Runs `call` on the worker thread and answers what it returned.
  ResultPtr RunOnWorker(Workspace::WorkerCall call) VSCM_NO_THREAD_SAFETY_ANALYSIS;
  // The loaded workspace; valid inside a handler.
  Workspace& LoadedWorkspace() const VSCM_NO_THREAD_SAFETY_ANALYSIS { return *workspace_; }
  // The loaded workspace's root as the engine normalised it.
  std::string WorkspaceRoot() const VSCM_NO_THREAD_SAFETY_ANALYSIS;
  const LogManager::AotLog& Logger() const { return *logger_; }

  // Waits for a queued request of `workspace`, as QueueAndWait does after queuing.
  static ResultPtr WaitForRequestToProcess(Workspace& workspace, Request& request);

 private:
  // Fills the still empty connection settings from the saved login binding; its key and
  // thumbprint only when it was saved for this endpoint and server GUID.
  bool LoadBinding(const std::optional<std::string>& request_endpoint,
                   const std::optional<std::string>& server_guid);
  // The stored description and the engine's parameters; false with `failure` set.
  bool SetupWorkspaceDescAndParams(WorkspaceDesc& desc, Workspace::InitializationParams& params,
                                   std::string& failure);
  static VorlenResult WaitForWorkspaceToConnect(Workspace& workspace);
  // Writes a setup failure through the failure line writer.
  void SayFailure(const std::string& line) const;
  void ApplyLoadRequest(const LoadWorkspaceRequest& request);
  LoadWorkspaceResult LoadValidated(const LoadWorkspaceRequest& request) VSCM_REQUIRES(load_mu_);
  LoadWorkspaceResult::WorkspaceDesc DescribeLoadedWorkspace() VSCM_REQUIRES_SHARED(load_mu_);
  // Unloads with the load lock held.
  void UnloadLocked() VSCM_REQUIRES(load_mu_);
  // A refusal while the server refuses a link of the workspace (no read rights, a user its
  // repositories do not know): the same code with those refusals in front of its message. Any
  // other answer as it is.
  ResultPtr WithLinkRefusals(ResultPtr answer) VSCM_REQUIRES_SHARED(load_mu_);

  // Guards workspace_: commands hold it shared, loading and unloading exclusively.
  mutable SharedMutex load_mu_;
  std::unique_ptr<Workspace> workspace_ VSCM_GUARDED_BY(load_mu_);  // null when nothing is loaded
  std::string data_directory_;                                      // ends in "/"; empty until Init
  Parameters parameters_;
  std::optional<VorlenKey> login_key_;  // from the password or the saved binding
  // The loaded workspace's sign-in succeeded.
  bool signed_in_ VSCM_GUARDED_BY(load_mu_) = false;
  const LogManager::AotLog* logger_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> ends_after_one_command_{false};   // see SetEndsAfterOneCommand
  std::atomic<bool> answers_list_pending_ops_{true};  // see SetAnswersListPendingOperations

  mutable Mutex failure_line_mu_;
  LineWriter failure_line_writer_
      VSCM_GUARDED_BY(failure_line_mu_);  // guarded by failure_line_mu_; null: standard error
};

}  // namespace vscm
