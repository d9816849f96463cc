// A central server hosted by `vscm host-server` with the repository "Game", and workspaces bound
// to its branch "main" that a WorkspaceHelper of the test loads: what the suites of the helper's
// commands share. One server serves a whole suite; each test makes workspaces of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/files/application_data_path.h"
#include "foundation/files/log_in_token.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "helper/core/workspace_helper.h"
#include "protocol/model/workspace_desc.h"
#include "tests/cli/app/hosted_server_test_util.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing_util {

// How a helper reaches a server and signs in, and the data directory its workspaces live in.
struct HelperServerAccess {
  std::string endpoint;
  std::string thumbprint;
  std::string server_guid;
  std::string user;
  std::string password;
  std::string appdata;
};

// The server of a suite: started by the first test that needs it, stopped with the process.
class HelperCommandsServer {
 public:
  static HelperCommandsServer& Get() {
    static HelperCommandsServer server;
    return server;
  }

  // Starts the host, signs in its administrator with the vscm program and makes "Game"; the
  // test process then uses the same data directory, so the saved binding is the test's too.
  ::testing::AssertionResult Start() {
    if (started_) return ::testing::AssertionSuccess();
    Text::SetCurrentUICulture("en-US");
    if (auto started = host_.Start(); !started) return started;
    if (host_.LogIn(HostedServerForCommands::kAdmin, HostedServerForCommands::kAdminPassword)
            .exit_code != 0) {
      return ::testing::AssertionFailure() << "login failed";
    }
    if (host_.Run({"create-repo", "--repository:Game"}).exit_code != 0) {
      return ::testing::AssertionFailure() << "create-repo failed";
    }
    std::string error;
    if (!Utils::SetApplicationDataPathPathOverride(AppData(), &error)) {
      return ::testing::AssertionFailure() << error;
    }
    LogInTokenContents saved;
    std::optional<LogInToken> token = Utils::LoadFromLogInToken(&saved);
    if (!token || !token->ServerGUID || !saved.thumbprint) {
      return ::testing::AssertionFailure() << "no saved binding";
    }
    server_guid_ = *token->ServerGUID;
    thumbprint_ = *saved.thumbprint;
    started_ = true;
    return ::testing::AssertionSuccess();
  }

  HostedServerForCommands& Host() { return host_; }
  HelperServerAccess Access() const {
    return {host_.Endpoint(),
            thumbprint_,
            server_guid_,
            HostedServerForCommands::kAdmin,
            HostedServerForCommands::kAdminPassword,
            AppData()};
  }
  std::string AppData() const { return (dir_.path() / "appdata").string(); }
  const std::string& ServerGuid() const { return server_guid_; }
  const std::string& Thumbprint() const { return thumbprint_; }
  // A folder of the suite's own for workspace roots.
  std::filesystem::path Folder(const std::string& name) const {
    auto folder = dir_.path() / "roots" / name;
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  HelperCommandsServer() : host_(dir_) {}

  TempDir dir_;
  HostedServerForCommands host_;
  bool started_ = false;
  std::string server_guid_;
  std::string thumbprint_;
};

// The in-process central server "VORLEN" with its file server "FS-DEFAULT", the repository
// "Proj" that the group "Users" may write, and a client of its own that submits files to it:
// for the suites that need history made by another workspace, or several users.
class SeededHelperServer {
 public:
  ~SeededHelperServer() {
    driver_.reset();
    if (server_) server_->Shutdown(true);
  }

  // `users` (name, password) join "Users"; the first one's client submits.
  ::testing::AssertionResult Start(const std::vector<std::pair<std::string, std::string>>& users = {
                                       {"alice", "alice-secret"}}) {
    Text::SetCurrentUICulture("en-US");
    std::string error;
    if (!Utils::SetApplicationDataPathPathOverride(AppData(), &error)) {
      return ::testing::AssertionFailure() << error;
    }
    SubmissionSeed seed;
    seed.Users = users;
    if (!SeedSubmissionServer(dir_.path() / "server", seed, &error)) {
      return ::testing::AssertionFailure() << error;
    }
    server_ = StartSubmissionServer(dir_.path() / "server", &error);
    if (!server_) return ::testing::AssertionFailure() << error;
    users_ = users;
    driver_ = std::make_unique<SubmitDriver>(*server_, dir_.path() / "seed");
    if (!driver_->Connect(users.front().first, users.front().second) ||
        (file_server_port_ = driver_->WaitForFileServer()) == 0) {
      return ::testing::AssertionFailure() << "the submitting client did not connect";
    }
    return ::testing::AssertionSuccess();
  }

  HelperServerAccess Access(size_t user = 0) const {
    return {"127.0.0.1:" + std::to_string(server_->ListenerPort()),
            server_->certificate()->Sha256Thumbprint(),
            "3f2504e0-4f89-11d3-9a0c-0305e82c3302",
            users_[user].first,
            users_[user].second,
            AppData()};
  }
  // Submits the files (repository path, content) as new or edited revisions; the new
  // changelist's id, 0 when it failed.
  uint64_t Submit(const std::vector<std::pair<std::string, std::string>>& files,
                  const std::string& description) {
    std::vector<FileOperation> ops;
    for (const auto& [path, content] : files) {
      driver_->Write(path, content);
      const uint32_t revision = ++revisions_[path];
      ops.push_back(WorkspaceOp(revision == 1 ? "add" : "edit", path));
    }
    const std::vector<uint64_t> ids = driver_->Mark(ops);
    if (ids.size() != files.size()) return 0;
    std::vector<std::tuple<uint64_t, uint32_t, std::string>> entries;
    for (size_t i = 0; i < ids.size(); ++i) {
      entries.emplace_back(ids[i], revisions_[files[i].first], files[i].first);
    }
    SubmitDriver::Outcome out = driver_->Submit(entries, description);
    return out.Actual == ResultCode::Ok ? out.ChangeListId : 0;
  }
  SubmitDriver& Driver() { return *driver_; }
  // "host:port" of FS-DEFAULT's data listener (its stored record names no usable one).
  std::string FileServerEndpoint() const {
    return "127.0.0.1:" + std::to_string(file_server_port_);
  }
  std::string AppData() const { return (dir_.path() / "data").string(); }
  std::filesystem::path Folder(const std::string& name) const {
    auto folder = dir_.path() / "roots" / name;
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  TempDir dir_;
  std::unique_ptr<VorlenServer> server_;
  std::unique_ptr<SubmitDriver> driver_;
  std::vector<std::pair<std::string, std::string>> users_;
  std::map<std::string, uint32_t> revisions_;
  int file_server_port_ = 0;
};

// A helper with one workspace loaded: "<name>" rooted at `root`, its whole root bound to the
// branch "main" of `repository`.
class LoadedHelper {
 public:
  // On the suite's hosted server, with "Game" at the root.
  ::testing::AssertionResult Load(const std::string& name) {
    HelperCommandsServer& server = HelperCommandsServer::Get();
    if (auto started = server.Start(); !started) return started;
    // Another suite of the same process may have pointed the data directory elsewhere.
    std::string error;
    if (!Utils::SetApplicationDataPathPathOverride(server.AppData(), &error)) {
      return ::testing::AssertionFailure() << error;
    }
    return Load(name, server.Access(), server.Folder(name), "Game");
  }
  ::testing::AssertionResult Load(const std::string& name, const HelperServerAccess& access,
                                  const std::filesystem::path& root,
                                  const std::string& repository) {
    root_ = root;
    WorkspaceDesc desc;
    desc.Name = name;
    desc.Username = access.user;
    desc.ServerName = "Studio";
    desc.ServerGUID = access.server_guid;
    desc.WorkspacePath = root_.string();
    RepositoryMap map(name + "-map");
    RepositoryMap::Entry entry;
    entry.Repository = repository;
    entry.Branch = "main";
    entry.WorkspacePath = "/";
    map.Entries.push_back(entry);
    desc.RepositoryMap = map;
    auto text = Utils::SerializeJson(desc, true);
    if (!text.ok()) return ::testing::AssertionFailure() << text.status().message();
    WriteFile(std::filesystem::path(access.appdata) / "workspaces" / (name + ".json"), *text);

    helper_.Init();
    const LoadWorkspaceResult loaded = helper_.LoadWorkspace(
        R"({"Workspace":")" + name + R"(","ServerAddress":")" + access.endpoint +
        R"(","Username":")" + access.user + R"(","Password":")" + access.password +
        R"(","ServerCertificateSha256Thumbprint":")" + access.thumbprint + R"("})");
    if (loaded.Code != ResultCode::Ok) {
      return ::testing::AssertionFailure() << "load: " << loaded.ToString();
    }
    return ::testing::AssertionSuccess();
  }

  WorkspaceHelper::ResultPtr Run(std::string_view command, const std::string& json) {
    return helper_.ProcessRequest(command, json);
  }
  // The answer as its own record type; null (and a failure) when it is another.
  template <class R>
  std::shared_ptr<const R> RunAs(std::string_view command, const std::string& json) {
    auto answer = Run(command, json);
    auto typed = std::dynamic_pointer_cast<const R>(answer);
    EXPECT_NE(typed, nullptr) << command << ": " << answer->ToString();
    return typed;
  }

  // The whole tree compared with the disk, as the watcher would in time.
  void ReconcileAll() {
    auto reconcile = std::make_shared<RequestReconcileDirectory>();
    reconcile->Path = helper_.WorkspaceRoot();
    reconcile->Recursive = true;
    (void)helper_.QueueAndWait(reconcile);
  }

  // A file under the root with that content; answers its full path.
  std::string Write(const std::string& relative, const std::string& content) {
    WriteFile(root_ / relative, content);
    return (root_ / relative).string();
  }
  std::string Path(const std::string& relative) const { return (root_ / relative).string(); }
  const std::filesystem::path& Root() const { return root_; }
  WorkspaceHelper& Helper() { return helper_; }

 private:
  std::filesystem::path root_;
  WorkspaceHelper helper_;
};

// The JSON text of a list of strings.
inline std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += "\"" + items[i] + "\"";
  }
  return out + "]";
}

}  // namespace vscm::testing_util
