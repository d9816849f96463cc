#include "cli/hosts/hosted_servers.h"

namespace vscm {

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

// The central server and the file-server node are not part of this program yet.
HostStart StartCentralServer(const HostServerSettings&, HostedCentralServer::StatusHandler,
                             std::unique_ptr<HostedCentralServer>*) {
  return HostStart::kNotBuilt;
}

HostStart StartFileServer(const HostFileServerSettings&, HostedFileServer::Callbacks,
                          std::unique_ptr<HostedFileServer>*) {
  return HostStart::kNotBuilt;
}

}  // namespace vscm
