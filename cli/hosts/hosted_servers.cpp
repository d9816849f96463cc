/*
 * Adapts the central server and the file-server node to the small interfaces the hosts use. Each
 * start function builds a wrapper, subscribes the host's callbacks, copies the settings into the
 * server's own parameters and then calls Initialize, so callbacks can arrive before the caller
 * holds the server. The wrapper goes out through the pointer argument once the start is accepted;
 * a node that fails to initialise is destroyed here instead. Status values cross the boundary as
 * plain numbers, which the compile-time checks below keep in step.
 */
#include "cli/hosts/hosted_servers.h"

#include <optional>
#include <utility>

#include "fileserver/node/vorlen_file_server.h"
#include "server/intake/request_context.h"
#include "server/startup/vorlen_server.h"

namespace vscm {

// The casts in this file convert by number, so these checks stop the build when a listed value is
// moved in one enum and not in the other. A status added to both sides needs its own check here.
static_assert(static_cast<int>(HostedCentralServer::Status::Offline) ==
              static_cast<int>(VorlenServerStatus::Offline));
static_assert(static_cast<int>(HostedCentralServer::Status::Initializing) ==
              static_cast<int>(VorlenServerStatus::Initializing));
static_assert(static_cast<int>(HostedCentralServer::Status::ErrorInitializing) ==
              static_cast<int>(VorlenServerStatus::ErrorInitializing));
static_assert(static_cast<int>(HostedCentralServer::Status::Running) ==
              static_cast<int>(VorlenServerStatus::Running));
static_assert(static_cast<int>(HostedCentralServer::Status::ShuttingDown) ==
              static_cast<int>(VorlenServerStatus::ShuttingDown));
static_assert(static_cast<int>(HostedFileServer::ConnectionStatus::Disconnected) ==
              static_cast<int>(VorlenFileServer::FSConnectionStatus::Disconnected));
static_assert(static_cast<int>(HostedFileServer::ConnectionStatus::Connecting) ==
              static_cast<int>(VorlenFileServer::FSConnectionStatus::Connecting));
static_assert(static_cast<int>(HostedFileServer::ConnectionStatus::Connected) ==
              static_cast<int>(VorlenFileServer::FSConnectionStatus::Connected));
static_assert(static_cast<int>(HostedFileServer::ConnectionStatus::FailedToInitialize) ==
              static_cast<int>(VorlenFileServer::FSConnectionStatus::FailedToInitialize));
static_assert(static_cast<int>(HostedFileServer::ConnectionStatus::FailedToConnect) ==
              static_cast<int>(VorlenFileServer::FSConnectionStatus::FailedToConnect));

// The servers' own names: their statuses are the host's, one for one.
std::string_view StatusName(HostedCentralServer::Status status) {
  return ToString(static_cast<VorlenServerStatus>(status));
}

std::string_view StatusName(HostedFileServer::ConnectionStatus status) {
  return ToString(static_cast<VorlenFileServer::FSConnectionStatus>(status));
}

ServerFactories DefaultServerFactories() { return {StartCentralServer, StartFileServer}; }

namespace {

// The central server as the host sees it. The server's status values are the host's, one for
// one.
class HostedVorlenServer final : public HostedCentralServer {
 public:
  // IsInternal is set before the context is queued, because AddRequest takes the pointer over and
  // the request may be handled from then on.
  void AddServerRequest(std::unique_ptr<CreateUserRequest> request) override {
    auto context = std::make_shared<RequestContext>("Admin", std::move(request));
    context->IsInternal = true;
    server_.AddRequest(std::move(context));
  }
  void Shutdown(bool wait) override { server_.Shutdown(wait); }

  VorlenServer& server() { return server_; }

 private:
  VorlenServer server_;
};

// The file-server node as the host sees it. Its connection statuses are the host's, one for
// one. The statuses of the stop itself are still shown; the subscriptions go once the worker
// has ended.
class HostedVorlenFileServer final : public HostedFileServer {
 public:
  // Subscribes both handlers at construction, before Initialize can report anything, and keeps
  // their ids for Unsubscribe. Either callback may be empty; calling an empty std::function
  // throws, hence the test inside each handler. The progress callback is not used here:
  // StartFileServer passes it on through the parameters.
  explicit HostedVorlenFileServer(Callbacks callbacks) {
    status_id_ = server_.add_OnStatusChanged(
        [on_status = std::move(callbacks.status)](VorlenFileServer::FSConnectionStatus status) {
          if (on_status) on_status(static_cast<ConnectionStatus>(status));
        });
    sync_id_ = server_.add_OnSyncStatusChanged(
        [on_sync = std::move(callbacks.sync)](const std::string& text) {
          if (on_sync) on_sync(text);
        });
  }
  // Runs for a node dropped after a failed start as well as for one already shut down, so the stop
  // may be requested twice. The server member is still alive here, since members are destroyed
  // after this body.
  ~HostedVorlenFileServer() override { Shutdown(true); }

  // The flag makes a second call do nothing, so each id is removed once even when Shutdown is
  // followed by the destructor.
  void Unsubscribe() {
    if (!subscribed_) return;
    subscribed_ = false;
    server_.remove_OnStatusChanged(status_id_);
    server_.remove_OnSyncStatusChanged(sync_id_);
  }
  void Shutdown(bool wait) override {
    server_.Shutdown(wait);
    Unsubscribe();
  }

  VorlenFileServer& server() { return server_; }

 private:
  VorlenFileServer server_;
  int64_t status_id_ = 0;
  int64_t sync_id_ = 0;
  bool subscribed_ = true;
};

}  // namespace

// Returns kStarted whatever happens during the start: a failure reaches the host as a status, for
// example ErrorInitializing, and not as a return value.
HostStart StartCentralServer(const HostServerSettings& settings,
                             HostedCentralServer::StatusHandler on_status,
                             std::unique_ptr<HostedCentralServer>* server) {
  auto hosted = std::make_unique<HostedVorlenServer>();
  // Subscribed before Initialize so that the first status changes are not missed. A status without
  // a message is passed on with an empty string.
  hosted->server().add_OnStatusChanged(
      [on_status = std::move(on_status)](VorlenServerStatus status,
                                         const std::optional<std::string>& message) {
        if (on_status) {
          on_status(static_cast<HostedCentralServer::Status>(status), message.value_or(""));
        }
      });
  VorlenServer::InitParams params;
  params.ServerName = settings.name;
  params.ServerLocation = settings.server_location;
  params.DefaultFileServerLocation = settings.default_fs_location;
  params.ServerPort = settings.server_port;
  params.DefaultFileServerPort = settings.default_fs_port;
  // From here on the handler can run while the caller's pointer is still unset, so a caller must
  // not count on having the server when the first status comes.
  hosted->server().Initialize(std::move(params));
  *server = std::move(hosted);
  return HostStart::kStarted;
}

HostStart StartFileServer(const HostFileServerSettings& settings,
                          HostedFileServer::Callbacks callbacks,
                          std::unique_ptr<HostedFileServer>* server) {
  // Taken out before the remaining callbacks are moved into the wrapper, because progress travels
  // in the initialisation parameters and not as a subscription.
  auto progress = std::move(callbacks.progress);
  auto hosted = std::make_unique<HostedVorlenFileServer>(std::move(callbacks));
  VorlenFileServerParams params;
  params.Name = settings.name;
  params.Password = settings.password;
  // The node's own end point is given on the local host: port 5000 becomes "localhost:5000".
  params.OwnEndPoint = "localhost:" + std::to_string(settings.port);
  params.ServerEndPoint = settings.server;
  params.Location = settings.path;
  params.RequireTrustedServerCertificate = settings.require_trusted_server_certificate;
  params.OwnCertificate = settings.certificate;
  params.Progress = std::move(progress);
  params.ServerSha256Thumbprint = settings.server_thumbprint;
  if (!hosted->server().Initialize(std::move(params))) {
    // The wrapper is destroyed on return and its destructor shuts the node down. Unsubscribing
    // first keeps that shutdown from reporting further statuses to the host, which sees just
    // kFailed and an untouched pointer.
    hosted->Unsubscribe();
    return HostStart::kFailed;
  }
  *server = std::move(hosted);
  return HostStart::kStarted;
}

}  // namespace vscm
