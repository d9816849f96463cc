// VorlenFileServer: one named file server. It keeps the stored files under its base path with
// the status file fs.json, listens for clients' data connections, and holds three client links
// to the central server: "(FSUser)" for its own requests, "(Pull)" for replication and
// "(FSCallback)", on which it registers and then receives the server's events and contracts.
//
// Its worker "FS-<name>" makes the first connection, then runs a one-second loop: it reconnects
// when a link closed (every two seconds), refreshes the file-server database (and, on a backup
// file server, the copies of the server's files) when an event asked for it, runs a replication
// pass when one is needed, and expires idle contracts of the data plane. Events from the server
// only set flags; the worker acts on them. A replication pass in a connected cycle copies the new
// changelists of repositories it holds as secondary or backup from their primary file server
// (vorlen_file_server_replication.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fileserver/replication/sync_request.h"
#include "fileserver/storage/file_server_storage.h"
#include "fileserver/transfer/transfer_contracts.h"
#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"
#include "foundation/net/tcp_connection_listener.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/handler_lifetime.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/version.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/change_list.h"
#include "protocol/model/file_server_database.h"
#include "protocol/records/change_list_history_records.h"
#include "protocol/records/file_server_link_records.h"
#include "protocol/records/pull_records.h"
#include "protocol/records/server_info_records.h"

namespace vscm {

// The start-up parameters, in the order Initialize takes them.
struct VorlenFileServerParams {
  std::string Name;            // also its user name at the central server
  std::string Password;        // its login secret; never logged
  std::string OwnEndPoint;     // "host:port" where clients reach it; the listener's port
  std::string ServerEndPoint;  // "host:port" of the central server
  std::string Location;        // parent folder of the storage
  bool RequireTrustedServerCertificate = false;
  // Its own certificate: the listener's and the links' client certificate; null: self-signed.
  std::shared_ptr<const Certificate> OwnCertificate;
  // Start-up progress texts; may be empty.
  std::function<void(const std::string&)> Progress;
  // The central server's SHA-256 thumbprint, pinned by every login.
  std::optional<std::string> ServerSha256Thumbprint;
};

// The two central-server requests of replication. An empty function sends the request on its
// link ("(FSUser)" for the changelists, "(Pull)" for the pull contract); a test may answer in
// the server's place.
struct ReplicationRequests {
  std::function<std::shared_ptr<RequestChangeListsResult>(
      const std::string& repository, const std::string& branch, uint64_t start_clid)>
      RequestChangeLists;
  std::function<std::shared_ptr<RequestPullFilesResult>(
      const std::string& repository, const std::string& branch,
      const std::optional<std::string>& file_server, const RevisionsByUID& files)>
      RequestPullFiles;
};

// Settings a host or a test may change; the defaults are the program's.
struct VorlenFileServerOptions {
  // The pause between reconnection attempts.
  std::chrono::milliseconds RetryInterval{2000};
  // One turn of the worker loop.
  std::chrono::milliseconds CycleInterval{1000};
  // The version the file server checks the server's against, asked at every connection; null:
  // the program's own.
  std::function<Version()> ClientVersion;
  // A push or pull contract without traffic for this long is dropped.
  std::chrono::milliseconds ContractIdleTimeout{60000};
  ReplicationRequests Replication;
  // How long a replication keeps asking a source that answers it is still receiving the files
  // itself, before the changelist fails and the next cycle tries again.
  std::chrono::milliseconds SourceCatchUpLimit{60000};
};

class VorlenFileServer {
 public:
  enum class FSConnectionStatus : int32_t {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    FailedToInitialize = 3,
    FailedToConnect = 4,
  };
  using StatusChangedHandler = std::function<void(FSConnectionStatus)>;
  using SyncStatusChangedHandler = std::function<void(const std::string&)>;

  explicit VorlenFileServer(VorlenFileServerOptions options = {});
  // Shuts down and waits.
  ~VorlenFileServer();
  VorlenFileServer(const VorlenFileServer&) = delete;
  VorlenFileServer& operator=(const VorlenFileServer&) = delete;

  // Stores the parameters, opens the storage (load, scan), starts the listener and the worker,
  // and returns before the first connection is made. False (status FailedToInitialize) when
  // hosting cannot start; no thread is left running then.
  bool Initialize(VorlenFileServerParams params);
  // Stops the worker and waits for it (it ends its current step, so a first connection attempt
  // in progress ends first); the links are released and the listener stopped.
  void Shutdown(bool flag = false);

  // Subscriptions; each returns the id that removes it again.
  int64_t add_OnStatusChanged(StatusChangedHandler handler);
  void remove_OnStatusChanged(int64_t id);
  int64_t add_OnSyncStatusChanged(SyncStatusChangedHandler handler);
  void remove_OnSyncStatusChanged(int64_t id);

  FSConnectionStatus ConnectionStatus() const { return connection_status_.load(); }
  const std::string& Name() const { return params_.Name; }
  const std::string& BasePath() const { return base_path_; }
  // The listener's port (0 before it started).
  int ListenerPort() const { return listener_ ? listener_->LocalPort() : 0; }
  const VorlenKey& SessionKey() const { return session_key_; }
  // Null before Initialize.
  FileServerStorage* storage() { return storage_.get(); }
  // The data plane; null before Initialize.
  TransferContracts* transfer() { return transfer_.get(); }
  bool ReplicationNeeded() const { return replication_needed_.load(); }
  bool IsBackupServer() const { return backup_role_.load(); }
  // Database refreshes finished, and connection attempts made; for tests.
  int64_t DatabaseUpdates() const { return database_updates_.load(); }
  int64_t ConnectionAttempts() const { return connection_attempts_.load(); }

  // A server event as the callback link delivers it (public for the link's handler and tests).
  void OnServerRaiseEvent(const FileServerEvent& event);

  // Server backups (fileserver/backup/vorlen_file_server_backup.cpp).
  // "<base>Backup/<server name>/" for the central server last connected; "" before the first
  // connection, or when the server's name cannot stand as a folder name. Any thread.
  std::string GetServerBackupRootPath() const;
  // Keeps a copy of a changelist this file server has replicated, below the backup root, on
  // every file server whatever its backup role. Worker thread (the replication pass). Fails
  // without writing when there is no backup root or a name is no plain folder name.
  Status SaveChangeList(const std::string& repository, const std::string& branch,
                        const ChangeList& changelist);
  // Backup passes that fetched the server's data and wrote it; for tests.
  int64_t BackupPasses() const { return backup_passes_.load(); }
  // Replication queries. The revision file of `op` is stored with the operation's size.
  bool IsFileAlreadyPresentInDepot(const std::string& server, const std::string& repository,
                                   const std::string& branch, const ChangeList::Operation& op);
  // Where this file server reaches file server `name`: its endpoint binding, or "localhost".
  std::string GetPreferredEndpointForFileServer(const std::string& name);
  // The file server a repository's files are replicated from: its primary; "FS-DEFAULT" when
  // there is no database or it has no bindings for the repository; none when it has bindings but
  // no primary (the server then refuses the pull).
  static std::optional<std::string> ReplicationSourceFor(const FileServerDatabase* database,
                                                         const std::string& repository);
  // How far the current pass is for a branch, 0 to 1 (what FileTransferWaitForFS carries).
  float WaitForFSProgress(const std::string& repository, const std::string& branch) const {
    return replication_list_.WaitForFSProgress(repository, branch);
  }

 private:
  bool StartHosting();
  void ThreadUpdate();
  void Cycle();
  void SetConnectionStatus(FSConnectionStatus status);
  void ReportInitProgress(const std::string& text);

  // Links (vorlen_file_server_links.cpp).
  bool RenewVorlenClients();
  bool ConnectAndRegister();
  std::unique_ptr<VorlenClient> MakeLoggedInClient(const std::string& suffix);
  bool RenewCallbackClient();
  void DestroyVorlenClients();
  bool AreAllVorlenClientConnectionsOpened() const;
  void OnServerCommandReceived(TcpConnection& connection, std::unique_ptr<Record> command);
  // Sends a push contract's end to the server on the "(FSUser)" link.
  ResultCode ReportTransferCompletion(const TransferCompletionReport& report);
  // Refreshes, then counts a finished refresh.
  void UpdateFileServerDatabase();
  void RefreshFromFileServerDatabase();
  // With the backup role: fetches the server's stored files on the "(FSUser)" link and writes
  // their copies below the backup root. Worker thread.
  void UpdateServerBackupData();

  // Replication (vorlen_file_server_replication.cpp).
  void ReplicationPass();
  void RunReplicationPass();
  // Queues a SyncRequest for every changelist of the branch after `clid`.
  void UpdateFilesThatNeedSyncingForRepositoryBranch(const std::string& repository,
                                                     const std::string& branch, uint64_t clid);
  // Replicates one changelist; true when the branch's CLID now is the changelist's id.
  bool Sync(SyncRequest& request);
  // Pulls the request's files; an error text, or none when the changelist is stored.
  std::optional<std::string> PullChangeListFiles(SyncRequest& request, bool* failure_reported);
  void ReportSyncFailure(const SyncRequest& request, const std::string& message);
  void RaiseSyncStatus(const std::string& text);
  void AdvanceBranchCLID(const SyncRequest& request);
  uint64_t BranchCLID(const SyncRequest& request);
  // The central server's name as it reported it; names the storage folders.
  std::string ServerName() const;
  std::shared_ptr<RequestChangeListsResult> RequestChangeLists(const std::string& repository,
                                                               const std::string& branch,
                                                               uint64_t start_clid);
  std::shared_ptr<RequestPullFilesResult> RequestPullFiles(
      const std::string& repository, const std::string& branch,
      const std::optional<std::string>& file_server, const RevisionsByUID& files);
  // Keeps a copy of a replicated changelist beside the server's backups (SaveChangeList); a
  // failure is logged and does not fail the replication.
  void KeepReplicatedChangeList(const SyncRequest& request);

  const VorlenFileServerOptions options_;
  VorlenFileServerParams params_;
  std::string base_path_ = "./FS-DEFAULT/";
  VorlenKey session_key_;
  const LogManager::AotLog* log_;
  std::unique_ptr<FileServerStorage> storage_;
  // Both go first at destruction, the listener before the contracts its connections call into,
  // while the links and lists the contracts' workers reach still live.
  std::unique_ptr<TransferContracts> transfer_;
  std::unique_ptr<TcpConnectionListener> listener_;
  // Shared with the handlers of the listener and the callback link, which a connection may
  // still call after this object is gone.
  const std::shared_ptr<HandlerLifetime> lifetime_ = std::make_shared<HandlerLifetime>();

  std::atomic<FSConnectionStatus> connection_status_{FSConnectionStatus::Disconnected};
  // Handler lists are replaced as a whole, so raising one never holds the lock.
  template <class H>
  using HandlerList = std::shared_ptr<const std::vector<std::pair<int64_t, H>>>;
  Mutex handlers_mu_;
  int64_t next_handler_id_ VSCM_GUARDED_BY(handlers_mu_) = 1;
  HandlerList<StatusChangedHandler> status_handlers_ VSCM_GUARDED_BY(handlers_mu_);
  HandlerList<SyncStatusChangedHandler> sync_handlers_ VSCM_GUARDED_BY(handlers_mu_);
  std::string last_progress_;

  std::atomic<bool> stop_{false};
  std::mutex stop_mu_;  // wakes the worker's sleep at a stop
  std::condition_variable stop_cv_;
  std::atomic<bool> replication_needed_{true};
  Mutex refresh_mu_;
  bool refresh_requested_ VSCM_GUARDED_BY(refresh_mu_) = false;
  std::atomic<bool> backup_role_{false};
  std::chrono::steady_clock::time_point next_reconnection_;
  std::atomic<int64_t> database_updates_{0};
  std::atomic<int64_t> connection_attempts_{0};
  std::atomic<int64_t> backup_passes_{0};

  // The last file-server database and server information fetched; worker thread only.
  std::optional<FileServerDatabase> fs_database_;
  std::shared_ptr<GetServerInfoResult> server_info_;
  std::string current_server_;  // the current entry of fs.json's Servers
  // The same name for readers on other threads (the backup root).
  mutable Mutex server_name_mu_;
  std::string server_name_ VSCM_GUARDED_BY(server_name_mu_);

  // The links; the worker makes and releases them, the links lock guards the "(FSUser)" link's
  // use by other threads (completion reports of the data plane).
  mutable std::recursive_mutex links_mu_;
  std::unique_ptr<VorlenClient> user_link_;
  std::unique_ptr<VorlenClient> pull_link_;
  std::unique_ptr<VorlenClient> callback_link_;

  // The SyncRequests of the current replication pass; read by the data plane.
  ReplicationList replication_list_;

  std::thread worker_;
};

std::string_view ToString(VorlenFileServer::FSConnectionStatus status);

}  // namespace vscm
