// A central server hosted by `vscm host-server` with the repository "Game", and workspaces bound
// to its branch "main" that a WorkspaceHelper of the test loads: what the suites of the helper's
// commands share. One server serves a whole suite; each test makes workspaces of its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files/application_data_path.h"
#include "foundation/files/log_in_token.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "helper/core/workspace_helper.h"
#include "protocol/model/workspace_desc.h"
#include "tests/cli/app/hosted_server_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing_util {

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

// A helper with one workspace of the suite's server loaded: "<name>" rooted at a folder of its
// own, its whole root bound to Game/main.
class LoadedHelper {
 public:
  ::testing::AssertionResult Load(const std::string& name) {
    HelperCommandsServer& server = HelperCommandsServer::Get();
    if (auto started = server.Start(); !started) return started;
    root_ = server.Folder(name);
    WorkspaceDesc desc;
    desc.Name = name;
    desc.Username = HostedServerForCommands::kAdmin;
    desc.ServerName = "Studio";
    desc.ServerGUID = server.ServerGuid();
    desc.WorkspacePath = root_.string();
    RepositoryMap map("game");
    RepositoryMap::Entry entry;
    entry.Repository = "Game";
    entry.Branch = "main";
    entry.WorkspacePath = "/";
    map.Entries.push_back(entry);
    desc.RepositoryMap = map;
    auto text = Utils::SerializeJson(desc, true);
    if (!text.ok()) return ::testing::AssertionFailure() << text.status().message();
    WriteFile(std::filesystem::path(server.AppData()) / "workspaces" / (name + ".json"), *text);

    helper_.Init();
    const LoadWorkspaceResult loaded = helper_.LoadWorkspace(
        R"({"Workspace":")" + name + R"(","ServerAddress":")" + server.Host().Endpoint() +
        R"(","Username":")" + HostedServerForCommands::kAdmin + R"(","Password":")" +
        HostedServerForCommands::kAdminPassword + R"(","ServerCertificateSha256Thumbprint":")" +
        server.Thumbprint() + R"("})");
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
