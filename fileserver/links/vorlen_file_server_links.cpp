// The file server's side of its links to the central server: the three logged-in clients and
// their renewal, the commands the server sends on the callback link, and the refresh of the
// part of fs.json that mirrors the server's file-server database.
#include <exception>
#include <set>
#include <utility>

#include "fileserver/links/command_keep_alive.h"
#include "fileserver/node/vorlen_file_server.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "protocol/records/transfer_contract_records.h"

namespace vscm {

// Gives back a client only when the key, the connection and the login all succeeded; a refused
// login releases the client here, so callers have nothing to clean up after a null. The suffix
// tells the links apart by client name, while the login itself uses the plain server name on each
// of them.
std::unique_ptr<VorlenClient> VorlenFileServer::MakeLoggedInClient(const std::string& suffix) {
  auto client = std::make_unique<VorlenClient>();
  if (!client->Initialize(params_.Name + suffix, params_.ServerEndPoint)) return nullptr;
  const std::optional<VorlenKey> key = Crypto::GenerateVorlenKey(params_.Password);
  if (!key) return nullptr;
  auto result =
      client->Login(params_.Name, *key, params_.RequireTrustedServerCertificate,
                    params_.OwnCertificate, nullptr, std::stop_token(),
                    VorlenClient::kDefaultOidcTimeoutMs, params_.ServerSha256Thumbprint, nullptr);
  // A null result and a refusal by the server are handled alike; only the log text differs.
  if (!result || result->Code != ResultCode::Ok) {
    log_->Warn("Login of link '" + client->Name() + "' failed: " +
               (result ? ResultCodeToString(result->Code) : std::string("no result")));
    client->Release();
    return nullptr;
  }
  return client;
}

// Replaces the callback link in steps: the old one goes first, and the new one is stored only
// after the server has accepted the registration. After a false return callback_link_ is therefore
// null, and AreAllVorlenClientConnectionsOpened reports the set as incomplete.
bool VorlenFileServer::RenewCallbackClient() {
  std::lock_guard lock(links_mu_);
  if (callback_link_) {
    callback_link_->Release();
    callback_link_.reset();
  }
  auto client = MakeLoggedInClient("(FSCallback)");
  if (!client) return false;
  // The server may use the link as soon as it has registered it, before its answer arrives:
  // what it sends meanwhile is handled, not taken for the answer.
  client->Connection()->set_OnReceiveCommand(
      [this, life = lifetime_](TcpConnection& connection, std::unique_ptr<Record> command) {
        // The handler holds its own reference to lifetime_, so the guard outlives this object,
        // whose destructor calls End on it.
        life->Run([&] { OnServerCommandReceived(connection, std::move(command)); });
      });
  auto registered = client->RegisterFS(params_.OwnEndPoint, session_key_);
  if (!registered || registered->Code != ResultCode::Ok) {
    DiagLogExtensions::DiagError(
        log_, DiagTextId::VorlenFileServer_Log_FailedToRenewCallbackConnectionWithServer,
        {params_.ServerEndPoint});
    // The handler is detached before the release, so a link that was never registered delivers no
    // more commands to this object.
    if (client->Connection()) client->Connection()->set_OnReceiveCommand(nullptr);
    client->Release();
    return false;
  }
  DiagLogExtensions::DiagInfo(log_,
                              DiagTextId::VorlenFileServer_Log_RenewedCallbackConnectionWithServer,
                              {params_.ServerEndPoint});
  callback_link_ = std::move(client);
  return true;
}

// May be called with some or all links missing, as after a half-finished ConnectAndRegister.
void VorlenFileServer::DestroyVorlenClients() {
  {
    std::lock_guard lock(links_mu_);
    // Server commands stop reaching this object before its callback connection closes.
    if (callback_link_ && callback_link_->Connection()) {
      callback_link_->Connection()->set_OnReceiveCommand(nullptr);
    }
    for (auto* link : {&user_link_, &pull_link_, &callback_link_}) {
      if (*link) (*link)->Release();
      link->reset();
    }
  }
  // Counted from the teardown, not from the start of the attempt. With the default 2000 ms, an
  // attempt that begins at 0 s and fails at 10 s sets the next one for 12 s at the earliest.
  next_reconnection_ = std::chrono::steady_clock::now() + options_.RetryInterval;
}

bool VorlenFileServer::AreAllVorlenClientConnectionsOpened() const {
  std::lock_guard lock(links_mu_);
  for (const auto* link : {&user_link_, &pull_link_, &callback_link_}) {
    // A missing link counts as closed, so the answer is false before the first connection and
    // after DestroyVorlenClients.
    if (!*link || !(*link)->IsConnectionOpened()) return false;
  }
  return true;
}

// One full attempt, always from scratch: old links are dropped even if some still work. A failure
// leaves the status at Connecting; ThreadUpdate turns that into FailedToConnect the first time,
// and Cycle turns it into Disconnected later.
bool VorlenFileServer::RenewVorlenClients() {
  connection_attempts_.fetch_add(1);
  SetConnectionStatus(FSConnectionStatus::Connecting);
  DestroyVorlenClients();
  bool ok = false;
  try {
    ok = ConnectAndRegister();
  } catch (const std::exception& e) {
    log_->Error(std::string("Connection to the central server failed: ") + e.what());
  }
  if (!ok) {
    // No partial connection; the worker tries again after the retry interval.
    DestroyVorlenClients();
    return false;
  }
  // A link may have closed again during the set-up. The status then stays Connecting, and the next
  // Cycle sets it to Disconnected and retries when the interval has passed.
  if (AreAllVorlenClientConnectionsOpened()) SetConnectionStatus(FSConnectionStatus::Connected);
  return true;
}

// Builds the links in order, then checks the server's version before anything is written to
// fs.json. A false return or an exception can leave some links set; RenewVorlenClients removes
// them.
bool VorlenFileServer::ConnectAndRegister() {
  {
    std::lock_guard lock(links_mu_);
    user_link_ = MakeLoggedInClient("(FSUser)");
    if (!user_link_) return false;
    pull_link_ = MakeLoggedInClient("(Pull)");
    if (!pull_link_) return false;
  }
  if (!RenewCallbackClient()) return false;
  std::shared_ptr<GetServerInfoResult> info;
  {
    // The data plane may report a completion on this link at the same time, so even the worker
    // takes the lock to use it.
    std::lock_guard lock(links_mu_);
    info = user_link_->GetServerInfo();
  }
  if (!info || info->Code != ResultCode::Ok) return false;
  const Version own = options_.ClientVersion ? options_.ClientVersion() : Version::Current();
  const Version* theirs = info->Version ? &*info->Version : nullptr;
  if (!Version::IsClientCompatibleWithServer(&own, theirs)) return false;
  server_info_ = info;
  // Must be set before UpdateFileServerDatabase, which looks up the entry of this name in fs.json
  // and stops if there is none.
  current_server_ = info->Name.value_or("");
  {
    MutexLock lock(server_name_mu_);
    server_name_ = current_server_;
  }
  {
    MutexLock lock(storage_->status_mutex());
    auto& servers = storage_->status().Servers;
    // An entry from an earlier run is kept with its repositories and branch CLIDs; only a server
    // name not seen before adds one and saves the file.
    if (servers.Find(current_server_) == nullptr) {
      FileServerStatus::ServerStatus entry;
      entry.Name = current_server_;
      servers.insert_or_assign(current_server_, std::move(entry));
      storage_->SaveFileServerStatus();
    }
  }
  // The refresh comes first because it sets the backup role on which the backup update depends.
  // Neither returns a result, so a database that could not be fetched does not undo the
  // connection.
  UpdateFileServerDatabase();
  UpdateServerBackupData();
  return true;
}

// Tells commands apart by their record type. An event gets no answer here, a contract request is
// answered on the same connection, and other records are only logged. Exceptions end here and do
// not reach the connection's code.
void VorlenFileServer::OnServerCommandReceived(TcpConnection& connection,
                                               std::unique_ptr<Record> command) {
  if (!command) return;
  try {
    log_->Info("OnServerCommandReceived: " + command->GetTypeInfo().name());
    CommandKeepAlive keep_alive(connection.shared_from_this());
    if (auto* event = dynamic_cast<FileServerEvent*>(command.get())) {
      OnServerRaiseEvent(*event);
    } else if (auto* push = dynamic_cast<FileServerPushContractRequest*>(command.get())) {
      connection.SendCommand(transfer_ ? transfer_->OnServerRegisterPushContract(*push)
                                       : VorlenResult(ResultCode::Failed));
    } else if (auto* pull = dynamic_cast<FileServerPullContractRequest*>(command.get())) {
      connection.SendCommand(transfer_ ? transfer_->OnServerRegisterPullContract(*pull)
                                       : VorlenResult(ResultCode::Failed));
    }
  } catch (const std::exception& e) {
    log_->Error(std::string("OnServerCommandReceived failed: ") + e.what());
  }
}

// Called by the data plane when a contract ends. It waits for the links lock, so a report made
// while the worker is logging in is held until that step is over. Failed stands for no link and no
// answer as well as for the server's own Failed.
ResultCode VorlenFileServer::ReportTransferCompletion(const TransferCompletionReport& report) {
  std::lock_guard lock(links_mu_);
  if (!user_link_) return ResultCode::Failed;
  VorlenClient::AnyResult answer;
  // A stash or stash-attachment push reports as a stash completion, failed or not, so that the
  // server's stash tables hear of it.
  if (!report.StashGUID || report.StashGUID->empty()) {
    answer = user_link_->FileTransferContractCompletion(report.Repository, report.Branch,
                                                        report.ContractId, report.StashGUID,
                                                        report.Code, report.MD5s);
  } else {
    // The report carries a digest map even when nothing arrived, as the server requires.
    answer = user_link_->StashFileTransferContractCompletion(
        report.ContractId, report.StashGUID, report.Code, report.MD5s.value_or(MD5sByUID()));
  }
  return answer ? answer->Code : ResultCode::Failed;
}

void VorlenFileServer::UpdateFileServerDatabase() {
  RefreshFromFileServerDatabase();
  // Also reached when the refresh returned early, for instance without a link; only an exception
  // skips it.
  database_updates_.fetch_add(1);
}

// Fetches the database, works out which repositories this server serves, and brings the current
// server's entry in fs.json into line. If the fetch or the parsing fails, the previous database,
// role and entry all stay as they were.
void VorlenFileServer::RefreshFromFileServerDatabase() {
  std::shared_ptr<GetFSDatabaseResult> fetched;
  {
    std::lock_guard lock(links_mu_);
    if (!user_link_) return;
    fetched = user_link_->GetFSDatabase();
  }
  if (!fetched || fetched->Code != ResultCode::Ok) return;
  auto db =
      Utils::DeserializeFromJsonString<FileServerDatabase>(fetched->jsonFSDatabase.value_or(""));
  if (!db) return;
  fs_database_ = *db;
  // If the database does not list this server, the role keeps its last value.
  if (const FileServerInfo* own = db->GetFileServerInfo(params_.Name)) {
    backup_role_.store(own->BackupServer);
  }
  // The repositories this file server serves, in the database's order, with its access.
  std::vector<std::pair<std::string, FileServerAccess>> served;
  for (const auto& bindings : db->RepositoryBindings) {
    const FileServerAccess* access = bindings.AccessPerFS.Find(params_.Name);
    // No entry and NoAccess mean the same. With repositories A, B and C, where A grants access, B
    // says NoAccess and C does not name this server, only A is served, and old entries for B and C
    // are erased below.
    if (access != nullptr && *access != FileServerAccess::NoAccess) {
      served.emplace_back(bindings.RepositoryName.value_or(""), *access);
    }
  }
  bool changed = false;
  {
    // The status lock is held across the calls below, so the data plane's look-ups see either
    // the old or the new state of a repository.
    MutexLock lock(storage_->status_mutex());
    auto* entry = storage_->status().Servers.Find(current_server_);
    if (entry == nullptr) return;
    std::set<std::string> names;
    for (const auto& [name, access] : served) names.insert(name);
    // Names are collected first so that nothing is erased from Repositories while the loop walks
    // it.
    std::vector<std::string> gone;
    for (const auto& [name, repo] : entry->Repositories) {
      if (!names.contains(name)) gone.push_back(name);
    }
    for (const auto& name : gone) entry->Repositories.erase(name);
    changed = !gone.empty();
    for (const auto& [name, access] : served) {
      auto* repo = entry->Repositories.Find(name);
      if (repo == nullptr) {
        FileServerStatus::ServerStatus::RepositoryStatus fresh;
        fresh.Name = name;
        repo = &entry->Repositories.insert_or_assign(name, std::move(fresh));
        changed = true;
      }
      if (repo->Access != access) {
        repo->Access = access;
        changed = true;
      }
      // Lock order is status mutex first, then links lock; code that holds links_mu_ must not wait
      // for the status mutex. Taking it anew for each repository lets completion reports in
      // between.
      std::lock_guard links(links_mu_);
      if (!user_link_) break;
      auto info = user_link_->GetRepositoryInfo(name);
      // The repository keeps the branches it already has, and the loop goes on with the next one.
      if (!info || info->Code != ResultCode::Ok || !info->BranchNames) continue;
      for (const std::string& branch : *info->BranchNames) {
        // A known branch is left alone because its CLID records how far replication has come.
        // Branches are only added here; one the server no longer lists stays.
        if (repo->Branches.Find(branch) != nullptr) continue;
        auto branch_info = user_link_->GetRepositoryBranchInfo(name, branch);
        if (!branch_info) continue;
        FileServerStatus::ServerStatus::RepositoryStatus::BranchStatus b;
        b.Name = branch;
        // A new branch starts at its root revision, so replication queues the changelists after
        // that.
        b.CLID = branch_info->RootRevisionCLID;
        repo->Branches.insert_or_assign(branch, std::move(b));
        changed = true;
      }
    }
    // Endpoints of the other file servers: an existing binding stays, a new one takes the
    // server's first endpoint.
    Dictionary<std::string, std::string> bindings;
    const auto& current = storage_->status().FSEndpointBindings;
    bool added = false;
    for (const FileServerInfo& other : db->FileServers) {
      const std::string name = other.Name.value_or("");
      if (name == params_.Name) continue;
      if (const std::string* existing = current.Find(name)) {
        bindings.insert_or_assign(name, *existing);
      } else if (!other.Endpoints.empty()) {
        bindings.insert_or_assign(name, other.Endpoints.front());
        added = true;
      }
    }
    // With FS2 already bound and FS3 new, the map holds FS2's old endpoint and FS3's first one. If
    // no server gained a binding, the map is dropped and the stored bindings stay.
    if (added) storage_->UpdateFSBindings(std::move(bindings));
    if (changed) storage_->SaveFileServerStatus();
  }
}

}  // namespace vscm
