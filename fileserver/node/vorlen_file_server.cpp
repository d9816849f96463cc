/*
 * Runs the life of a file server node, from opening its storage to the final disconnect.
 * Initialize brings up storage, data plane and listener on the caller's thread and then starts one
 * worker, which does the connecting, refreshing and replicating in repeated cycles. Server events
 * only leave flags for the next cycle, and Shutdown sets a stop flag and wakes the worker. Status
 * changes go out to subscribers through handler lists that are replaced, never edited, so a list
 * being called cannot change underneath its caller.
 */
#include "fileserver/node/vorlen_file_server.h"

#include <exception>
#include <utility>

#include "foundation/crypto/base64.h"
#include "foundation/net/endpoint.h"
#include "foundation/net/tcp_connection_frame_limits.h"
#include "foundation/text/text.h"
#include "foundation/threading/thread_worker.h"

namespace vscm {

std::string_view ToString(VorlenFileServer::FSConnectionStatus status) {
  using S = VorlenFileServer::FSConnectionStatus;
  switch (status) {
    case S::Disconnected:
      return "Disconnected";
    case S::Connecting:
      return "Connecting";
    case S::Connected:
      return "Connected";
    case S::FailedToInitialize:
      return "FailedToInitialize";
    case S::FailedToConnect:
      return "FailedToConnect";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Unknown";
}

// The handler lists start empty but not null, because adding a handler copies the list and raising
// a status walks it without a check.
VorlenFileServer::VorlenFileServer(VorlenFileServerOptions options)
    : options_(std::move(options)),
      log_(&LogManager::GetLogger("[FS][FS-DEFAULT]")),
      status_handlers_(std::make_shared<HandlerList<StatusChangedHandler>::element_type>()),
      sync_handlers_(std::make_shared<HandlerList<SyncStatusChangedHandler>::element_type>()),
      next_reconnection_(std::chrono::steady_clock::now()) {}

// The worker is joined first, as it uses everything below. Shutdown returns at once if no worker
// was started, and the remaining steps then take down whatever a failed StartHosting left.
VorlenFileServer::~VorlenFileServer() {
  Shutdown();
  lifetime_->End();
  listener_.reset();
  transfer_.reset();
}

namespace {

template <class H>
using Handlers = std::vector<std::pair<int64_t, H>>;

// Copies the list and adds to the copy; a thread still walking the old list keeps it alive through
// its own pointer.
template <class H>
std::shared_ptr<const Handlers<H>> With(const std::shared_ptr<const Handlers<H>>& list, int64_t id,
                                        H handler) {
  auto next = std::make_shared<Handlers<H>>(*list);
  next->emplace_back(id, std::move(handler));
  return next;
}

// An id that is not in the list gives an equal copy, so removing twice does no harm.
template <class H>
std::shared_ptr<const Handlers<H>> Without(const std::shared_ptr<const Handlers<H>>& list,
                                           int64_t id) {
  auto next = std::make_shared<Handlers<H>>(*list);
  std::erase_if(*next, [id](const auto& entry) { return entry.first == id; });
  return next;
}

}  // namespace

int64_t VorlenFileServer::add_OnStatusChanged(StatusChangedHandler handler) {
  MutexLock lock(handlers_mu_);
  // Both kinds of handler draw from this counter, so an id is never shared between the two lists.
  const int64_t id = next_handler_id_++;
  status_handlers_ = With(status_handlers_, id, std::move(handler));
  return id;
}

// A status change already being raised may still call the handler after this returns, since it
// works on the earlier list.
void VorlenFileServer::remove_OnStatusChanged(int64_t id) {
  MutexLock lock(handlers_mu_);
  status_handlers_ = Without(status_handlers_, id);
}

int64_t VorlenFileServer::add_OnSyncStatusChanged(SyncStatusChangedHandler handler) {
  MutexLock lock(handlers_mu_);
  const int64_t id = next_handler_id_++;
  sync_handlers_ = With(sync_handlers_, id, std::move(handler));
  return id;
}

void VorlenFileServer::remove_OnSyncStatusChanged(int64_t id) {
  MutexLock lock(handlers_mu_);
  sync_handlers_ = Without(sync_handlers_, id);
}

// The exchange makes a repeated status silent. Handlers run on the calling thread without the
// lock, so they may add or remove subscriptions themselves.
void VorlenFileServer::SetConnectionStatus(FSConnectionStatus status) {
  if (connection_status_.exchange(status) == status) return;
  HandlerList<StatusChangedHandler> handlers;
  {
    MutexLock lock(handlers_mu_);
    handlers = status_handlers_;
  }
  for (const auto& [id, h] : *handlers) h(status);
  log_->Info("File server '" + params_.Name + "' status changed to " +
             std::string(ToString(status)));
}

// Drops blank texts and direct repeats. last_progress_ has no lock: Initialize makes its own last
// report before it starts the worker, which reports from then on.
void VorlenFileServer::ReportInitProgress(const std::string& text) {
  if (!params_.Progress || text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  if (text == last_progress_) return;
  last_progress_ = text;
  params_.Progress(text);
}

bool VorlenFileServer::Initialize(VorlenFileServerParams params) {
  // The worker stays joinable until Shutdown has joined it, so a second start is refused until
  // then. After a failed start Initialize may be called again.
  if (worker_.joinable()) return false;
  params_ = std::move(params);
  ReportInitProgress("Preparing file server base path");
  base_path_ = FileServerStorage::BasePathFor(params_.Location, params_.Name);
  // Made anew at every start; RenewCallbackClient passes it to the central server when it
  // registers.
  session_key_ = *Crypto::GenerateVorlenKey(Utils::ToBase64(Crypto::GenerateIV()));
  log_ = &LogManager::GetLogger("[FS][" + params_.Name + "]");
  // Has to come before StartHosting, which gives the certificate to the listener; the links later
  // log in with the same one.
  if (!params_.OwnCertificate) {
    auto own = Crypto::GenerateSelfSignedCertificate();
    if (own.ok()) params_.OwnCertificate = std::make_shared<const Certificate>(std::move(*own));
  }
  bool hosting = false;
  try {
    hosting = StartHosting();
  } catch (const std::exception& e) {
    log_->Error(std::string("Failed to start file server hosting: ") + e.what());
  }
  if (!hosting) {
    if (listener_) listener_->Stop();
    listener_.reset();
    SetConnectionStatus(FSConnectionStatus::FailedToInitialize);
    return false;
  }
  ReportInitProgress("Starting file server worker thread");
  // Without this, a start after an earlier Shutdown would leave the worker loop before its first
  // cycle.
  stop_.store(false);
  worker_ = std::thread([this] { ThreadUpdate(); });
  return true;
}

// Storage comes first because the data plane keeps a pointer to it, and the listener starts last,
// when everything its connections call is in place.
bool VorlenFileServer::StartHosting() {
  storage_ = std::make_unique<FileServerStorage>(base_path_, params_.Name);
  storage_->Open([this](const std::string& text) { ReportInitProgress(text); });
  std::string host;
  int port = 0;
  if (!Utils::ParseEndpoint(params_.OwnEndPoint, &host, &port) || port < 0) {
    log_->Error("Invalid file server endpoint '" + params_.OwnEndPoint + "'");
    return false;
  }
  ReportInitProgress("Starting file server TCP listener");
  listener_ = std::make_unique<TcpConnectionListener>(
      "[FS][TCP:" + std::to_string(port) + "]", port, params_.OwnCertificate,
      TcpConnectionFrameLimits::Default, std::nullopt);
  transfer_ = std::make_unique<TransferContracts>(
      base_path_, storage_.get(), log_,
      [this](const TransferCompletionReport& report) { return ReportTransferCompletion(report); },
      TransferContractsOptions{options_.ContractIdleTimeout,
                               [this](const std::string& repository, const std::string& branch) {
                                 return WaitForFSProgress(repository, branch);
                               }});
  // Data connections authenticate with a contract.
  listener_->AuthenticateConnection = [this, life = lifetime_](TcpConnection& c) {
    // Stays false if the call is not run, so the connection is then refused.
    bool accepted = false;
    life->Run([&] { accepted = transfer_->AuthenticateConnection(c); });
    return accepted;
  };
  listener_->OnConnectionLost = [](TcpConnection&) {};
  if (!listener_->Start()) return false;
  ReportInitProgress("File server host started");
  return true;
}

// Does nothing without a worker, so repeated calls are harmless.
void VorlenFileServer::Shutdown(bool) {
  if (!worker_.joinable()) return;
  DiagLogExtensions::DiagInfo(log_, DiagTextId::VorlenServer_Log_ShutdownInitiated);
  {
    // Setting the flag under the lock closes the gap between the worker's check of it and its
    // sleep; otherwise the wake-up could be missed and the stop delayed by a whole CycleInterval.
    std::lock_guard lock(stop_mu_);
    stop_.store(true);
  }
  stop_cv_.notify_all();
  // A thread cannot join itself. When called on the worker, for example from a status handler,
  // this only requests the stop, and a later call from another thread joins.
  if (worker_.get_id() != std::this_thread::get_id()) worker_.join();
  DiagLogExtensions::DiagInfo(log_, DiagTextId::VorlenServer_Log_ShutdownCompleted);
}

void VorlenFileServer::ThreadUpdate() {
  SetCurrentThreadName("FS-" + params_.Name);
  bool connected = false;
  try {
    ReportInitProgress("Connecting and authenticating with Vorlen server");
    RenewVorlenClients();
    // The state of the links decides, not the return value, since one may have closed right after
    // the set-up.
    connected = AreAllVorlenClientConnectionsOpened();
  } catch (const std::exception& e) {
    log_->Error(std::string("First connection failed: ") + e.what());
  }
  if (connected) {
    SetConnectionStatus(FSConnectionStatus::Connected);
    ReportInitProgress("File server registered and connected");
  } else {
    // Told once; the worker keeps trying after the retry interval, as after a lost link, so a
    // server that is slow to answer at a restart does not leave the node dead until restarted.
    DestroyVorlenClients();
    SetConnectionStatus(FSConnectionStatus::FailedToConnect);
  }
  while (!stop_.load()) {
    // An exception costs only the rest of this cycle; the loop goes on.
    try {
      Cycle();
    } catch (const std::exception& e) {
      log_->Error(std::string("File server worker cycle failed: ") + e.what());
    }
    std::unique_lock lock(stop_mu_);
    stop_cv_.wait_for(lock, options_.CycleInterval, [this] { return stop_.load(); });
  }
  DestroyVorlenClients();
  if (listener_) listener_->Stop();
  const FSConnectionStatus now = connection_status_.load();
  // A failed first connection that was never followed by another attempt stays visible as the
  // final status.
  if (now != FSConnectionStatus::FailedToInitialize && now != FSConnectionStatus::FailedToConnect) {
    SetConnectionStatus(FSConnectionStatus::Disconnected);
  }
}

// When a link drops, the status becomes Disconnected and, as the last teardown is normally long
// past, the reconnection starts in the same cycle.
void VorlenFileServer::Cycle() {
  const FSConnectionStatus status = connection_status_.load();
  // FailedToConnect is kept until the next attempt replaces it, so it is not overwritten after one
  // cycle.
  if (!AreAllVorlenClientConnectionsOpened() && status != FSConnectionStatus::FailedToConnect) {
    SetConnectionStatus(FSConnectionStatus::Disconnected);
  }
  const FSConnectionStatus retried = connection_status_.load();
  if (!stop_.load() &&
      (retried == FSConnectionStatus::Disconnected ||
       retried == FSConnectionStatus::FailedToConnect) &&
      std::chrono::steady_clock::now() >= next_reconnection_) {
    RenewVorlenClients();
  }
  bool refresh;
  {
    MutexLock lock(refresh_mu_);
    // Taken and cleared before the work, so an event that arrives during the refresh asks for
    // another one. A request cleared while disconnected is not lost, because a successful
    // reconnection refreshes anyway.
    refresh = refresh_requested_;
    refresh_requested_ = false;
  }
  if (refresh && connection_status_.load() == FSConnectionStatus::Connected && !stop_.load()) {
    UpdateFileServerDatabase();
    UpdateServerBackupData();
  }
  if (connection_status_.load() == FSConnectionStatus::Connected && replication_needed_.load() &&
      !stop_.load()) {
    ReplicationPass();
  }
  if (transfer_) transfer_->ExpireIdleContracts();
}

// Several refresh events between two cycles lead to one refresh: three of them set the same flag.
// Other event names are only logged.
void VorlenFileServer::OnServerRaiseEvent(const FileServerEvent& event) {
  const std::string name = event.EventName.value_or("");
  log_->Info("OnServerEvent: " + name);
  namespace ev = file_server_events;
  if (name == ev::kNewRevisionsAvailable) {
    replication_needed_.store(true);
  } else if (name == ev::kRepositoryCreated || name == ev::kUserDatabaseChanged ||
             name == ev::kFileServerDatabaseChanged || name == ev::kRulesChanged) {
    MutexLock lock(refresh_mu_);
    refresh_requested_ = true;
  }
}

}  // namespace vscm
