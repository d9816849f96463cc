// Helpers of the submission suites: a real server with its in-process file server "FS-DEFAULT"
// on loopback, a workspace signed in to it with "Proj/main" at its root, the marking of
// pending operations through a second client of the same user (as the marking commands send
// them); the byte proxy that stalls or cuts a push is in tests/support/byte_proxy_test_util.h.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto/uid.h"
#include "foundation/files/application_data_path.h"
#include "foundation/text/text.h"
#include "tests/cli/cli_test_util.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/support/byte_proxy_test_util.h"
#include "tests/support/child_process_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/engine/workspace_test_util.h"

namespace vscm::testing {

inline constexpr char kSubmitUser[] = "alice";
inline constexpr char kSubmitPassword[] = "alice-secret";

// A real server of the seeded storage, its file server's data listener, and a client of the
// user that marks operations for the workspaces.
class SubmitServer {
 public:
  // The users (name, password) of the group that may write "Proj"; the first one marks.
  explicit SubmitServer(
      const std::filesystem::path& location,
      std::vector<std::pair<std::string, std::string>> users = {{kSubmitUser, kSubmitPassword}})
      : location_(location), users_(std::move(users)) {}

  ::testing::AssertionResult Start() {
    std::string error;
    testing_util::SubmissionSeed seed;
    seed.Users = users_;
    if (!testing_util::SeedSubmissionServer(location_, seed, &error)) {
      return ::testing::AssertionFailure() << error;
    }
    server_ = testing_util::StartSubmissionServer(location_, &error);
    if (!server_) return ::testing::AssertionFailure() << error;
    marker_ = std::make_unique<testing_util::SubmitDriver>(*server_, location_ / "unused");
    if (!marker_->Connect(users_.front().first, users_.front().second)) {
      return ::testing::AssertionFailure() << "the marking client did not sign in";
    }
    file_server_port_ = marker_->WaitForFileServer();
    if (file_server_port_ == 0) return ::testing::AssertionFailure() << "no file server";
    return ::testing::AssertionSuccess();
  }

  VorlenServer& server() { return *server_; }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(server_->ListenerPort()); }
  int FileServerPort() const { return file_server_port_; }
  VorlenClient& client() { return marker_->client(); }
  // The SHA-256 thumbprint of the file server's certificate, as a contract names it.
  std::string FileServerThumbprint() {
    DataTransferClient probe("127.0.0.1", file_server_port_, marker_->certificate(),
                             FileServerAuthPush());
    auto peer = probe.connection().PeerCertificate();
    return peer ? peer->Sha256Thumbprint() : "";
  }
  testing_util::SubmitDriver& driver() { return *marker_; }

 private:
  std::filesystem::path location_;
  std::vector<std::pair<std::string, std::string>> users_;
  std::unique_ptr<VorlenServer> server_;
  std::unique_ptr<testing_util::SubmitDriver> marker_;
  int file_server_port_ = 0;
};

// The same storage served by `vscm host-server` as a child process (its FS-DEFAULT on a fixed
// port), so that a test can kill it with SIGKILL mid-push and start it again on the same
// storage, ports and certificate.
class HostedSubmitServer {
 public:
  explicit HostedSubmitServer(const std::filesystem::path& dir)
      : dir_(dir), server_port_(FreeLoopbackPort()), file_server_port_(FreeLoopbackPort()) {}

  ::testing::AssertionResult Start() {
    std::string error;
    const std::filesystem::path location = dir_ / "Servers";
    if (!seeded_) {
      testing_util::SubmissionSeed seed;
      seed.Users = {{kSubmitUser, kSubmitPassword}};
      if (!testing_util::SeedSubmissionServer(location, seed, &error)) {
        return ::testing::AssertionFailure() << error;
      }
      seeded_ = true;
    }
    auto child = ChildProcess::Start(
        {testing_util::VscmProgram(), "host-server", "--serverlocation:" + location.string(),
         "--defaultfslocation:" + (dir_ / "FileServers").string(),
         "--serverport:" + std::to_string(server_port_),
         "--defaultfsport:" + std::to_string(file_server_port_)},
        {"VORLEN_SCM_APPDATA=" + (dir_ / "host-appdata").string()});
    if (!child) return ::testing::AssertionFailure() << "cannot start the server host";
    process_.emplace(std::move(*child));
    auto line = ReadUntil("ServerCertificateSha256Thumbprint: ");
    if (!line) return ::testing::AssertionFailure() << out_;
    thumbprint_ = line->substr(line->rfind(' ') + 1);
    if (!ReadUntil("[host-server] Running")) return ::testing::AssertionFailure() << out_;
    return ::testing::AssertionSuccess();
  }
  // SIGKILL; any thread.
  void Kill() {
    if (pid_t pid = process_ ? process_->pid() : -1; pid > 0) ::kill(pid, SIGKILL);
  }
  void Reap() { process_.reset(); }

  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(server_port_); }
  const std::string& Thumbprint() const { return thumbprint_; }
  int FileServerPort() const { return file_server_port_; }

 private:
  std::optional<std::string> ReadUntil(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = process_->ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      out_ += *line + "\n";
      if (line->find(text) != std::string::npos) return line;
    }
    return std::nullopt;
  }

  std::filesystem::path dir_;
  int server_port_;
  int file_server_port_;
  bool seeded_ = false;
  std::optional<ChildProcess> process_;
  std::string thumbprint_;
  std::string out_;
};

// A workspace of user "alice" bound to "Proj/main" at its root, signed in to a SubmitServer,
// whose preferred primary file server is FS-DEFAULT at `file_server_endpoint`.
class SubmitWorkspace : public ScriptedWorkspace {
 public:
  ~SubmitWorkspace() override { Shutdown(); }

  static WorkspaceDesc Describe(const std::string& name, const std::filesystem::path& root,
                                const std::string& file_server_endpoint,
                                const std::string& user = kSubmitUser) {
    WorkspaceDesc desc;
    desc.Name = name;
    desc.Username = user;
    desc.ServerName = "VORLEN";
    desc.ServerGUID = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    desc.WorkspacePath = root.string();
    RepositoryMap map("proj");
    RepositoryMap::Entry entry;
    entry.Repository = "Proj";
    entry.Branch = "main";
    entry.WorkspacePath = "/";
    map.Entries.push_back(entry);
    desc.RepositoryMap = map;
    WorkspaceDesc::PreferredEndpoint primary;
    primary.FSName = "FS-DEFAULT";
    primary.Endpoint = file_server_endpoint;
    desc.PrimaryFS = primary;
    return desc;
  }

  ::testing::AssertionResult Start(SubmitServer& server, const std::string& name,
                                   const std::filesystem::path& root,
                                   const std::string& file_server_endpoint) {
    return Start(server.Endpoint(), server.server().certificate()->Sha256Thumbprint(), name, root,
                 file_server_endpoint);
  }
  ::testing::AssertionResult Start(const std::string& server_endpoint,
                                   const std::string& server_thumbprint, const std::string& name,
                                   const std::filesystem::path& root,
                                   const std::string& file_server_endpoint,
                                   const std::string& user = kSubmitUser,
                                   const std::string& password = kSubmitPassword) {
    InitializationParams params;
    params.ServerAddress = server_endpoint;
    params.LoginKey = *Crypto::GenerateVorlenKey(password);
    params.ServerCertificateSha256Thumbprint = server_thumbprint;
    params.ClientCertificate = std::make_shared<const Certificate>(
        Certificate::CreateSelfSigned("workspace-" + name).value());
    params.ReconcileOnFirstConnection = false;
    params.WatchFiles = false;
    std::filesystem::create_directories(root);
    if (Status s = Initialize(Describe(name, root, file_server_endpoint, user), params); !s.ok()) {
      return ::testing::AssertionFailure() << s.message();
    }
    if (!WaitFor([&] { return Initialized() && ConnectionState() == 2; })) {
      return ::testing::AssertionFailure() << "the workspace did not sign in";
    }
    return ::testing::AssertionSuccess();
  }

  // Queues the request and waits for it; its result.
  std::shared_ptr<const VorlenResult> Run(
      std::shared_ptr<Request> request,
      std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
    AddRequest(request);
    EXPECT_TRUE(WaitFor([&] { return request->Completed(); }, timeout));
    return request->Result();
  }
  // Runs `action` on the worker, inside the work mutex, as a request's handler does.
  void OnWorker(std::function<void(Request&)> action) {
    scripts[static_cast<int32_t>(RequestKind::ForceRevisionOnFile)] =
        [action = std::move(action)](Request& r) {
          action(r);
          return std::shared_ptr<const VorlenResult>();
        };
    Run(std::make_shared<PlainWorkspaceRequest<RequestKind::ForceRevisionOnFile>>());
  }
  std::shared_ptr<const VorlenResult> RefreshFileOps() {
    return Run(std::make_shared<RequestRefreshFileOperations>());
  }
  std::shared_ptr<const VorlenResult> SubmitFiles(std::vector<uint64_t> files,
                                                  std::vector<uint64_t> directories = {}) {
    auto request = std::make_shared<RequestSubmitWorkspaceFiles>();
    request->Files = std::move(files);
    request->Directories = std::move(directories);
    request->Description = "submitted by a test";
    return Run(request);
  }
  // The local workspace's pending operations on its link.
  size_t LocalOpCount() {
    size_t n = 0;
    OnWorker([&](Request&) { n = FileOps().IdsOfLink(LinkUID()).size(); });
    return n;
  }
  RepositoryLink& Link() { return *Links().Links().front(); }
  uint64_t LinkUID() { return Link().UID(); }
  const WorkspaceFile* File(const std::string& name) {
    return Index().GetWorkspaceFileByWUID(Utils::GenerateUID(name));
  }
};

// The pending operation `verb` of workspace `ws` on `path` (a repository path, "/a/b").
inline FileOperation LocalOp(SubmitWorkspace& ws, const std::string& verb, const std::string& path,
                             uint32_t revision = 1) {
  return FileOperation("Proj", "main", ws.LinkUID(), ws.Name(), path, Utils::GenerateUID(path),
                       verb, revision);
}

// Records the operations at the server as the workspace's own, then lets the workspace fetch
// them; the ids the server gave, in order (empty when refused).
inline std::vector<uint64_t> MarkOps(SubmitServer& server, SubmitWorkspace& ws,
                                     std::vector<FileOperation> ops) {
  std::vector<uint64_t> ids = server.driver().Mark(std::move(ops));
  ws.RefreshFileOps();
  return ids;
}

// Sets the culture to en-US and points this process's per-user data directory at "<dir>/data".
inline ::testing::AssertionResult UseDataDirectoryBelow(const std::filesystem::path& dir) {
  Text::SetCurrentUICulture("en-US");
  std::string error;
  if (!Utils::SetApplicationDataPathPathOverride((dir / "data").string(), &error)) {
    return ::testing::AssertionFailure() << error;
  }
  return ::testing::AssertionSuccess();
}

// Deterministic content that differs from block to block.
inline std::string Pattern(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The tree of every size class the submission suites push: an empty file, a 1-byte one, one of
// 10 MiB + 1 (a block and a byte), and 300 small ones in five folders (file i in d<i % 5>).
inline std::map<std::string, std::string> SizeClassTree() {
  std::map<std::string, std::string> tree = {
      {"/empty.bin", ""},
      {"/one.bin", "x"},
      {"/big/large.bin", Pattern(10 * 1024 * 1024 + 1, 11)},
  };
  for (int i = 0; i < 300; ++i) {
    tree["/many/d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".txt"] =
        Pattern(static_cast<size_t>(1 + i * 17 % 3000), static_cast<uint32_t>(i));
  }
  return tree;
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vscm::testing
