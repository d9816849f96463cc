// VorlenServer: the central server. One object runs one named server: it owns the stored state
// under its base path, one worker thread ("VorlenServer Worker") that first runs the start-up
// sequence and then serves, the TLS listener for clients and file servers, and the in-process
// file server "FS-DEFAULT". Status changes go to the host's handlers.
//
// Every connection authenticates with a login request that runs through the server's one FIFO
// queue; its commands are then checked at the intake. Branch requests go from there straight to
// their repository's queue and GetServerInfo is answered at once on the connection's reader,
// whenever the worker sits between requests (WorkerStateGate); everything else is queued, and
// the worker dispatches it by family. A pending request's connection receives a Ping every 3 s.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto/certificate.h"
#include "foundation/json/dictionary.h"
#include "foundation/net/tcp_connection_listener.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/server_configuration.h"
#include "protocol/records/refresh_records.h"
#include "server/branches/repository.h"
#include "server/fileservers/file_server_connections.h"
#include "server/identity/oidc_token_validator.h"
#include "server/intake/connection_session.h"
#include "server/intake/keep_alive_scheduler.h"
#include "server/intake/request_context.h"
#include "server/intake/result_sender.h"
#include "server/intake/worker_state_gate.h"
#include "server/login/login_service.h"
#include "server/startup/default_file_server.h"
#include "server/startup/init_params.h"
#include "server/startup/server_status.h"
#include "server/stashes/stash_requests.h"
#include "server/storage/server_state.h"

namespace vscm {

// What a server is built with; the defaults are the program's.
struct VorlenServerOptions {
  // Makes the in-process file server of each start; null: the real one (InProcessFileServer).
  DefaultFileServerFactory DefaultFileServer;
  // Decides identity tokens of identity-provider logins against the provider's published keys;
  // tests may put their own check here (null: every token is refused).
  IdTokenValidator TokenValidator = OIDCTokenValidator::ValidateIdToken;
  std::chrono::milliseconds KeepAlivePeriod = KeepAliveScheduler::kDefaultPeriod;
  // Runs on the worker before each queued request is dispatched (tests slow requests down);
  // requests run at the intake do not pass here.
  std::function<void(RequestContext&)> BeforeDispatch;
};

class VorlenServer {
 public:
  using InitParams = VorlenServerInitParams;
  using Status = VorlenServerStatus;

  static constexpr std::string_view kDefaultFileServerName = "FS-DEFAULT";
  // The JSON tokens (16 bytes each) a server thread keeps for its next reading: a request of
  // a few thousand operations reads without a new list, a larger one frees its list after.
  static constexpr size_t kKeptJsonTokensPerThread = size_t{1} << 16;

  // An empty server; nothing is read or written.
  explicit VorlenServer(VorlenServerOptions options = {});
  // Shuts down and waits.
  ~VorlenServer();
  VorlenServer(const VorlenServer&) = delete;
  VorlenServer& operator=(const VorlenServer&) = delete;

  // Subscribe before Initialize to see every report.
  void add_OnStatusChanged(StatusChangedHandler handler) { handlers_.Add(std::move(handler)); }

  // Stores the parameters and starts the worker thread, which runs InitAsync and then serves;
  // returns at once. A second call does nothing.
  void Initialize(InitParams params);
  // Sets the stop flag; the worker runs its end sequence (ShuttingDown, then Offline). With
  // `wait` the call returns once the worker has ended (not when called on the worker itself).
  void Shutdown(bool wait);

  // Queues a request (the server's own code and its host use it too). While the server stops,
  // the request is answered Failed at once instead.
  void AddRequest(std::shared_ptr<RequestContext> context);
  // Dispatch by family, then by code; sets the result. The administration family is also run
  // directly, outside the queue, for requests the server makes itself.
  void ProcessRequest(RequestContext& context);
  void ProcessAdminRequest(RequestContext& context);

  LoginService& login() { return login_; }
  // Closes every connection of the user (by its name, or its login name in any case) and drops
  // its login count and session: what a deletion of the user or a change of its password or
  // sign-in method must do. The number of connections closed. `spare`, when given, is left open
  // (the caller closes it once its answer went out).
  int DisconnectUser(const User& user, const ConnectionSession* spare = nullptr);
  // Requests waiting in the queue.
  size_t QueueLength() {
    MutexLock lock(stop_mu_);
    return queue_.size();
  }

  // Registered file servers and their per-repository roles.
  FileServerConnections& file_servers() { return file_servers_; }
  // Queues the event; the worker sends it to every registered file server in turn.
  void RaiseEventOnFileServers(const std::string& event_name,
                               std::optional<std::string> argument = std::nullopt);
  // The in-process file server while it runs; null otherwise (worker thread, or once Running).
  DefaultFileServer* default_file_server() { return default_file_server_.get(); }

  // Ids and keys (any thread).
  Result<uint64_t> ObtainNextAvailableServerId() {
    return state_.ids().ObtainNextAvailableServerId();
  }
  int64_t ObtainNextAvailableFileOpId() { return state_.ids().ObtainNextAvailableFileOpId(); }
  std::optional<VorlenKey> GetUserKey(int32_t user_id) const {
    return state_.store().GetUserKey(user_id);
  }

  // State that start-up fills in. Read it once the server reports Running.
  const std::string& MachineIdentity() const { return machine_identity_; }
  const std::string& ServerName() const { return params_.ServerName; }
  size_t MaxOperationsPerChangeList() const { return params_.MaxOperationsPerChangeList; }
  const ServerPaths& paths() const { return state_.store().paths(); }
  ServerStore& store() { return state_.store(); }
  StashStore& stashes() { return state_.stashes(); }
  // The stash family's handlers and its contract tables (worker thread).
  StashRequests& stash_requests() { return stash_requests_; }
  ServerIdSequence& ids() { return state_.ids(); }
  // The readings of the file-server database and rules texts that the branches share.
  const std::shared_ptr<SharedParse<FileServerDatabase>>& file_server_database_parse() const {
    return file_server_database_parse_;
  }
  const std::shared_ptr<SharedParse<ServerRules>>& rules_parse() const { return rules_parse_; }
  const std::vector<RepositoryDesc>& RepositoryDescriptions() const {
    return state_.repositories();
  }
  // The port the listener bound (0 before it started).
  int ListenerPort() const { return listener_ ? listener_->LocalPort() : 0; }
  std::shared_ptr<const Certificate> certificate() const { return certificate_; }
  Status CurrentStatus() const { return status_.load(); }
  // The loaded repository of that name (ordinal), or null; it lives until shutdown.
  Repository* FindRepository(std::string_view name) const;
  // Runs `f` for every loaded repository under the list's lock; keep it short (queue requests).
  void ForEachRepository(const std::function<void(Repository&)>& f) const;
  // Loads a new repository and starts its thread (repository creation); null when a repository
  // of that name is loaded already.
  Repository* AddRepository(const RepositoryDesc& desc);
  // Takes the repository out of the list and gives it to the caller (repository deletion, on
  // the worker, which alone holds repository pointers); null when it is not loaded.
  std::unique_ptr<Repository> RemoveRepository(const Repository* repository);

  // Administration of users and groups (server/admin). Every handler runs on the worker and
  // first requires the administrator right; the file-server record handlers call the user
  // creation and deletion directly with an internal context.
  bool ValidateRequestHasServerAdminPriviledge(const std::string& user, bool internal);
  // Refreshes the cached user-database text, queues it to every branch and tells the file
  // servers; waits for none of them.
  void PushUserDatabaseUpdateToAllBranchesAndFileServers();
  std::shared_ptr<VorlenResult> OnCreateUserGroupRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnDeleteUserGroupRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnCreateUserRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnChangeUserPasswordRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnChangeUserCertSettingsRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnDeleteUserRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnAssignUserToGroupRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnChangeUserLoginNameRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnEditUserRequest(RequestContext& context);

  // File-server records, repository maps and identity-provider settings (server/admin). Every
  // change of the file-server database is saved and then pushed: the cached text is refreshed,
  // the connection table rebuilt, the text queued to every branch and the file servers told.
  void PushFileServerDatabaseUpdateToAllBranchesAndFileServers();
  std::shared_ptr<VorlenResult> OnCreateFSInfoRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnDeleteFSInfoRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnUpdateFSInfoRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnSetFSAccessToRepositoryRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnUploadRepositoryMapRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnGetOpenIdConnectConfigurationRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnUpdateOpenIdConnectConfigurationRequest(RequestContext& context);

  // Administration of repositories and access rules (server/admin/repository_admin.cpp). Read
  // access to a repository: one of the groups is "Admin" or "FileServers", or the repository's
  // own rules give it at least `level`; server-level rules do not count here.
  bool ValidateGroupAccessToRepository(const std::vector<int32_t>& group_ids,
                                       std::string_view repository, AccessLevel level);
  // Refreshes the cached rules text, queues a snapshot of the rules to every branch and tells the
  // file servers; waits for none of them.
  void ApplyServerRulesToAllRepositoryBranchesAndFS();
  std::shared_ptr<VorlenResult> OnCreateRepositoryRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnDeleteRepositoryRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnDeleteRepositoryBranchRequest(RequestContext& context);
  // The four group-level requests (repository, branch, directory, file) share one handler.
  std::shared_ptr<VorlenResult> OnSetGroupAccessRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnSetFileMaximumRevisionsRequest(RequestContext& context);
  // The longest wait for a repository's thread to delete a branch.
  static constexpr std::chrono::seconds kDeleteBranchTimeout{60};

  // User-level requests (server/user).
  // The loaded repository of that name, ignoring case; null for none.
  Repository* GetRepositoryByName(std::string_view name) const;
  std::shared_ptr<VorlenResult> OnUserGetRepositoryInfoRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnUserGetRepositoryBranchInfoRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnUserGetRepositoryFSInfoRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnGetUserDatabaseRequest(RequestContext& context);
  // The longest wait for one branch of a workspace refresh.
  static constexpr std::chrono::minutes kRefreshBranchTimeout{5};
  // Fans the refresh out to the branches, in request order, and answers the whole.
  void ProcessRefreshWorkspaceRequest(RequestContext& context);
  // The stash part of a refresh: the change query and, when the stamp moved, the stash texts.
  void RefreshStashes(const std::string& user, uint64_t time_stamp, RefreshWorkspaceResult& result);

 private:
  void WorkerMain();
  // The start-up sequence; false after reporting ErrorInitializing.
  bool InitAsync();
  bool Fail(const std::string& text);
  void Report(Status status, std::optional<std::string> message);
  void EndSequence();
  bool SetUpCertificate();
  void CreateDefaultFileServerRecord(const std::string& password);
  bool StartDefaultFileServer(const std::string& password);
  bool AuthenticateTcpConnection(TcpConnection& connection);
  void TcpChannel_OnReceiveCommand(const std::shared_ptr<ConnectionSession>& session,
                                   std::unique_ptr<Record> record);
  void ProcessQueued(const std::shared_ptr<RequestContext>& context);
  // Runs `run` for the request; a handler that throws is logged and answered Exception.
  void RunCaught(RequestContext& context, const std::function<void()>& run);
  // On the connection's reader, while the worker is between requests: hands a branch request to
  // its repository's queue or answers GetServerInfo at once. False, having done nothing, for
  // every other request and whenever the worker is busy: the request then goes to the queue.
  bool RunAtIntake(const std::shared_ptr<RequestContext>& context);
  void ProcessUserRequest(RequestContext& context);
  void ProcessStashRequest(RequestContext& context);
  void FinishFamily(RequestContext& context, std::shared_ptr<const VorlenResult> result,
                    std::string_view family);
  void SetInvalidRepository(RequestContext& context, const std::string& repository);
  std::shared_ptr<VorlenResult> OnUserGetServerInfoRequest(RequestContext& context);
  const User* FindRequestingUser(const RequestContext& context);
  // CreateUser made by the server itself: the user and its key, saved.
  bool HasRepositoryBranch(const std::string& repository, const std::string& branch) const;
  // Hands repository and branch requests to their repository's queue; false for other requests.
  bool RouteToRepository(const std::shared_ptr<RequestContext>& context);
  void LoadRepositories();
  void ShutdownRepositories();

  // File servers (server/fileservers/vorlen_server_file_servers.cpp).
  std::vector<std::string> RepositoryNames() const;
  std::shared_ptr<VorlenResult> OnRegisterFSRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnRaiseEventOnFileServersRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnGetServerBackupDataRequest(RequestContext& context);
  // Changelist metadata files below Repos/, by path relative to the base path.
  Dictionary<std::string, std::string> BuildChangeListMetadataBackupFiles() const;

  LogManager::AotLog& log_;
  VorlenServerOptions options_;
  StatusHandlerList handlers_;
  std::atomic<Status> status_{Status::Offline};

  InitParams params_;
  std::string machine_identity_;
  ServerState state_;

  std::shared_ptr<const Certificate> certificate_;
  std::unique_ptr<TcpConnectionListener> listener_;
  std::unique_ptr<DefaultFileServer> default_file_server_;
  std::atomic<int32_t> default_file_server_starting_{0};

  // Every authenticated connection, for DisconnectUser.
  Mutex sessions_mu_;
  std::vector<std::weak_ptr<ConnectionSession>> sessions_ VSCM_GUARDED_BY(sessions_mu_);

  LoginService login_;
  FileServerConnections file_servers_;
  KeepAliveScheduler keep_alive_;
  ResultSender sender_;

  // Held by the worker whenever it is not waiting for the next request; other threads read the
  // worker's state only inside it.
  WorkerStateGate worker_state_;
  // The queue and the stop flag.
  Mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ VSCM_GUARDED_BY(stop_mu_) = false;
  std::deque<std::shared_ptr<RequestContext>> queue_ VSCM_GUARDED_BY(stop_mu_);
  std::atomic<bool> started_{false};
  std::thread worker_;

  // Made at start-up on the worker; shut down by its end sequence.
  mutable Mutex repositories_mu_;
  std::vector<std::unique_ptr<Repository>> repositories_ VSCM_GUARDED_BY(repositories_mu_);
  // The same repositories by name ignoring case, each name's in the list's order: requests find
  // their repository without a walk of the list.
  std::map<std::string, std::vector<Repository*>, OrdinalIgnoreCaseLess> repositories_by_name_
      VSCM_GUARDED_BY(repositories_mu_);
  void IndexRepository(Repository* repository) VSCM_REQUIRES(repositories_mu_);
  void UnindexRepository(const Repository* repository) VSCM_REQUIRES(repositories_mu_);
  std::shared_ptr<SharedParse<FileServerDatabase>> file_server_database_parse_ =
      std::make_shared<SharedParse<FileServerDatabase>>();
  std::shared_ptr<SharedParse<ServerRules>> rules_parse_ =
      std::make_shared<SharedParse<ServerRules>>();

  StashRequests stash_requests_{*this, log_};
};

}  // namespace vscm
