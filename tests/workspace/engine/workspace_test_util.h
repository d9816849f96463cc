// Helpers of the workspace-engine suites: a workspace whose handlers a test scripts, a gate
// that holds the worker inside a handler, and bounded waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "workspace/engine/workspace.h"

namespace vscm::testing {

// Polls `done` until it holds or `timeout` passed; false on time-out.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A workspace whose handlers a test replaces per kind code, and whose file-server database
// comes from the test instead of a server. Set both before Initialize.
class ScriptedWorkspace : public Workspace {
 public:
  using Script = std::function<std::shared_ptr<const VorlenResult>(Request&)>;
  ~ScriptedWorkspace() override { Shutdown(); }  // before the scripts go

  std::map<int32_t, Script> scripts;
  std::optional<FileServerDatabase> server_database;
  int database_fetches = 0;
  // Answers each login attempt in place of a server; unset: the real attempt.
  std::function<VorlenResult()> login;
  std::atomic<int> login_attempts{0};

  using Workspace::SetWorkMutexWait;

 protected:
  std::shared_ptr<const VorlenResult> RunHandler(Request& request) override {
    if (auto it = scripts.find(request.Type()); it != scripts.end()) return it->second(request);
    return Workspace::RunHandler(request);
  }
  VorlenResult CreateVorlenClientAndLogIn() override {
    if (!login) return Workspace::CreateVorlenClientAndLogIn();
    ++login_attempts;
    return login();
  }
  bool UpdateFileServerDatabase() override {
    ++database_fetches;
    if (!server_database) return false;
    SetFileServerDatabase(server_database);
    return true;
  }
};

// Holds whoever calls Pass until Open; tells when someone is waiting in it.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool open_ = false;
};

}  // namespace vscm::testing
