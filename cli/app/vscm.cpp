#include "cli/app/vscm.h"

#include <signal.h>

#include "cli/args/option_table.h"
#include "cli/console/console.h"
#include "cli/help/help_printer.h"
#include "cli/hosts/server_hosts.h"
#include "cli/signin/sign_in.h"
#include "foundation/files/application_data_path.h"
#include "helper/core/workspace_helper.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

using ArgText::EqualsIgnoreCase;

VSCM::VSCM() : hosts_(std::make_unique<ServerHosts>(*this)) {}

VSCM::~VSCM() = default;

int VSCM::ExitCodeFromResult(const VorlenResult* result) {
  if (result == nullptr) return 1;
  // Usage refusals exit 2 before anything is asked; whatever a server or the workspace
  // refused, its InvalidParameters included, is a failure of the run.
  return result->Code == ResultCode::Ok ? 0 : 1;
}

int VSCM::Execute(const std::vector<std::string>& arguments) {
  // Signals go to the watcher's thread only; every thread started from here on inherits that.
  // Standard streams are UTF-8 byte streams already on this platform; nothing writes a BOM.
  InterruptWatcher::BlockSignals();
  watcher_.SetHandler([this](int signal) { return OnInterrupt(signal); });
  watcher_.Start();

  const ParsedArgs parsed = ParsedArgs::Parse(arguments);
  command_ = parsed.Command.value_or("");

  if (EqualsIgnoreCase(command_, "mcp")) {
    std::string appdata;
    if (parsed.TryGetOption("appdata", &appdata)) {
      std::string reason;
      if (!Utils::SetApplicationDataPathPathOverride(appdata, &reason)) {
        Console::ErrLine("Invalid option value: appdata (" + reason + ")");
        return 2;
      }
    }
  }

  Result<std::string> path = Utils::GetApplicationDataPath();
  Status configured = path.ok() ? Status() : path.status();
  if (configured.ok()) {
    data_path_ = *path;
    const bool echo =
        EqualsIgnoreCase(command_, "host-server") || EqualsIgnoreCase(command_, "host-file-server");
    configured = LogManager::Configure(data_path_ + "logs/VSCM.log", echo);
  }
  if (!configured.ok()) {
    Console::ErrLine("Unable to initialize Vorlen SCM application data: " + configured.message());
    return 1;
  }
  logger_ = &LogManager::GetLogger("[vscm]");

  if (command_.empty()) {
    Help::PrintGlobalHelp();
    return 0;
  }
  const CommandMap commands = BuildCommandMap();
  auto found = commands.find(command_);
  if (found == commands.end()) {
    Console::ErrLine("Unknown command: " + command_);
    Help::PrintGlobalHelp();
    return 2;
  }
  const Command& command = *found->second;
  command_ = std::string(command.name);
  if (parsed.HasFlag("h") || parsed.HasFlag("help")) {
    Help::PrintCommandHelp(command.name);
    return 0;
  }
  // A key the command does not know is refused before anything runs: a misspelled option
  // must never leave a command doing something else.
  ParsedArgs checked = parsed;
  if (const std::vector<std::string> refusals = OptionTable::Check(command.name, &checked);
      !refusals.empty()) {
    for (const std::string& line : refusals) Console::ErrLine(line);
    return 2;
  }
  if (!command.host) {
    RegisterCancelHandler();
    cancel_requested_ = false;
  }
  int code = 1;
  try {
    code = (this->*command.handler)(checked);
  } catch (const std::exception& e) {
    // The handler is the boundary: what escapes it is a failure of the command.
    logger_->Error(std::string("Command ") + command_ + " failed: " + e.what());
    Console::ErrLine(std::string("Error: ") + e.what());
  }
  if (std::optional<int> host_code = RunProcessExitHook()) code = *host_code;
  // A workspace still loaded (the editor host's at its end of input, say) is unloaded now,
  // while its connections' transport still runs; a static destructor would end it after that.
  if (WorkspaceHelper* helper = workspace_helper()) helper->UnloadWorkspace();
  return code;
}

void VSCM::RegisterCancelHandler() {
  MutexLock lock(cancel_mu_);
  cancel_handler_registered_ = true;
}

void VSCM::SetCancelCurrentRequest(std::function<bool()> cancel) {
  MutexLock lock(cancel_mu_);
  cancel_current_request_ = std::move(cancel);
}

bool VSCM::CancelCurrentWorkspaceRequest() {
  MutexLock lock(cancel_mu_);
  return cancel_current_request_ && cancel_current_request_();
}

int VSCM::RunCommand(const Command& command, const ParsedArgs& parsed) {
  const std::string previous = command_;
  command_ = std::string(command.name);
  int code = 1;
  try {
    code = (this->*command.handler)(parsed);
  } catch (...) {
    command_ = previous;
    throw;
  }
  command_ = previous;
  return code;
}

void VSCM::SetHostSignalHandler(InterruptWatcher::Handler handler) {
  MutexLock lock(hooks_mu_);
  host_signal_handler_ = std::move(handler);
}

void VSCM::SetProcessExitHook(std::function<void()> hook) {
  MutexLock lock(hooks_mu_);
  process_exit_hook_ = std::move(hook);
}

InterruptWatcher::Action VSCM::OnInterrupt(int signal) {
  InterruptWatcher::Handler host_handler;
  {
    MutexLock lock(hooks_mu_);
    if (process_exit_hook_) {
      // A host that returned with redirected input: stop in order, then end.
      terminated_.Set();
      return InterruptWatcher::Action::kSwallow;
    }
    host_handler = host_signal_handler_;
  }
  if (host_handler) return host_handler(signal);
  if (signal != SIGINT) return InterruptWatcher::Action::kDefault;
  MutexLock lock(cancel_mu_);
  if (!cancel_handler_registered_ || cancel_requested_) return InterruptWatcher::Action::kDefault;
  // The first Ctrl-C cancels the running workspace request; the next one ends the process.
  try {
    if (cancel_current_request_) cancel_current_request_();
  } catch (...) {
  }
  cancel_requested_ = true;
  if (logger_ != nullptr) {
    logger_->Info(
        "Interrupt: the running request is cancelled; the next interrupt ends the process");
  }
  return InterruptWatcher::Action::kSwallow;
}

void VSCM::EndHostedProcess(int exit_code) {
  {
    MutexLock lock(hooks_mu_);
    host_exit_code_ = exit_code;
  }
  terminated_.Set();
}

std::optional<int> VSCM::RunProcessExitHook() {
  std::function<void()> hook;
  {
    MutexLock lock(hooks_mu_);
    hook = process_exit_hook_;
  }
  if (!hook) return std::nullopt;
  terminated_.Wait();
  hook();
  SetProcessExitHook(nullptr);
  MutexLock lock(hooks_mu_);
  return host_exit_code_;
}

}  // namespace vscm

namespace vscm {

std::unique_ptr<VorlenClient> VSCM::CreateVorlenClientAndLogIn(const ParsedArgs& parsed,
                                                               bool confirm) {
  return SignIn::CreateVorlenClientAndLogIn(parsed, data_path_, confirm);
}

int VSCM::ExecuteLogin(const ParsedArgs& parsed) {
  return CreateVorlenClientAndLogIn(parsed, true) != nullptr ? 0 : 1;
}

int VSCM::ExecuteLogout(const ParsedArgs& parsed) { return SignIn::Logout(data_path_); }

void VSCM::SetServerFactories(ServerFactories factories) {
  hosts_->set_factories(std::move(factories));
}

int VSCM::ExecuteHostServer(const ParsedArgs& parsed) { return hosts_->ExecuteHostServer(parsed); }

int VSCM::ExecuteHostFileServer(const ParsedArgs& parsed) {
  return hosts_->ExecuteHostFileServer(parsed);
}

}  // namespace vscm
