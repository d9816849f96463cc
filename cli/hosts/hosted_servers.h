// What the hosts need of the central server and of a file-server node, behind two small
// interfaces, and the two functions that create and start them (VorlenServer and
// VorlenFileServer).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/hosts/host_options.h"
#include "protocol/records/user_admin_records.h"

namespace vscm {

enum class HostStart { kStarted, kFailed };

class HostedCentralServer {
 public:
  enum class Status { Offline = 0, Initializing, ErrorInitializing, Running, ShuttingDown };
  // Called on the server's threads.
  using StatusHandler = std::function<void(Status status, const std::string& message)>;

  virtual ~HostedCentralServer() = default;
  // Queues the account request as made by the server itself (acting user "Admin", no
  // connection, not subject to the administrator check); does not wait for its result.
  virtual void AddServerRequest(std::unique_ptr<CreateUserRequest> request) = 0;
  // Drops the file-server links and stops the worker; `wait` joins it.
  virtual void Shutdown(bool wait) = 0;
};

class HostedFileServer {
 public:
  enum class ConnectionStatus {
    Disconnected = 0,
    Connecting,
    Connected,
    FailedToInitialize,
    FailedToConnect
  };
  // All called on the file server's threads.
  struct Callbacks {
    std::function<void(ConnectionStatus status)> status;
    std::function<void(const std::string& text)> sync;
    std::function<void(const std::string& text)> progress;
  };

  virtual ~HostedFileServer() = default;
  // Stops the node and joins its worker; the callbacks are no longer called afterwards.
  virtual void Shutdown(bool wait) = 0;
};

std::string_view StatusName(HostedCentralServer::Status status);
std::string_view StatusName(HostedFileServer::ConnectionStatus status);

// How the hosts create their servers: the two functions below, or stand-ins.
struct ServerFactories {
  std::function<HostStart(const HostServerSettings&, HostedCentralServer::StatusHandler,
                          std::unique_ptr<HostedCentralServer>*)>
      central;
  std::function<HostStart(const HostFileServerSettings&, HostedFileServer::Callbacks,
                          std::unique_ptr<HostedFileServer>*)>
      file;
};
ServerFactories DefaultServerFactories();

// Creates the server and starts it on its own worker thread; `*server` is set when started.
HostStart StartCentralServer(const HostServerSettings& settings,
                             HostedCentralServer::StatusHandler on_status,
                             std::unique_ptr<HostedCentralServer>* server);
// Creates the node and initialises it (listener, storage, worker, link to the server);
// kFailed when initialisation failed.
HostStart StartFileServer(const HostFileServerSettings& settings,
                          HostedFileServer::Callbacks callbacks,
                          std::unique_ptr<HostedFileServer>* server);

}  // namespace vscm
