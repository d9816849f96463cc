// AdminBootstrap: the first administrator of a new central server. On a terminal the user is
// asked for a name and a password (masked, typed twice); with redirected input a temporary
// administrator is made with random credentials, whose password goes to an owner-only file
// under the server's storage rather than to the console or the log.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cli/hosts/hosted_servers.h"

namespace vscm {

class AdminBootstrap {
 public:
  AdminBootstrap() = default;
  ~AdminBootstrap() { Stop(); }
  AdminBootstrap(const AdminBootstrap&) = delete;
  AdminBootstrap& operator=(const AdminBootstrap&) = delete;

  // Starts the bootstrap on a thread of its own (once). `server` is borrowed and must outlive
  // Stop. `credentials_dir` is where the temporary administrator's password file goes.
  void Start(HostedCentralServer& server, bool input_redirected, std::string credentials_dir);
  // Ends a pending prompt or wait and joins the thread.
  void Stop();

  // The account request of the first administrator: group "Admin", password sign-in.
  static std::unique_ptr<CreateUserRequest> BuildAccountRequest(const std::string& user,
                                                                const std::string& password,
                                                                bool temporary);
  // A random user name the server's user-name rule accepts, and a 24-character Base64 password.
  static std::string MakeTemporaryUserName();
  static std::string MakeTemporaryPassword();
  // Writes the credentials to `dir`/"temporary-admin.txt" with mode 0600; the path or an error.
  static Result<std::string> WriteCredentialsFile(const std::string& dir, const std::string& user,
                                                  const std::string& password);

 private:
  void RunTemporary(HostedCentralServer& server, const std::string& credentials_dir);
  void RunInteractive(HostedCentralServer& server);
  // False when stopped during the wait.
  bool WaitFor(std::chrono::milliseconds delay);

  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vscm
