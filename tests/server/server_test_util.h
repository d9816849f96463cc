// Helpers for tests of the central server: a quiet process log, a recorder of status reports,
// and a server started on a temporary location with ports chosen by the system.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/crypto/crypto.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/log_manager.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/server_configuration.h"
#include "server/startup/vorlen_server.h"
#include "server/storage/server_paths.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing_util {

// The process log goes to a file of its own, without console echo (the first configuration of
// a process wins, so the server's own request for one changes nothing), and the per-user data
// directory (the certificate store) to a temporary folder.
inline const std::filesystem::path& QuietServerLog() {
  static TempDir dir;
  static const std::filesystem::path path = [] {
    std::string error;
    if (!Utils::SetApplicationDataPathPathOverride((dir / "appdata").string(), &error)) {
      ADD_FAILURE() << error;
    }
    std::filesystem::path p = dir / "logs/VorlenServer.log";
    (void)LogManager::Configure(p.string(), /*console_echo=*/false);
    return p;
  }();
  return path;
}

struct StatusReport {
  VorlenServerStatus Status;
  std::optional<std::string> Message;
  bool operator==(const StatusReport&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const StatusReport& r) {
  return os << ToString(r.Status) << " " << (r.Message ? '"' + *r.Message + '"' : "(none)");
}

// Records every report; waits are bounded by a minute, far beyond any start on a busy machine.
class StatusRecorder {
 public:
  StatusChangedHandler Handler() {
    return [this](VorlenServerStatus s, const std::optional<std::string>& m) {
      std::lock_guard lock(mu_);
      reports_.push_back({s, m});
      cv_.notify_all();
    };
  }
  // True once `status` was reported.
  bool WaitFor(VorlenServerStatus status) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return Seen(status); });
  }
  // Waits for Running or Offline, whichever comes first, and tells which.
  VorlenServerStatus WaitForStartOutcome() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      return Seen(VorlenServerStatus::Running) || Seen(VorlenServerStatus::Offline);
    });
    return Seen(VorlenServerStatus::Running) ? VorlenServerStatus::Running
                                             : VorlenServerStatus::Offline;
  }
  std::vector<StatusReport> Reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }
  std::optional<std::string> MessageOf(VorlenServerStatus status) const {
    std::lock_guard lock(mu_);
    for (const auto& r : reports_) {
      if (r.Status == status) return r.Message;
    }
    return std::nullopt;
  }

 private:
  bool Seen(VorlenServerStatus s) const {
    for (const auto& r : reports_) {
      if (r.Status == s) return true;
    }
    return false;
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<StatusReport> reports_;
};

// Parameters for a server under `location` on system-chosen ports.
inline VorlenServer::InitParams TestServerParams(const std::filesystem::path& location,
                                                 std::string name = "VORLEN") {
  QuietServerLog();
  VorlenServer::InitParams p;
  p.ServerName = std::move(name);
  p.ServerLocation = location.string();
  p.DefaultFileServerLocation = (location / "FS-DEFAULT").string();
  p.ServerPort = 0;
  p.DefaultFileServerPort = 0;
  return p;
}

// Writes the stored description of `repository` with one branch made from "root".
inline bool SaveRepositoryDescription(const ServerPaths& paths, const std::string& repository,
                                      const std::string& branch = "main") {
  RepositoryDesc desc;
  desc.Name = repository;
  BranchDesc b;
  b.Name = branch;
  b.RepositoryName = repository;
  b.ParentBranchName = "root";
  desc.Branches.push_back(b);
  return Utils::SerializeAndSaveToFile(desc, paths.RepositoryDescription(repository), nullptr, true)
      .ok();
}

// A client signed in to `server` over loopback with a password, pinning the server's own
// certificate; the client comes back either way, and `code` gets the login's answer.
inline std::unique_ptr<VorlenClient> LogInClient(VorlenServer& server, const std::string& user,
                                                 const std::string& password,
                                                 ResultCode* code = nullptr) {
  auto client = std::make_unique<VorlenClient>();
  client->Initialize("test", "127.0.0.1:" + std::to_string(server.ListenerPort()));
  auto r = client->Login(user, *Crypto::GenerateVorlenKey(password), false, nullptr, nullptr, {}, 0,
                         server.certificate()->Sha256Thumbprint(), nullptr);
  if (code) *code = r ? r->Code : ResultCode::Failed;
  return client;
}

// One start of a server with its recorder and a real in-process FS-DEFAULT.
struct StartedServer {
  StatusRecorder Recorder;  // outlives the server, which reports until it is destroyed
  std::unique_ptr<VorlenServer> Server;
  VorlenServerStatus Outcome = VorlenServerStatus::Offline;

  explicit StartedServer(VorlenServer::InitParams params, VorlenServerOptions options = {})
      : Server(std::make_unique<VorlenServer>(std::move(options))) {
    Server->add_OnStatusChanged(Recorder.Handler());
    Server->Initialize(std::move(params));
    Outcome = Recorder.WaitForStartOutcome();
  }
  // Shuts down and waits for the end sequence.
  void Stop() { Server->Shutdown(/*wait=*/true); }
};

}  // namespace vscm::testing_util
