// ServerHosts: the host-server and host-file-server commands. Each checks its options, prints
// its start-up summary, starts its server with a status callback that prints every change, and
// then waits for Ctrl-C (or a failure status) and shuts the server down on the command's thread;
// with redirected standard input it returns at once and the server stops in order when the
// process is told to end. A server that goes Offline by itself (a failed start) ends the host
// with exit code 1 either way.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "cli/args/parsed_args.h"
#include "cli/hosts/admin_bootstrap.h"
#include "cli/hosts/hosted_servers.h"

namespace vscm {

class VSCM;
class Event;

class ServerHosts {
 public:
  explicit ServerHosts(VSCM& vscm);  // borrowed: the owner
  ~ServerHosts();
  ServerHosts(const ServerHosts&) = delete;
  ServerHosts& operator=(const ServerHosts&) = delete;

  void set_factories(ServerFactories factories) { factories_ = std::move(factories); }

  int ExecuteHostServer(const ParsedArgs& parsed);
  int ExecuteHostFileServer(const ParsedArgs& parsed);

 private:
  void OnServerStatus(HostedCentralServer::Status status, const std::string& message);
  void OnFileServerStatus(HostedFileServer::ConnectionStatus status);
  // At most once, whoever asks first: the command's thread or the process-exit hook.
  void ShutDownHostedServer();
  // Starts the administrator bootstrap; mu_ is held.
  void StartBootstrapLocked();
  void ShutDownHostedFileServer();

  VSCM& vscm_;
  ServerFactories factories_ = DefaultServerFactories();
  bool input_redirected_ = false;
  HostServerSettings server_settings_;
  std::atomic<int> exit_code_{0};
  // Set once the host itself shuts its server down: an Offline after that is the orderly end.
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Event> stop_;

  std::mutex mu_;  // the host's lock: guards the two servers' start and shutdown
  std::unique_ptr<HostedCentralServer> server_;
  std::unique_ptr<HostedFileServer> file_server_;
  bool file_server_running_ = false;
  bool admin_needed_ = false;  // the server said "Requires admin"
  AdminBootstrap bootstrap_;
};

}  // namespace vscm
