/*
 * Runs each host command on the calling thread: it reads the options, installs a way to be
 * stopped, starts the server through a factory and then waits on one event, or returns at once
 * when input is redirected. Statuses come in on the server's threads and end the wait by setting
 * the exit code and then the event. Servers are handed over and taken back under the lock but shut
 * down outside it, so the command's thread, the exit hook and the destructor can all ask for the
 * same shutdown.
 */
#include "cli/hosts/server_hosts.h"

#include <signal.h>

#include <filesystem>

#include "cli/app/vscm.h"
#include "cli/console/console.h"

namespace vscm {

// The manual-reset event stays set until the next command resets it, so a failure reported before
// the command reaches its wait still ends that wait.
ServerHosts::ServerHosts(VSCM& vscm)
    : vscm_(vscm), stop_(std::make_unique<Event>(Event::Mode::kManualReset)) {}

// With redirected input the command has returned while its server still runs, and the server's
// callbacks hold this object. Both shutdowns find nothing to stop if the server was already taken.
ServerHosts::~ServerHosts() {
  ShutDownHostedServer();
  ShutDownHostedFileServer();
}

int ServerHosts::ExecuteHostServer(const ParsedArgs& parsed) {
  std::string error;
  HostServerSettings settings;
  if (!ParseHostServerOptions(parsed, vscm_.data_path(), &settings, &error)) {
    Console::ErrLine(error);
    // Bad options give exit code 2; a host that fails to start or stops by itself gives 1.
    return 2;
  }
  // Stored before the start, because the bootstrap reads it later, possibly from a status callback
  // on a server thread.
  server_settings_ = settings;
  Console::OutLine("Starting Vorlen server host...");
  Console::OutLine("  Name: " + settings.name);
  Console::OutLine("  Server endpoint: localhost:" + std::to_string(settings.server_port));
  Console::OutLine("  Default FS endpoint: localhost:" + std::to_string(settings.default_fs_port));
  Console::OutLine("  Server storage: " + settings.server_location);
  Console::OutLine("  Default FS storage: " + settings.default_fs_location);

  // All run state is reset before the hooks and the server exist. An early status may already set
  // the exit code or the event, and a later reset would wipe that out.
  exit_code_ = 0;
  stopping_ = false;
  stop_->Reset();
  input_redirected_ = Console::IsInputRedirected();
  {
    std::lock_guard lock(mu_);
    admin_needed_ = false;
  }
  if (input_redirected_) {
    // Nobody waits on the event in this mode, so the process-exit hook does the whole shutdown
    // itself. The interactive handler below just sets the event and swallows the signal, which
    // keeps the process alive while the command's thread shuts down.
    vscm_.SetProcessExitHook([this] { ShutDownHostedServer(); });
  } else {
    vscm_.SetHostSignalHandler([this](int) {
      Console::OutLine("Stopping Vorlen server host...");
      stop_->Set();
      return InterruptWatcher::Action::kSwallow;
    });
  }

  std::unique_ptr<HostedCentralServer> server;
  // Called without the lock and into a local pointer: a status reported during the start may need
  // the lock in OnServerStatus, which would block if it were held here.
  const HostStart started = factories_.central(
      settings,
      [this](HostedCentralServer::Status status, const std::string& message) {
        OnServerStatus(status, message);
      },
      &server);
  {
    std::lock_guard lock(mu_);
    server_ = std::move(server);
    // Covers the status that came too early. If "Requires admin" arrives first, it finds no
    // server, leaves the flag set and the bootstrap starts here; if the hand-over comes first, the
    // flag is still false here and OnServerStatus starts it.
    if (server_ != nullptr && admin_needed_) StartBootstrapLocked();
  }
  if (started != HostStart::kStarted) {
    // Both hooks capture this object, so they are removed once there is no server left for them to
    // stop.
    vscm_.SetProcessExitHook(nullptr);
    vscm_.SetHostSignalHandler(nullptr);
    Console::ErrLine("Failed to initialize server host.");
    return 1;
  }
  // The server keeps running after this return; it is held by this object until the exit hook or
  // the destructor stops it.
  if (input_redirected_) return exit_code_;
  stop_->Wait();
  ShutDownHostedServer();
  return exit_code_;
}

// Runs on the server's threads, so it reaches the command's thread through atomics, the event and
// the lock. The exit code is stored before the event is set, so that the woken command returns the
// new value.
void ServerHosts::OnServerStatus(HostedCentralServer::Status status, const std::string& message) {
  using Status = HostedCentralServer::Status;
  std::string line = std::string("[host-server] ").append(StatusName(status));
  if (!ArgText::IsBlank(message)) line += " - " + message;
  Console::OutLine(line);
  if (status == Status::Running) {
    if (message == "Requires admin") {
      std::lock_guard lock(mu_);
      admin_needed_ = true;  // the start may not have handed the server over yet
      if (server_ != nullptr) StartBootstrapLocked();
    }
    if (!input_redirected_) Console::OutLine("Vorlen server is running. Press Ctrl-C to stop.");
  } else if (status == Status::ErrorInitializing) {
    exit_code_ = 1;
    stop_->Set();
  } else if (status == Status::Offline && !stopping_) {
    // Nothing will start it again: the host ends rather than wait for a signal for ever.
    exit_code_ = 1;
    stop_->Set();
    // With redirected input the command no longer waits on the event, so the process itself has to
    // be told to end.
    if (input_redirected_) vscm_.EndHostedProcess(1);
  }
}

// Needs a server that is set. The lock keeps it from being moved out while the bootstrap is given
// a reference to it. The directory is the storage location plus the server name: "/srv" and "main"
// give "/srv/main".
void ServerHosts::StartBootstrapLocked() {
  const std::string dir =
      (std::filesystem::path(server_settings_.server_location) / server_settings_.name).string();
  bootstrap_.Start(*server_, input_redirected_, dir);
}

void ServerHosts::ShutDownHostedServer() {
  // Set first, so that the Offline caused by this shutdown is not taken for a failure. The
  // bootstrap is stopped next, while the server it was given still exists.
  stopping_ = true;
  bootstrap_.Stop();
  std::unique_ptr<HostedCentralServer> server;
  {
    std::lock_guard lock(mu_);
    // Whoever moves the pointer out does the shutdown; a later caller finds null. The shutdown
    // joins the worker outside the lock, because a status callback on that worker may itself be
    // waiting for the lock.
    server = std::move(server_);
  }
  if (server != nullptr) server->Shutdown(true);
}

int ServerHosts::ExecuteHostFileServer(const ParsedArgs& parsed) {
  std::string error;
  HostFileServerSettings settings;
  if (!ParseHostFileServerOptions(parsed, vscm_.data_path(), &settings, &error)) {
    Console::ErrLine(error);
    return 2;
  }
  // Done before the summary and the start, since both use the settings this call may complete. A
  // certificate failure gives 1, unlike the 2 for bad options.
  if (!LoadOrCreateHostFileServerCertificate(&settings, &error)) {
    Console::ErrLine(error);
    return 1;
  }
  if (settings.certificate_generated) {
    Console::OutLine("No client certificate provided. Generated a self-signed certificate.");
  }
  Console::OutLine("Starting Vorlen file server host...");
  Console::OutLine("  Vorlen server endpoint: " + settings.server);
  Console::OutLine("  File server name: " + settings.name);
  Console::OutLine("  File server endpoint: localhost:" + std::to_string(settings.port));
  Console::OutLine("  File server path: " + settings.path);
  Console::OutLine(std::string("  Require trusted server cert: ") +
                   (settings.require_trusted_server_certificate ? "True" : "False"));
  Console::OutLine("  Server certificate SHA-256 thumbprint: " +
                   settings.server_thumbprint.value_or("<none>"));

  exit_code_ = 0;
  stop_->Reset();
  input_redirected_ = Console::IsInputRedirected();
  {
    std::lock_guard lock(mu_);
    // Until the start has succeeded, an exit hook that fires finds the flag false and does not
    // call Shutdown on a node.
    file_server_running_ = false;
  }
  if (input_redirected_) {
    vscm_.SetProcessExitHook([this] { ShutDownHostedFileServer(); });
  } else {
    vscm_.SetHostSignalHandler([this](int) {
      Console::OutLine("Stopping Vorlen file server host...");
      stop_->Set();
      return InterruptWatcher::Action::kSwallow;
    });
  }

  HostedFileServer::Callbacks callbacks;
  callbacks.status = [this](HostedFileServer::ConnectionStatus status) {
    OnFileServerStatus(status);
  };
  callbacks.sync = [](const std::string& text) {
    Console::OutLine("[host-file-server] sync: " + (ArgText::IsBlank(text) ? "<empty>" : text));
  };
  callbacks.progress = [](const std::string& text) {
    Console::OutLine("[host-file-server] init: " + text);
  };
  std::unique_ptr<HostedFileServer> file_server;
  const HostStart started = factories_.file(settings, std::move(callbacks), &file_server);
  {
    std::lock_guard lock(mu_);
    file_server_ = std::move(file_server);
    // The flag, and not the pointer, tells the shutdown whether there is a started node to stop or
    // just an object to drop.
    file_server_running_ = started == HostStart::kStarted;
  }
  if (started != HostStart::kStarted) {
    vscm_.SetProcessExitHook(nullptr);
    vscm_.SetHostSignalHandler(nullptr);
    ShutDownHostedFileServer();
    Console::ErrLine("Failed to initialize file server host.");
    return 1;
  }
  if (input_redirected_) return exit_code_;
  stop_->Wait();
  ShutDownHostedFileServer();
  return exit_code_;
}

// Both failure statuses end the wait with exit code 1. Disconnected and Connecting are printed and
// nothing more, so a lost link does not end the host.
void ServerHosts::OnFileServerStatus(HostedFileServer::ConnectionStatus status) {
  using S = HostedFileServer::ConnectionStatus;
  Console::OutLine(std::string("[host-file-server] status: ").append(StatusName(status)));
  if (status == S::Connected && !input_redirected_) {
    Console::OutLine("Vorlen file server is connected. Press Ctrl-C to stop.");
  } else if (status == S::FailedToInitialize || status == S::FailedToConnect) {
    exit_code_ = 1;
    stop_->Set();
  }
}

// The flag is cleared and the pointer taken under one lock, so a second caller takes the early
// return. A node that never started is dropped without an explicit Shutdown; a started one is
// stopped outside the lock, as that waits for its worker.
void ServerHosts::ShutDownHostedFileServer() {
  std::unique_ptr<HostedFileServer> server;
  {
    std::lock_guard lock(mu_);
    if (!file_server_running_) {
      file_server_.reset();
      return;
    }
    file_server_running_ = false;
    server = std::move(file_server_);
  }
  if (server != nullptr) server->Shutdown(true);
}

}  // namespace vscm
