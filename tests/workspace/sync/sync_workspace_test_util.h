// The workspaces of the sync suites, free of gtest so that the workspace host uses them too:
// alice's workspace bound to Proj/main with its preferred file servers, its sign-in, and bounded
// runs of its requests.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/crypto/crypto.h"
#include "workspace/engine/workspace.h"

namespace vscm::testing_util {

inline constexpr char kSyncUser[] = "alice";
inline constexpr char kSyncPassword[] = "alice-secret";
inline constexpr char kSyncServerGuid[] = "6a1e3b52-0c3d-4b1e-9f0a-5d2c7e8f9a10";

// Alice's workspace `name` rooted at `root`, bound at its root to Proj/main, with FS-DEFAULT
// its preferred primary and, when given, FS-TWO on `secondary_port` its preferred secondary.
inline WorkspaceDesc SyncWorkspaceDescription(const std::string& name,
                                              const std::filesystem::path& root, int primary_port,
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
  desc.PrimaryFS =
      WorkspaceDesc::PreferredEndpoint{"FS-DEFAULT", "127.0.0.1:" + std::to_string(primary_port)};
  if (secondary_port != 0) {
    desc.SecondaryFS =
        WorkspaceDesc::PreferredEndpoint{"FS-TWO", "127.0.0.1:" + std::to_string(secondary_port)};
  }
  return desc;
}

// Signs in as alice to the server at `endpoint` with that certificate; no watcher, no reconcile.
inline Workspace::InitializationParams SyncWorkspaceParams(const std::string& endpoint,
                                                           const std::string& thumbprint) {
  Workspace::InitializationParams params;
  params.ServerAddress = endpoint;
  params.LoginKey = *Crypto::GenerateVorlenKey(kSyncPassword);
  params.ServerCertificateSha256Thumbprint = thumbprint;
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
