#include "cli/hosts/hosted_servers.h"

#include <optional>
#include <utility>

#include "server/intake/request_context.h"
#include "server/startup/vorlen_server.h"

namespace vscm {

static_assert(static_cast<int>(HostedCentralServer::Status::Running) ==
              static_cast<int>(VorlenServerStatus::Running));
static_assert(static_cast<int>(HostedCentralServer::Status::ShuttingDown) ==
              static_cast<int>(VorlenServerStatus::ShuttingDown));

const char* StatusName(HostedCentralServer::Status status) {
  using S = HostedCentralServer::Status;
  switch (status) {
    case S::Offline:
      return "Offline";
    case S::Initializing:
      return "Initializing";
    case S::ErrorInitializing:
      return "ErrorInitializing";
    case S::Running:
      return "Running";
    case S::ShuttingDown:
      return "ShuttingDown";
  }
  return "Offline";
}

const char* StatusName(HostedFileServer::ConnectionStatus status) {
  using S = HostedFileServer::ConnectionStatus;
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
  return "Disconnected";
}

ServerFactories DefaultServerFactories() { return {StartCentralServer, StartFileServer}; }

namespace {

// The central server as the host sees it. The server's status values are the host's, one for
// one.
class HostedVorlenServer final : public HostedCentralServer {
 public:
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

}  // namespace

HostStart StartCentralServer(const HostServerSettings& settings,
                             HostedCentralServer::StatusHandler on_status,
                             std::unique_ptr<HostedCentralServer>* server) {
  auto hosted = std::make_unique<HostedVorlenServer>();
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
  hosted->server().Initialize(std::move(params));
  *server = std::move(hosted);
  return HostStart::kStarted;
}

// The file-server node is not part of this program yet.
HostStart StartFileServer(const HostFileServerSettings&, HostedFileServer::Callbacks,
                          std::unique_ptr<HostedFileServer>*) {
  return HostStart::kNotBuilt;
}

}  // namespace vscm
