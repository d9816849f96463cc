// A real central server (repository "Proj", user "alice") and the fixture workspace "alice-desk"
// linked to Proj/main at its root, saved in a data directory of the test's own, with a helper of
// the test's own that loads it: what the helper's suites share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/files/file_persistence.h"
#include "helper/core/workspace_helper.h"
#include "tests/server/content_server_test_util.h"
#include "tests/workspace/workspace_fixture_test_util.h"

namespace vscm::testing_util {

class HelperServerFixture : public ContentServerFixture {
 protected:
  void SetUp() override {
    ContentServerFixture::SetUp();
    if (HasFatalFailure()) return;
    data_dir_ = testing::UseFixtureDataDirectory(dir_);
    ASSERT_FALSE(data_dir_.empty());
    root_ = dir() / "ws";
    std::filesystem::create_directories(root_);
    WorkspaceDesc desc = testing::FixtureDescription(root_);
    RepositoryMap map("studio");
    RepositoryMap::Entry entry;
    entry.Repository = "Proj";
    entry.Branch = "main";
    entry.WorkspacePath = "/";
    map.Entries.push_back(entry);
    desc.RepositoryMap = map;
    ASSERT_TRUE(
        Utils::SerializeAndSaveToFile(
            desc, data_dir_ + "workspaces/" + testing::kFixtureWorkspace + ".json", nullptr, true)
            .ok());
    helper_ = std::make_unique<WorkspaceHelper>();
    helper_->Init();
  }
  void TearDown() override {
    helper_.reset();  // unloads before the server goes
    ContentServerFixture::TearDown();
  }

  std::string Endpoint() { return "127.0.0.1:" + std::to_string(server().ListenerPort()); }
  std::string Thumbprint() { return server().certificate()->Sha256Thumbprint(); }

  // A load request of the fixture workspace as alice, pinning the server; `extra` is added to
  // the object's members (", \"RefreshAfterLoad\": true").
  std::string LoadJson(const std::string& password = "alice-secret",
                       const std::string& extra = "") {
    return R"({"Workspace": ")" + std::string(testing::kFixtureWorkspace) +
           R"(", "ServerAddress": ")" + Endpoint() + R"(", "Username": "alice", "Password": ")" +
           password + R"(", "ServerCertificateSha256Thumbprint": ")" + Thumbprint() + "\"" + extra +
           "}";
  }
  // Loads the fixture workspace; a failure with the answer's code and message otherwise.
  ::testing::AssertionResult Load(const std::string& json = "") {
    LoadWorkspaceResult r = helper_->LoadWorkspace(json.empty() ? LoadJson() : json);
    if (r.Code == ResultCode::Ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.ToString();
  }

  // A path inside the workspace root.
  std::string Path(const std::string& relative) const { return (root_ / relative).string(); }
  // A JSON list of texts.
  static std::string List(std::initializer_list<std::string> items) {
    std::string out = "[";
    for (const std::string& item : items) {
      out += (out.size() > 1 ? ", \"" : "\"") + item + "\"";
    }
    return out + "]";
  }

  WorkspaceHelper& helper() { return *helper_; }

  std::string data_dir_;
  std::filesystem::path root_;
  std::unique_ptr<WorkspaceHelper> helper_;
};

}  // namespace vscm::testing_util
