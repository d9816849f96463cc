/*
 * Runs a background thread that waits briefly, obtains a name and a password, and hands one
 * account request to the server. Start picks the path: redirected input leads to generated
 * credentials kept in a file, otherwise the console is prompted. Stop and the thread share stop_:
 * the mutex and condition variable cut a timed wait short, while the console reads are given a
 * pointer to the flag itself.
 */
#include "cli/hosts/admin_bootstrap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cli/console/console.h"
#include "foundation/crypto/base64.h"
#include "foundation/crypto/crypto.h"
#include "foundation/crypto/digest.h"
#include "protocol/results/name_rules.h"
#include "protocol/results/validation.h"

namespace vscm {

void AdminBootstrap::Start(HostedCentralServer& server, bool input_redirected,
                           std::string credentials_dir) {
  std::lock_guard lock(mu_);
  // A finished thread stays joinable until Stop joins it, so a second call does nothing even after
  // the first run is over. stop_ is not reset, so a Start after Stop gives a thread that ends at
  // its first wait.
  if (thread_.joinable()) return;
  // The directory is moved into the lambda because the parameter is gone once Start returns; the
  // server is captured by reference only.
  thread_ = std::thread([this, &server, input_redirected, dir = std::move(credentials_dir)] {
    if (input_redirected) {
      RunTemporary(server, dir);
    } else {
      RunInteractive(server);
    }
  });
}

void AdminBootstrap::Stop() {
  {
    // Setting the flag under the mutex keeps the change from falling between the waiter's test of
    // stop_ and its going to sleep, where the notification would be lost.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Joined with the lock released: a thread waking in WaitFor must take the mutex again, so
  // holding it here would block both. After a join the thread is no longer joinable, and the
  // destructor's Stop has nothing left to do.
  if (thread_.joinable()) thread_.join();
}

bool AdminBootstrap::WaitFor(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  // wait_for returns the predicate's value, true once stop_ is set and false when the delay ran
  // out, hence the negation. A spurious wake-up only tests the predicate again.
  return !cv_.wait_for(lock, delay, [this] { return stop_.load(); });
}

std::unique_ptr<CreateUserRequest> AdminBootstrap::BuildAccountRequest(const std::string& user,
                                                                       const std::string& password,
                                                                       bool temporary) {
  auto request =
      std::make_unique<CreateUserRequest>(user, user, "Password", password, false, std::nullopt,
                                          "Admin", std::vector<std::string>{"Admin"});
  request->TempUser = temporary;
  return request;
}

std::string AdminBootstrap::MakeTemporaryUserName() {
  return "admin-" + ToHexLower(Crypto::GenerateIV());
}

// Drawn by a call of its own rather than derived from the user name, which RunTemporary prints on
// the console.
std::string AdminBootstrap::MakeTemporaryPassword() {
  return Utils::ToBase64(Crypto::GenerateIV());
}

Result<std::string> AdminBootstrap::WriteCredentialsFile(const std::string& dir,
                                                         const std::string& user,
                                                         const std::string& password) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Status(ResultCode::Failed, ec.message());
  const std::string path = (std::filesystem::path(dir) / "temporary-admin.txt").string();
  // The mode given here applies only when the file is created. O_TRUNC drops the credentials of an
  // earlier run, and O_CLOEXEC keeps the descriptor from programs this process executes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Status(ResultCode::Failed, std::strerror(errno));
  ::fchmod(fd, 0600);  // an older file keeps its mode otherwise
  const std::string text = "Username: " + user + "\nPassword: " + password + "\n";
  // A short write counts as a failure too. The outcome is kept in a variable so that the
  // descriptor is closed either way.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) return Status(ResultCode::Failed, "the file could not be written");
  return path;
}

// The file is written before the request is handed over, so a storage error leaves no account
// behind. A stop during the two seconds creates neither.
void AdminBootstrap::RunTemporary(HostedCentralServer& server, const std::string& dir) {
  if (!WaitFor(std::chrono::milliseconds(2000))) return;
  const std::string user = MakeTemporaryUserName();
  const std::string password = MakeTemporaryPassword();
  Result<std::string> file = WriteCredentialsFile(dir, user, password);
  if (!file.ok()) {
    // An account nobody can learn the password of would only be in the way.
    Console::ErrLine("Could not store the temporary admin credentials: " + file.status().message());
    return;
  }
  server.AddServerRequest(BuildAccountRequest(user, password, true));
  Console::OutLine("");
  Console::OutLine("");
  Console::OutLine("Created a temporary admin user.");
  Console::OutLine("Username: " + user);
  Console::OutLine("Password file: " + *file);
  Console::OutLine("");
}

void AdminBootstrap::RunInteractive(HostedCentralServer& server) {
  if (!WaitFor(std::chrono::milliseconds(1000))) return;
  Console::OutLine("");
  Console::OutLine("");
  Console::OutLine("");
  Console::OutLine("No Admin users exist. Please create one.");
  std::string user;
  std::string password;
  // Each refusal starts again at the user name. A read without a value ends the thread with no
  // account requested.
  for (;;) {
    Console::OutLine("");
    Console::Out() << "Enter a username: " << std::flush;
    auto name = Console::ReadUserInput(false, &stop_);
    if (!name.has_value()) return;
    // The server would refuse the account with one log line and leave the host without an
    // administrator: the rule is said here, and the prompt comes again.
    if (!Validation::IsValidUsername(*name)) {
      Console::OutLine("Invalid username '" + *name + "': " + std::string(NameRules::kUserName));
      continue;
    }
    Console::Out() << "Enter password: " << std::flush;
    auto first = Console::ReadUserInput(true, &stop_);
    if (!first.has_value()) return;
    Console::Out() << "Repeat password: " << std::flush;
    auto second = Console::ReadUserInput(true, &stop_);
    if (!second.has_value()) return;
    // The password rule is applied only to a matching pair, so two different entries are reported
    // as a mismatch even if both are invalid.
    if (*first == *second && !Validation::IsValidPassword(*first)) {
      Console::OutLine("");
      Console::OutLine("Invalid password: " + std::string(NameRules::kName));
      continue;
    }
    if (*first == *second) {
      user = *name;
      password = *first;
      break;
    }
    Console::OutLine("");
    // Written without a line end; the empty OutLine at the top of the loop supplies it.
    Console::Out() << "Passwords do not match!" << std::flush;
  }
  server.AddServerRequest(BuildAccountRequest(user, password, false));
}

}  // namespace vscm
