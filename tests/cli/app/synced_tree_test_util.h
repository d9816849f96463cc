// A real central server (in this process, with its "FS-DEFAULT") holding a submitted tree of
// "Proj/main", and the vscm program signed in to it with a workspace of that map: what the
// tests of sync, reconcile, clean-workspace and the progress display share. Asked to, it puts a
// ByteProxy between the workspace and the file server, so that a test can stall a transfer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files/application_data_path.h"
#include "foundation/text/log_manager.h"
#include "server/storage/server_state.h"
#include "tests/cli/app/workspace_test_util.h"
#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/support/byte_proxy_test_util.h"
#include "tests/support/loopback_socket_test_util.h"

namespace vscm::testing_util {

class SyncedTreeServer {
 public:
  // One file of the tree: repository path and size; contents follow from the index.
  struct File {
    std::string path;
    int64_t size;
  };

  explicit SyncedTreeServer(const TempDir& dir)
      : dir_(dir.path()), appdata_((dir_ / "appdata").string()), root_(dir_ / "ws") {}
  ~SyncedTreeServer() { server_.reset(); }

  // Seeds and starts the server, submits `files`, signs vscm in as alice, and creates the
  // workspace "ws-sync" at Root() for the map "Proj-main"; with `proxied`, "FS-DEFAULT" is
  // reached through Proxy(), and with `contract_idle` its contracts idle out after that long
  // (checked every 100 ms). A failure says which step.
  ::testing::AssertionResult Start(const std::vector<File>& files, bool proxied = false,
                                   std::chrono::milliseconds contract_idle = {}) {
    std::string error;
    // The server's lines go to a file, unless this process logs somewhere already.
    (void)LogManager::Configure((dir_ / "server.log").string(), false);
    const int fs_port = testing::FreeLoopbackPort();
    if (proxied) proxy_ = std::make_unique<testing::ByteProxy>(fs_port);
    if (!SeedSubmissionServer(dir_ / "server", {}, &error) ||
        !PinFileServerPort(proxied ? proxy_->port() : fs_port, &error)) {
      return ::testing::AssertionFailure() << error;
    }
    VorlenServerOptions options;
    if (contract_idle.count() > 0) {
      VorlenFileServerOptions file_server;
      file_server.ContractIdleTimeout = contract_idle;
      file_server.CycleInterval = std::chrono::milliseconds(100);
      options.DefaultFileServer = InProcessFileServer::Factory(file_server);
    }
    server_ = StartSubmissionServer(dir_ / "server", &error, fs_port, std::move(options));
    if (!server_) return ::testing::AssertionFailure() << error;
    for (size_t i = 0; i < files.size(); ++i) {
      WriteBytes(Source() / files[i].path.substr(1), files[i].size, static_cast<uint8_t>(i + 1));
      paths_.push_back(files[i].path);
    }
    // The driver signs in from this process: what it keeps (session keys) goes to a data
    // directory of the test run, never to the home folder of whoever runs the tests.
    if (!Utils::SetApplicationDataPathPathOverride(DriverData().string(), &error)) {
      return ::testing::AssertionFailure() << error;
    }
    SubmitDriver driver(*server_, Source());
    if (!driver.Connect("alice", "alice-secret") || driver.WaitForFileServer() == 0) {
      return ::testing::AssertionFailure() << "the driver did not sign in";
    }
    const SubmitDriver::Outcome submitted = driver.AddAndSubmit(paths_, "first import");
    if (submitted.Actual != ResultCode::Ok) {
      return ::testing::AssertionFailure() << "the tree was not submitted";
    }
    const std::vector<std::vector<std::string>> steps = {
        {"login", "--server:" + Endpoint(), "--user:alice", "--pass:alice-secret",
         "--servercertthumbprint:ACCEPT"},
        {"create-repomap", "--name:Proj-main", "--path:/", "--repository:Proj", "--branch:main"},
        {"create-workspace", "--name:ws-sync", "--path:" + root_.string(), "--repomap:Proj-main"},
    };
    for (const auto& step : steps) {
      const ProgramRun run = Run(step);
      if (run.exit_code != 0) return ::testing::AssertionFailure() << step[0] << ": " << run.err;
    }
    std::filesystem::create_directories(root_);
    return ::testing::AssertionSuccess();
  }

  // vscm in the workspace root (or `directory`).
  ProgramRun Run(const std::vector<std::string>& args,
                 const std::filesystem::path& directory = {}) {
    return RunVscmIn(directory.empty() ? dir_ : directory, args, Environment());
  }
  std::map<std::string, std::string> Environment() const {
    return {{"VORLEN_SCM_APPDATA", appdata_}};
  }
  // The data directory of this test process's own sign-ins; it lasts as long as the process,
  // which keeps the directory it resolved.
  static const std::filesystem::path& DriverData() {
    static const TempDir data;
    return data.path();
  }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(server_->ListenerPort()); }
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Source() const { return dir_ / "source"; }
  const std::string& AppData() const { return appdata_; }
  const std::vector<std::string>& Paths() const { return paths_; }
  testing::ByteProxy& Proxy() { return *proxy_; }
  // The data plane of "FS-DEFAULT".
  TransferContracts& FileServerContracts() {
    return *dynamic_cast<InProcessFileServer&>(*server_->default_file_server()).node().transfer();
  }

  // Paths under `tree` whose bytes differ from the submitted ones (or are missing).
  std::vector<std::string> Differences(const std::filesystem::path& tree) const {
    std::vector<std::string> differ;
    for (const std::string& p : paths_) {
      const auto at = tree / p.substr(1);
      if (!std::filesystem::exists(at) || ReadAll(at) != ReadAll(Source() / p.substr(1))) {
        differ.push_back(p);
      }
    }
    return differ;
  }

 private:
  // The seeded "FS-DEFAULT" is advertised at `port`: the data port the server is started with,
  // or the proxy's in front of it.
  bool PinFileServerPort(int port, std::string* error) {
    ServerState state;
    auto base = ServerPaths::BasePathFor((dir_ / "server").string(), "VORLEN");
    if (!base.ok() || !state.Open(ServerPaths::ForBase(*base), "VORLEN").ok()) {
      return *error = "the seeded storage did not open", false;
    }
    for (FileServerInfo& info : state.store().file_server_database().FileServers) {
      if (info.Name == "FS-DEFAULT") info.Endpoints = {"127.0.0.1:" + std::to_string(port)};
    }
    if (!state.store().SaveFileServerDatabase()) return *error = "not saved", false;
    return true;
  }

  std::filesystem::path dir_;
  std::string appdata_;
  std::filesystem::path root_;
  std::vector<std::string> paths_;
  std::unique_ptr<testing::ByteProxy> proxy_;  // ends after server_, which it forwards to
  std::unique_ptr<VorlenServer> server_;
};

}  // namespace vscm::testing_util
