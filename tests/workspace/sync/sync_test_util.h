// The server of the sync suites: a real central server (`vscm host-server`, its FS-DEFAULT on a
// known port) on a seeded storage of server "VORLEN" where "alice" may write "Proj" and FS-DEFAULT
// is its primary, optionally with the secondary "FS-TWO" run by `vscm host-file-server`, and a
// driver that submits trees of files to it through the client library.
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

#include "contracts/file_server_status.h"
#include "fileserver/storage/file_server_storage.h"
#include "foundation/crypto/crypto.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/text.h"
#include "tests/cli/cli_test_util.h"
#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/server/server_test_util.h"
#include "tests/support/child_process_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/sync/sync_workspace_test_util.h"

namespace vscm::testing_util {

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

// A sync test: its own temporary folder, with "data" as this process's per-user data
// directory, the server's log off the console, and the en-US texts.
class SyncSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    QuietServerLog();
    Text::SetCurrentUICulture("en-US");
    std::string error;
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((dir_ / "data").string(), &error))
        << error;
  }
  TempDir dir_;
};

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

  // The newest changelist of Proj/main whose files FS-TWO holds, as its fs.json records it.
  uint64_t SecondaryCLID() const {
    const std::string base = FileServerStorage::BasePathFor((dir_ / "Nodes").string(), "FS-TWO");
    auto saved =
        Utils::LoadAndDeserializeFromFile<FileServerStatus>(base + "fs.json", nullptr, false);
    const auto* server = saved ? saved->Servers.Find("VORLEN") : nullptr;
    const auto* repository = server ? server->Repositories.Find("Proj") : nullptr;
    const auto* branch = repository ? repository->Branches.Find("main") : nullptr;
    return branch ? branch->CLID : 0;
  }
  // SIGKILL of FS-TWO: the secondary is down.
  void KillSecondary() {
    if (secondary_) secondary_->Kill();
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

}  // namespace vscm::testing_util
