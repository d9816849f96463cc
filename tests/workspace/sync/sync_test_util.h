// What the sync suites share: a real central server (`vscm host-server`, its FS-DEFAULT on a
// known port) on a seeded storage of server "VORLEN" where "alice" may write "Proj" and FS-DEFAULT
// is its primary, optionally with the secondary "FS-TWO" run by `vscm host-file-server`; a tree
// of files submitted through the client library; and workspaces of alice signed in to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto/crypto.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/application_data_path.h"
#include "foundation/text/text.h"
#include "tests/cli/cli_test_util.h"
#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/support/child_process_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"
#include "workspace/engine/workspace.h"

namespace vscm::testing_util {

inline constexpr char kSyncUser[] = "alice";
inline constexpr char kSyncPassword[] = "alice-secret";
inline constexpr char kSyncServerGuid[] = "6a1e3b52-0c3d-4b1e-9f0a-5d2c7e8f9a10";

// Reads lines of the child until one holds `text` (at most 90 s); every line goes to `seen`.
inline std::optional<std::string> ReadUntil(testing::ChildProcess& process, const std::string& text,
                                            std::string* seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = process.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!line) return std::nullopt;
    *seen += *line + "\n";
    if (line->find(text) != std::string::npos) return line;
  }
  return std::nullopt;
}

class HostedSyncServer {
 public:
  explicit HostedSyncServer(const std::filesystem::path& dir)
      : dir_(dir),
        env_({"VORLEN_SCM_APPDATA=" + (dir / "host-appdata").string()}),
        server_port_(testing::FreeLoopbackPort()),
        primary_port_(testing::FreeLoopbackPort()) {}

  // Seeds the storage and starts the server, and with `secondary` also FS-TWO; a failure
  // with the hosts' output when one did not come up.
  ::testing::AssertionResult Start(bool secondary = false) {
    std::string error;
    const std::filesystem::path location = dir_ / "Servers";
    if (!SeedSubmissionServer(location, {}, &error)) return ::testing::AssertionFailure() << error;
    if (secondary && !SeedSecondaryFileServer(location, "FS-TWO", "pw2", primary_port_, &error)) {
      return ::testing::AssertionFailure() << error;
    }
    auto server = testing::ChildProcess::Start(
        {VscmProgram(), "host-server", "--serverlocation:" + location.string(),
         "--defaultfslocation:" + (dir_ / "FileServers").string(),
         "--serverport:" + std::to_string(server_port_),
         "--defaultfsport:" + std::to_string(primary_port_)},
        env_);
    if (!server) return ::testing::AssertionFailure() << "cannot start " << VscmProgram();
    server_.emplace(std::move(*server));
    auto line = ReadUntil(*server_, "ServerCertificateSha256Thumbprint: ", &out_);
    if (!line) return ::testing::AssertionFailure() << out_;
    thumbprint_ = line->substr(line->rfind(' ') + 1);
    if (!ReadUntil(*server_, "[host-server] Running", &out_)) {
      return ::testing::AssertionFailure() << out_;
    }
    if (!secondary) return ::testing::AssertionSuccess();
    secondary_port_ = testing::FreeLoopbackPort();
    auto node = testing::ChildProcess::Start(
        {VscmProgram(), "host-file-server", "--server:" + Endpoint(), "--fsname:FS-TWO",
         "--fspass:pw2", "--port:" + std::to_string(secondary_port_),
         "--path:" + (dir_ / "Nodes").string(), "--servercertthumbprint:" + thumbprint_},
        env_);
    if (!node) return ::testing::AssertionFailure() << "cannot start the file server";
    secondary_.emplace(std::move(*node));
    if (!ReadUntil(*secondary_, "init: File server registered and connected", &out_)) {
      return ::testing::AssertionFailure() << out_;
    }
    return ::testing::AssertionSuccess();
  }

  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(server_port_); }
  const std::string& Thumbprint() const { return thumbprint_; }
  int PrimaryPort() const { return primary_port_; }
  int SecondaryPort() const { return secondary_port_; }

  // A driver of alice's submissions with its files under `source`; signed in.
  std::unique_ptr<SubmitDriver> Driver(const std::filesystem::path& source) {
    auto driver = std::make_unique<SubmitDriver>(Endpoint(), thumbprint_, primary_port_, source);
    if (!driver->Connect(kSyncUser, kSyncPassword)) return nullptr;
    return driver;
  }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> env_;
  int server_port_;
  int primary_port_;
  int secondary_port_ = 0;
  std::optional<testing::ChildProcess> server_;
  std::optional<testing::ChildProcess> secondary_;
  std::string thumbprint_;
  std::string out_;
};

// Alice's workspace `name` rooted at `root`, bound at its root to Proj/main, with FS-DEFAULT
// its preferred primary and, when given, FS-TWO on `secondary_port` its preferred secondary.
inline WorkspaceDesc SyncWorkspaceDescription(const std::string& name,
                                              const std::filesystem::path& root,
                                              const HostedSyncServer& server,
                                              int secondary_port = 0) {
  WorkspaceDesc desc;
  desc.Name = name;
  desc.Username = kSyncUser;
  desc.ServerName = "VORLEN";
  desc.ServerGUID = kSyncServerGuid;
  desc.WorkspacePath = root.string();
  RepositoryMap map("Proj-main");
  RepositoryMap::Entry entry;
  entry.WorkspacePath = "/";
  entry.Repository = "Proj";
  entry.Branch = "main";
  map.Entries.push_back(entry);
  desc.RepositoryMap = map;
  desc.PrimaryFS = WorkspaceDesc::PreferredEndpoint{
      "FS-DEFAULT", "127.0.0.1:" + std::to_string(server.PrimaryPort())};
  if (secondary_port != 0) {
    desc.SecondaryFS =
        WorkspaceDesc::PreferredEndpoint{"FS-TWO", "127.0.0.1:" + std::to_string(secondary_port)};
  }
  return desc;
}

inline Workspace::InitializationParams SyncWorkspaceParams(const HostedSyncServer& server) {
  Workspace::InitializationParams params;
  params.ServerAddress = server.Endpoint();
  params.LoginKey = *Crypto::GenerateVorlenKey(kSyncPassword);
  params.ServerCertificateSha256Thumbprint = server.Thumbprint();
  params.WatchFiles = false;
  params.ReconcileOnFirstConnection = false;
  return params;
}

// Queues the request and waits (bounded) for it; its result, null when it gave none or did
// not complete.
template <class R>
std::shared_ptr<const VorlenResult> RunRequest(
    Workspace& ws, std::shared_ptr<R> request,
    std::chrono::seconds timeout = std::chrono::seconds(120)) {
  ws.AddRequest(request);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!request->Completed()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ws.CancelCurrentRequest();
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return request->Result();
}

// A sync of the whole workspace to changelist `id`.
inline std::shared_ptr<RequestSyncToRevision> SyncAll(uint64_t id) {
  auto sync = std::make_shared<RequestSyncToRevision>();
  sync->Directories = {0};
  sync->ChangeListId = id;
  return sync;
}

// Waits until the workspace is loaded and signed in; false after a minute.
inline bool WaitUntilConnected(const Workspace& ws) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ws.Initialized() || ws.ConnectionState() != 2) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Deterministic content of `size` bytes for a seed.
inline std::string Content(int64_t size, uint32_t seed) {
  std::string out(static_cast<size_t>(size), '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace vscm::testing_util
