// A real workspace against a real central server with its in-process "FS-DEFAULT": the server
// seeded with the repository "Proj" (user "alice" may write it), files submitted to it by
// another workspace of alice through the real client, and the workspace "alice-desk" signed in
// as alice with those files on disk at revision 1 and the branch's history applied. What the
// marking, move and revert suites share: requests run on the worker, and the pending
// operations as the server holds them and as the workspace's copy holds them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/crypto/uid.h"
#include "foundation/files/application_data_path.h"
#include "foundation/json/json_text.h"
#include "foundation/text/text.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/support/temp_dir_test_util.h"
#include "tests/workspace/engine/workspace_test_util.h"
#include "workspace/engine/workspace.h"

namespace vscm::testing {

inline constexpr char kHostedWorkspace[] = "alice-desk";

class HostedWorkspaceTest : public ::testing::Test {
 protected:
  using ResultPtr = std::shared_ptr<const VorlenResult>;
  using Flag = WorkspaceFileFlag;

  // The files on the depot at revision 1 when the workspace loads (repository path, content).
  virtual std::map<std::string, std::string> DepotFiles() const {
    return {{"/doc/a.txt", "alpha"},
            {"/doc/b.txt", "bravo"},
            {"/Tex/Tex.png", "texture"},
            {"/Tex/sub/Deep.png", "deep texture"}};
  }
  // What the server is seeded with.
  virtual testing_util::SubmissionSeed Seed() const { return {}; }
  // The workspace's links (repository, branch, workspace path).
  virtual std::vector<std::array<std::string, 3>> Links() const { return {{"Proj", "main", ""}}; }

  void SetUp() override {
    Text::SetCurrentUICulture("en-US");
    std::string error;
    ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((dir_ / "data").string(), &error))
        << error;
    ASSERT_TRUE(testing_util::SeedSubmissionServer(dir_ / "server", Seed(), &error)) << error;
    server_ = testing_util::StartSubmissionServer(dir_ / "server", &error);
    ASSERT_TRUE(server_) << error;
    driver_ = std::make_unique<testing_util::SubmitDriver>(*server_, dir_ / "seed");
    ASSERT_TRUE(driver_->Connect("alice", "alice-secret"));
    file_server_port_ = driver_->WaitForFileServer();
    ASSERT_NE(file_server_port_, 0);
    std::vector<std::string> paths;
    for (const auto& [path, content] : DepotFiles()) {
      driver_->Write(path, content);
      paths.push_back(path);
    }
    if (!paths.empty()) {
      ASSERT_EQ(driver_->AddAndSubmit(paths, "seed").Actual, ResultCode::Ok);
    }
    root_ = dir_ / "root";
    for (const auto& [path, content] : DepotFiles()) WriteLocal(path, content);
    StartWorkspace();
    ApplyServerHistory();
  }
  void TearDown() override {
    ws_.reset();
    driver_.reset();
    if (server_) server_->Shutdown(true);
    server_.reset();
    Text::SetCurrentUICulture(std::nullopt);
  }

  void StartWorkspace() {
    ws_ = LoadWorkspace(kHostedWorkspace, root_);
    ASSERT_EQ(ws_->ConnectionState(), 2);
  }
  // A workspace of alice named `name` and rooted at `root`, signed in (the expectations fail
  // when it does not load).
  std::unique_ptr<Workspace> LoadWorkspace(const std::string& name,
                                                 const std::filesystem::path& root) {
    WorkspaceDesc desc;
    desc.Name = name;
    desc.Username = "alice";
    desc.ServerName = "VORLEN";
    desc.ServerGUID = "3f2504e0-4f89-11d3-9a0c-0305e82c3302";
    desc.WorkspacePath = root.string();
    RepositoryMap map("alice-desk-map");
    for (const auto& [repository, branch, path] : Links()) {
      RepositoryMap::Entry entry;
      entry.Repository = repository;
      entry.Branch = branch;
      entry.WorkspacePath = path;
      map.Entries.push_back(entry);
    }
    desc.RepositoryMap = map;
    desc.PrimaryFS = WorkspaceDesc::PreferredEndpoint{
        "FS-DEFAULT", "127.0.0.1:" + std::to_string(file_server_port_)};
    return LoadWorkspace(desc);
  }
  // A workspace of alice on that description (a stored one, say), signed in.
  std::unique_ptr<Workspace> LoadWorkspace(const WorkspaceDesc& desc) {
    WorkspaceInitializationParams params;
    params.ServerAddress = "127.0.0.1:" + std::to_string(server_->ListenerPort());
    params.LoginKey = *Crypto::GenerateVorlenKey("alice-secret");
    params.ServerCertificateSha256Thumbprint = server_->certificate()->Sha256Thumbprint();
    params.ReconcileOnFirstConnection = false;
    params.WatchFiles = false;
    params.RefreshFileOperationsOnLogin = false;
    params.RefreshBranchInfoOnLogin = check_branches_on_login_;
    params.SaveMetadata = save_metadata_;
    auto ws = std::make_unique<Workspace>();
    EXPECT_TRUE(ws->Initialize(desc, params).ok());
    EXPECT_TRUE(WaitFor([&] { return ws->ConnectionState() == 2; }));
    return ws;
  }

  // Runs `action` on the worker and waits for it.
  void OnWorker(std::function<void()> action) {
    auto request = ws_->AddWorkerCall([action = std::move(action)](Workspace&) -> ResultPtr {
      action();
      return nullptr;
    });
    ASSERT_TRUE(WaitFor([&] { return request->Completed(); }));
  }
  // Queues the request (on `on`, else on the workspace of the test) and answers its result
  // once it completed.
  ResultPtr Run(const std::shared_ptr<Request>& request, Workspace* on = nullptr) {
    (on ? on : ws_.get())->AddRequest(request);
    EXPECT_TRUE(WaitFor([&] { return request->Completed(); }));
    return request->Result();
  }
  static ResultCode CodeOf(const ResultPtr& result) {
    return result ? result->Code : ResultCode::Failed;
  }

  // The branch's changelists the link at the root has not got yet, applied as a refresh
  // applies them; those it holds are passed over. Other links see none of them.
  void ApplyServerHistory() {
    std::vector<ChangeList> history = driver_->History();
    OnWorker([&] {
      for (RepositoryLink* link : ws_->Links().Links()) {
        if (link->Repository() != "Proj" || link->Branch() != "main" ||
            !link->WorkspacePath().empty()) {
          continue;
        }
        for (const ChangeList& cl : history) {
          if (ws_->Links().GetChangeListById(cl.Id) != nullptr) continue;  // applied before
          const ChangeList* kept =
              ws_->Links().AddRepositoryChangeList(*link, std::make_unique<ChangeList>(cl));
          if (kept == nullptr) continue;
          std::lock_guard lock(link->ChangeListsLock());
          link->ChangeListsThatNeedProcessing().push_back(kept);
        }
        uint64_t most_recent = 0;
        (void)ws_->Links().ProcessRepositoryChangeListsThatNeedProcessing(*link, nullptr,
                                                                          most_recent);
      }
    });
  }

  // The pending operations of this workspace as "verb path" (plus " -> destination" or
  // " <- source" for the halves of a move), from the server and from the workspace's copy.
  static std::string Describe(const FileOperation& op) {
    std::string text = op.Op.value_or("") + " " + op.F.value_or("");
    if (op.MD) text += " -> " + op.MD->File.value_or("");
    if (op.MS) text += " <- " + op.MS->File.value_or("");
    return text;
  }
  std::multiset<std::string> ServerOps() {
    std::multiset<std::string> ops;
    auto answer = driver_->client().RequestFileOps("Proj", "main", std::vector<uint64_t>());
    EXPECT_TRUE(answer && answer->Code == ResultCode::Ok);
    if (!answer || !answer->JsonFileOps) return ops;
    for (const std::string& json : *answer->JsonFileOps) {
      auto op = Utils::DeserializeJson<FileOperation>(json);
      if (op.ok() && op->has_value() && (*op)->W == kHostedWorkspace) ops.insert(Describe(**op));
    }
    return ops;
  }
  std::multiset<std::string> LocalOps() {
    std::multiset<std::string> ops;
    OnWorker([&] {
      for (RepositoryLink* link : ws_->Links().Links()) {
        for (const auto& op : ws_->FileOps().OfLink(link->UID())) {
          if (ws_->IsFileOpFromLocalWorkspace(*op)) ops.insert(Describe(*op));
        }
      }
    });
    return ops;
  }
  // Both copies hold exactly `expected`.
  void ExpectPending(const std::multiset<std::string>& expected) {
    EXPECT_EQ(ServerOps(), expected) << "on the server";
    EXPECT_EQ(LocalOps(), expected) << "in the workspace";
  }

  // The file's flags; 0 when the workspace does not know it.
  uint32_t FlagsOf(const std::string& name) {
    uint32_t flags = 0;
    OnWorker([&] {
      if (auto* file = ws_->Index().GetWorkspaceFileByWUID(Utils::GenerateUID(name))) {
        flags = file->Flags();
      }
    });
    return flags;
  }
  bool Has(const std::string& name, Flag flag) { return (FlagsOf(name) & FlagBit(flag)) != 0; }

  std::filesystem::path Local(const std::string& name) const { return root_ / name.substr(1); }
  void WriteLocal(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(Local(name).parent_path());
    std::ofstream(Local(name), std::ios::binary) << content;
  }
  std::string ReadLocal(const std::string& name) const {
    std::ifstream in(Local(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Local(name)); }
  // Every file below the root, as workspace names.
  std::set<std::string> DiskFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file()) {
        names.insert("/" + std::filesystem::relative(entry.path(), root_).generic_string());
      }
    }
    return names;
  }

  static uint64_t Uid(const std::string& name) { return Utils::GenerateUID(name); }

  testing_util::TempDir dir_;
  std::filesystem::path root_;
  std::unique_ptr<VorlenServer> server_;
  int file_server_port_ = 0;
  std::unique_ptr<testing_util::SubmitDriver> driver_;
  std::unique_ptr<Workspace> ws_;
  // The login checks each link's branch (and faults those the server does not have).
  bool check_branches_on_login_ = true;
  // The workspace writes its metadata files.
  bool save_metadata_ = true;
};

}  // namespace vscm::testing
