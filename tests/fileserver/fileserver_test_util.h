// Helpers for file-server tests: a child process with its output on a pipe (the test host
// beside the test binary), a server storage seeded with file-server accounts, and bounded waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fileserver/node/vorlen_file_server.h"
#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "server/fileservers/in_process_file_server.h"
#include "server/startup/vorlen_server.h"
#include "server/storage/server_state.h"
#include "tests/server/server_test_util.h"
#include "tests/support/child_process_test_util.h"

extern char** environ;

namespace vscm::testing_util {

// The file server's test host (tests/fileserver/host), beside the test binary.
inline std::string FileServerHostPath() {
  const char* build = std::getenv("VSCM_BUILD_DIR");
  if (build) return (std::filesystem::path(build) / "tests/file_server_test_host").string();
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "file_server_test_host")
      .string();
}

// Waits up to a minute (far beyond what a busy machine needs) for `condition`.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct SeedFileServer {
  std::string Name;
  std::string Password;
  bool BackupServer = false;
  std::vector<std::string> Endpoints = {"127.0.0.1:1"};
};

// Creates (or extends) the storage of server "VORLEN" under `location` with file-server
// accounts (user in "FileServers", key, file-server record), optional plain users and the
// repository bindings given as (repository, file server, access).
inline void SeedFileServers(
    const std::filesystem::path& location, const std::vector<SeedFileServer>& file_servers,
    const std::vector<std::pair<std::string, std::string>>& users = {},
    const std::vector<std::tuple<std::string, std::string, FileServerAccess>>& bindings = {}) {
  QuietServerLog();
  ServerState state;
  auto base = ServerPaths::BasePathFor(location.string(), "VORLEN");
  ASSERT_TRUE(base.ok());
  ASSERT_TRUE(state.Open(ServerPaths::ForBase(*base), "VORLEN").ok());
  UserDatabase& db = state.store().user_database();
  FileServerDatabase& fsdb = state.store().file_server_database();
  auto add_user = [&](const std::string& name, const std::string& password,
                      const std::string& group) {
    if (db.FindUserGroupByName(group) == nullptr) {
      ASSERT_TRUE(db.CreateUserGroup(group).IsOk());
    }
    ASSERT_TRUE(
        db.CreateUser(name, name, "Password", group, {group}, false, std::nullopt, false).IsOk())
        << name;
    state.store().SetUserKey(VorlenStringExtension::VorlenHashCode(name),
                             *Crypto::GenerateVorlenKey(password));
  };
  for (const SeedFileServer& f : file_servers) {
    add_user(f.Name, f.Password, std::string(UserDatabase::kFileServersGroupName));
    FileServerInfo info;
    info.Name = f.Name;
    info.BackupServer = f.BackupServer;
    info.Endpoints = f.Endpoints;
    ASSERT_TRUE(fsdb.AddFileServer(std::move(info)).IsOk()) << f.Name;
  }
  for (const auto& [name, password] : users) add_user(name, password, "Users");
  for (const auto& [repository, fs, access] : bindings) {
    ASSERT_TRUE(fsdb.SetFileServerAccessToRepository(fs, repository, access).IsOk());
  }
  ASSERT_TRUE(state.store().SaveUserDatabase());
  ASSERT_TRUE(state.store().SaveUserKeys());
  ASSERT_TRUE(state.store().SaveFileServerDatabase());
}

}  // namespace vscm::testing_util

namespace vscm::testing_util {

// Records a file server's status changes.
class FsStatusLog {
 public:
  using S = VorlenFileServer::FSConnectionStatus;
  VorlenFileServer::StatusChangedHandler Handler() {
    return [this](S s) {
      std::lock_guard lock(mu_);
      seen_.push_back(s);
    };
  }
  std::vector<S> Seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  size_t Count(S s) const {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count(seen_.begin(), seen_.end(), s));
  }

 private:
  mutable std::mutex mu_;
  std::vector<S> seen_;
};

// The server's in-process FS-DEFAULT; the server must be running.
inline VorlenFileServer& DefaultNode(VorlenServer& server) {
  auto* in_process = dynamic_cast<InProcessFileServer*>(server.default_file_server());
  if (in_process == nullptr) std::abort();
  return in_process->node();
}

// The file server "FS-TWO" (password "pw2", as SeedFileServers gives it) of this process under
// `location`, against the server at `port`.
inline std::unique_ptr<VorlenFileServer> StartNode(const std::filesystem::path& location, int port,
                                                   const std::string& thumbprint, FsStatusLog& log,
                                                   VorlenFileServerOptions options = {}) {
  auto node = std::make_unique<VorlenFileServer>(std::move(options));
  node->add_OnStatusChanged(log.Handler());
  VorlenFileServerParams p;
  p.Name = "FS-TWO";
  p.Password = "pw2";
  p.OwnEndPoint = "localhost:0";
  p.ServerEndPoint = "127.0.0.1:" + std::to_string(port);
  p.ServerSha256Thumbprint = thumbprint;
  p.Location = location.string();
  EXPECT_TRUE(node->Initialize(std::move(p)));
  return node;
}

// A PKCS#12 server certificate (password "pw") written to `path`, for servers that must keep
// their thumbprint across restarts.
inline void WriteServerCertificate(const std::filesystem::path& path) {
  auto cert = Certificate::CreateSelfSigned("vscm-test-server");
  ASSERT_TRUE(cert.ok());
  auto pfx = cert->ExportPkcs12("pw");
  ASSERT_TRUE(pfx.ok());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(pfx->data()), static_cast<std::streamsize>(pfx->size()));
}

// The central server in a child process (the test host's "server" role).
struct ServerProcess {
  std::optional<vscm::testing::ChildProcess> Process;
  int Port = 0;
  std::string Thumbprint;

  // Starts it and waits until it serves; Port stays 0 when it did not.
  void Start(const std::filesystem::path& location, int port) {
    Process.reset();
    Port = 0;
    auto started = vscm::testing::ChildProcess::Start({FileServerHostPath(), "server",
                                                       location.string(), std::to_string(port),
                                                       (location / "server.pfx").string()});
    if (!started) return;
    Process.emplace(std::move(*started));
    auto running = Process->WaitForLine("RUNNING ", std::chrono::seconds(60));
    if (!running) return;
    const size_t space = running->find(' ');
    Port = std::stoi(running->substr(0, space));
    Thumbprint = running->substr(space + 1);
  }
  void Kill() { Process.reset(); }
};

}  // namespace vscm::testing_util
