// FileServerConnections: the central server's table of registered file servers, each with its
// callback connection and its own worker, and the per-repository view of which connected file
// server is primary, secondary or backup. Everything sent to one file server goes through that
// file server's worker, one item at a time, so a reply is never taken by another sender.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/crypto/crypto.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "foundation/threading/thread_worker.h"
#include "protocol/model/file_server_database.h"

namespace vscm {

// One registered file server.
struct FileServerConnection {
  std::string Name;
  // The key it registered with; handed to clients in push contracts.
  std::optional<VorlenKey> Key;
  // Its callback connection; may have dropped (sends then fail).
  std::shared_ptr<TcpConnection> Connection;
  // "FileServerConnection - <name>"; every send to this file server runs on it.
  std::unique_ptr<ThreadWorker> Worker;

  // The answer to the contract the worker sent last: results arriving on the connection come
  // here, not to the request intake.
  struct ReplySlot {
    Mutex mu;
    std::condition_variable cv;
    bool awaiting VSCM_GUARDED_BY(mu) = false;
    std::unique_ptr<Record> reply VSCM_GUARDED_BY(mu);
  };
  std::shared_ptr<ReplySlot> Reply = std::make_shared<ReplySlot>();
};

// The connected file servers of one repository by role.
struct FileServerConnectionsPerRepository {
  std::string RepositoryName;
  std::string PrimaryFSName;  // "" when none is connected
  std::vector<std::string> SecondaryFSNames;
  std::vector<std::string> BackupFSNames;
};

class FileServerConnections {
 public:
  // The longest wait for one file server's worker to deliver an event.
  static constexpr std::chrono::seconds kDeliveryTimeout{60};

  explicit FileServerConnections(const LogManager::AotLog& log) : log_(log) {}
  // Stops every worker.
  ~FileServerConnections();
  FileServerConnections(const FileServerConnections&) = delete;
  FileServerConnections& operator=(const FileServerConnections&) = delete;

  // The lock of the list and the table; re-entrant.
  RecursiveMutex& mutex() const VSCM_RETURN_CAPABILITY(mu_) { return mu_; }

  // Appends a link (after removing any of the same name) and rebuilds the table.
  void Register(std::string name, std::optional<VorlenKey> key,
                std::shared_ptr<TcpConnection> connection, const FileServerDatabase& database,
                const std::vector<std::string>& repositories);
  // Takes the first link of that exact name out and rebuilds the table (also when none was
  // found); then, outside the lock, stops its worker and closes its connection.
  bool RemoveFileServerConnection(const std::string& name, const FileServerDatabase& database,
                                  const std::vector<std::string>& repositories);

  // Takes every link out (the table empties with them), then stops their workers and closes
  // their connections outside the lock. Needs no database, so any thread may call it.
  void RemoveAll();

  // Each takes the lock itself.
  std::shared_ptr<FileServerConnection> GetFSConnectionByName(const std::string& name) const;
  std::optional<FileServerConnectionsPerRepository> GetFSConnectionsForRepository(
      const std::string& repository) const;
  // Under the lock: the link named by the repository's primary, when there is one.
  std::shared_ptr<FileServerConnection> GetPrimaryFSForRepository(
      const std::string& repository) const;
  std::vector<std::string> Names() const;

  void RebuildFSConnectionsPerRepository(const FileServerDatabase& database,
                                         const std::vector<std::string>& repositories);
  void RebuildFSConnectionsPerRepository_NoLock(const FileServerDatabase& database,
                                                const std::vector<std::string>& repositories)
      VSCM_REQUIRES(mu_);

  // Sends `record` to every link in registration order through its worker, waiting for each
  // delivery (at most kDeliveryTimeout) before the next. A failed send is logged and skipped.
  void SendToAll(std::shared_ptr<const Record> record, const std::string& event_name);
  // A result that arrived on `connection`: true when that is a file server's callback
  // connection, whose worker then takes it as its answer (a late one is dropped).
  bool DeliverReply(const TcpConnection* connection, std::unique_ptr<Record>& record);
  // Queues `task` on the named link's worker; false when no such link or it is stopping.
  bool Post(const std::string& name, std::function<void(FileServerConnection&)> task);

 private:
  const LogManager::AotLog& log_;
  mutable RecursiveMutex mu_;
  std::vector<std::shared_ptr<FileServerConnection>> links_ VSCM_GUARDED_BY(mu_);
  std::vector<FileServerConnectionsPerRepository> per_repository_ VSCM_GUARDED_BY(mu_);
  // The first entry of each repository name in per_repository_.
  std::unordered_map<std::string, size_t> per_repository_index_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
