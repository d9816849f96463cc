/*
 * Keeps the links to connected file servers and, per repository, which of them act as primary,
 * secondary and backup. Registering or removing a link rebuilds that table under the same lock, so
 * the two agree whenever another thread looks. Outgoing work runs on each link's own worker, while
 * answers come back through DeliverReply into the link's reply slot, where the sender waits. Links
 * are shared pointers, so one that has been removed lives on until its last user lets go.
 */
#include "server/fileservers/file_server_connections.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <utility>

#include "foundation/threading/mutex.h"

namespace vscm {
namespace {

// Keeps the first position of a name, so the list stays in the order the links are walked.
void AddOnce(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// Stops the worker (its queued items run first) and closes the connection.
void Retire(FileServerConnection& link) {
  if (link.Worker) link.Worker->Stop();
  if (link.Connection) link.Connection->Close();
}

}  // namespace

FileServerConnections::~FileServerConnections() { RemoveAll(); }

// Takes the links out under the lock and stops them after it is released, as stopping first runs
// the queued items, which may need the lock themselves. The repository entries stay, with their
// server names emptied, so the index still fits the table and a lookup finds a repository without
// servers.
void FileServerConnections::RemoveAll() {
  std::vector<std::shared_ptr<FileServerConnection>> links;
  {
    MutexLock lock(mu_);
    links.swap(links_);
    for (auto& entry : per_repository_) {
      entry.PrimaryFSName.clear();
      entry.SecondaryFSNames.clear();
      entry.BackupFSNames.clear();
    }
  }
  for (auto& link : links) Retire(*link);
}

void FileServerConnections::Register(std::string name, std::optional<VorlenKey> key,
                                     std::shared_ptr<TcpConnection> connection,
                                     const FileServerDatabase& database,
                                     const std::vector<std::string>& repositories) {
  // Retires an earlier link of the same name first, so a file server that connects again replaces
  // its old link instead of standing beside it. Until the new link is added below, lookups of that
  // name find nothing.
  RemoveFileServerConnection(name, database, repositories);
  auto link = std::make_shared<FileServerConnection>();
  link->Name = name;
  link->Key = std::move(key);
  link->Connection = std::move(connection);
  link->Worker = std::make_unique<ThreadWorker>("FileServerConnection - " + name);
  MutexLock lock(mu_);
  links_.push_back(std::move(link));
  // Done under the lock that added the link, so no reader sees the link without its repository
  // roles.
  RebuildFSConnectionsPerRepository_NoLock(database, repositories);
}

bool FileServerConnections::RemoveFileServerConnection(
    const std::string& name, const FileServerDatabase& database,
    const std::vector<std::string>& repositories) {
  std::shared_ptr<FileServerConnection> found;
  {
    MutexLock lock(mu_);
    auto it = std::find_if(links_.begin(), links_.end(),
                           [&](const auto& link) { return link->Name == name; });
    if (it != links_.end()) {
      // This copy keeps the link alive after the erase, so that it can be retired once the lock is
      // gone.
      found = *it;
      links_.erase(it);
    }
    // Runs even when no link had that name, so the table then still takes up the given database
    // and repositories.
    RebuildFSConnectionsPerRepository_NoLock(database, repositories);
  }
  // Outside the lock: an item of that worker that needs the lock cannot block its own removal.
  if (found) Retire(*found);
  return found != nullptr;
}

std::shared_ptr<FileServerConnection> FileServerConnections::GetFSConnectionByName(
    const std::string& name) const {
  MutexLock lock(mu_);
  for (const auto& link : links_) {
    if (link->Name == name) return link;
  }
  return nullptr;
}

// No value means the repository was not in the list at the last rebuild. An entry with empty names
// means it is known but has no connected server in that role.
std::optional<FileServerConnectionsPerRepository>
FileServerConnections::GetFSConnectionsForRepository(const std::string& repository) const {
  MutexLock lock(mu_);
  auto it = per_repository_index_.find(repository);
  if (it == per_repository_index_.end()) return std::nullopt;
  return per_repository_[it->second];
}

// Goes from repository to server name to link. Null when the repository is unknown or its primary
// is not connected; a secondary is not offered in its place.
std::shared_ptr<FileServerConnection> FileServerConnections::GetPrimaryFSForRepository(
    const std::string& repository) const {
  MutexLock lock(mu_);
  auto entry = GetFSConnectionsForRepository(repository);
  if (!entry || entry->PrimaryFSName.empty()) return nullptr;
  return GetFSConnectionByName(entry->PrimaryFSName);
}

std::vector<std::string> FileServerConnections::Names() const {
  MutexLock lock(mu_);
  std::vector<std::string> names;
  for (const auto& link : links_) names.push_back(link->Name);
  return names;
}

void FileServerConnections::RebuildFSConnectionsPerRepository(
    const FileServerDatabase& database, const std::vector<std::string>& repositories) {
  MutexLock lock(mu_);
  RebuildFSConnectionsPerRepository_NoLock(database, repositories);
}

// The caller holds mu_. Walks the connected links, not the database's servers, so a server that is
// bound but offline is left out: with A as primary, B as secondary and only B connected, the
// primary name stays empty and the secondaries are B. Both containers are built aside and then
// replace the old ones.
void FileServerConnections::RebuildFSConnectionsPerRepository_NoLock(
    const FileServerDatabase& database, const std::vector<std::string>& repositories) {
  // The database's first bindings of each repository, found without a walk per repository.
  std::unordered_map<std::string_view, const FileServerRepositoryBindings*> bindings_of;
  bindings_of.reserve(database.RepositoryBindings.size());
  for (const auto& bindings : database.RepositoryBindings) {
    // The keys are views into the database's own strings, which must stay unchanged during the
    // rebuild. try_emplace keeps the first bindings when a repository is listed twice.
    if (bindings.RepositoryName) bindings_of.try_emplace(*bindings.RepositoryName, &bindings);
  }
  std::vector<FileServerConnectionsPerRepository> table;
  std::unordered_map<std::string, size_t> index;
  table.reserve(repositories.size());
  index.reserve(repositories.size());
  for (const std::string& repository : repositories) {
    FileServerConnectionsPerRepository entry;
    entry.RepositoryName = repository;
    // Before the push_back below, table.size() is the position this entry will get: 0 for the
    // first repository, 1 for the second. A repeated name keeps pointing to its first entry.
    index.try_emplace(repository, table.size());
    if (auto found = bindings_of.find(repository); found != bindings_of.end()) {
      const FileServerRepositoryBindings* bindings = found->second;
      for (const auto& link : links_) {
        const FileServerAccess* access = bindings->AccessPerFS.Find(link->Name);
        if (access == nullptr) continue;
        switch (*access) {
          case FileServerAccess::Primary:
            entry.PrimaryFSName = link->Name;  // a later primary replaces an earlier one
            break;
          case FileServerAccess::Secondary:
            AddOnce(entry.SecondaryFSNames, link->Name);
            break;
          case FileServerAccess::Backup:
            AddOnce(entry.BackupFSNames, link->Name);
            break;
          // Other access values give the server no role in this repository.
          default:
            break;
        }
      }
    }
    table.push_back(std::move(entry));
  }
  // Table and index must be replaced together, since the index holds positions in exactly this
  // table.
  per_repository_ = std::move(table);
  per_repository_index_ = std::move(index);
}

// Finds the link by the connection's address. False means the connection belongs to no file server
// and `record` is untouched. True means it does, yet the record is moved out only if a sender is
// waiting; otherwise it stays with the caller.
bool FileServerConnections::DeliverReply(const TcpConnection* connection,
                                         std::unique_ptr<Record>& record) {
  std::shared_ptr<FileServerConnection::ReplySlot> slot;
  {
    MutexLock lock(mu_);
    for (const auto& link : links_) {
      if (link->Connection.get() == connection) slot = link->Reply;
    }
  }
  // mu_ is already released here; the slot's shared pointer keeps it valid even if the link is
  // removed meanwhile.
  if (!slot) return false;
  MutexLock lock(slot->mu);
  if (slot->awaiting) {
    slot->reply = std::move(record);
    // Ends the wait in SendContract, whose condition reads this flag, and makes a second reply to
    // the same contract go unused.
    slot->awaiting = false;
    slot->cv.notify_all();
  }
  return true;
}

// Delivers to one server after another, waiting up to kDeliveryTimeout for each, so three stuck
// servers cost up to three times that bound. A failure is logged and the next server still gets
// the record.
void FileServerConnections::SendToAll(std::shared_ptr<const Record> record,
                                      const std::string& event_name) {
  MutexLock lock(mu_);
  for (const auto& link : links_) {
    struct Done {
      Mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    // Shared with the item, which may finish long after the wait below has given up.
    auto done = std::make_shared<Done>();
    auto finish = [done] {
      MutexLock l(done->mu);
      done->done = true;
      done->cv.notify_all();
    };
    auto report = [this, name = link->Name, event_name](const std::string& why) {
      log_.Error("Failed to raise event on FSEndpoint '" + name + "', eventName='" + event_name +
                 "'. Error=" + why);
    };
    const bool queued = link->Worker->AddTask([link, record, finish, report] {
      try {
        if (!link->Connection || !link->Connection->SendCommand(*record)) {
          report(link->Connection && link->Connection->FaultReason()
                     ? *link->Connection->FaultReason()
                     : "connection closed");
        }
      } catch (const std::exception& e) {
        report(e.what());
      }
      // Reached after a successful send, a refused one and a caught exception alike; without it
      // the waiting thread would sit out the full bound.
      finish();
    });
    // A refused item never calls `finish`, so waiting for it would only run into the timeout.
    if (!queued) {
      report("worker stopped");
      continue;
    }
    MutexLock l(done->mu);
    if (!done->cv.wait_for(l.native(), kDeliveryTimeout,
                           [&]() VSCM_REQUIRES(done->mu) { return done->done; })) {
      // A stuck file server does not hold the server's worker beyond the bound; the item
      // keeps its own copy of the record.
      report("delivery timed out");
    }
  }
}

// True means the task was queued, not that it has run. The item holds the link, so the reference
// passed to `task` stays valid even if the link is removed before its turn.
bool FileServerConnections::Post(const std::string& name,
                                 std::function<void(FileServerConnection&)> task) {
  auto link = GetFSConnectionByName(name);
  if (!link) return false;
  return link->Worker->AddTask([link, task = std::move(task)] { task(*link); });
}

}  // namespace vscm
