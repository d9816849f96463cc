// A running central server with its real in-process "FS-DEFAULT" (primary file server of the
// repository "Proj"), users signed in through the real client with the certificate the data
// connections present, and pushes and pulls of content as a workspace makes them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crypto/vorlen_string_extension.h"
#include "protocol/client/vorlen_client.h"
#include "server/fileservers/in_process_file_server.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/server/intake_test_util.h"

namespace vscm::testing_util {

inline int32_t IdOf(std::string_view name) { return VorlenStringExtension::VorlenHashCode(name); }

// Users: "alice" and "brian" (group "Staff", which may write "Proj"), "vera" (group "Viewers",
// read only), "otto" (group "Outsiders", no rule), and the file-server account "FS-OTHER".
class ContentServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SeedServer(dir_.path(), {{"alice", "alice-secret", "Staff"},
                             {"brian", "brian-secret", "Staff"},
                             {"vera", "vera-secret", "Viewers"},
                             {"otto", "otto-secret", "Outsiders"}});
    SeedFileServers(dir_.path(),
                    {{"FS-DEFAULT", "unused", false, {"127.0.0.1:9"}},
                     {"FS-OTHER", "other-secret", false, {"127.0.0.1:9"}}},
                    {}, {{"Proj", "FS-DEFAULT", FileServerAccess::Primary}});
    ServerState state;
    paths_ = ServerPaths::ForBase(*ServerPaths::BasePathFor(dir_.path().string(), "VORLEN"));
    ASSERT_TRUE(state.Open(paths_, "VORLEN").ok());
    RepositoryRules repo;
    repo.Name = "Proj";
    repo.AccessPerGroup.insert_or_assign(IdOf("Staff"), AccessLevel::Write);
    repo.AccessPerGroup.insert_or_assign(IdOf("Viewers"), AccessLevel::Read);
    state.store().rules().Repositories.insert_or_assign(IdOf("Proj"), repo);
    ASSERT_TRUE(state.store().SaveRules());
    ASSERT_TRUE(SaveRepositoryDescription(paths_, "Proj"));
    SeedBranch();
    Start();
  }
  void TearDown() override {
    clients_.clear();
    if (server_) server_->Stop();
  }
  // Starts the server on the stored state and waits for "FS-DEFAULT" to link up.
  void Start() {
    VorlenServerOptions options;
    VorlenFileServerOptions file_server;
    file_server.ContractIdleTimeout = contract_idle_timeout_;
    file_server.CycleInterval = std::chrono::milliseconds(100);
    options.DefaultFileServer = InProcessFileServer::Factory(file_server);
    server_ = std::make_unique<StartedServer>(TestServerParams(dir_.path()), std::move(options));
    ASSERT_EQ(server_->Outcome, VorlenServerStatus::Running);
    auto* in_process = dynamic_cast<InProcessFileServer*>(server().default_file_server());
    ASSERT_NE(in_process, nullptr);
    node_ = &in_process->node();
    ASSERT_TRUE(Eventually([&] {
      MutexLock lock(server().file_servers().mutex());
      auto link = server().file_servers().GetFSConnectionByName("FS-DEFAULT");
      return link && link->Connection && !link->Connection->Terminated();
    }));
  }
  // Stops the server and starts it again on what it stored; clients sign in anew.
  void Restart() {
    clients_.clear();
    server_->Stop();
    server_.reset();
    Start();
  }
  // Stored state the server loads at start (a changelist for the attachment tests).
  virtual void SeedBranch() {}

  VorlenServer& server() { return *server_->Server; }
  VorlenFileServer& node() { return *node_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The user's client, signed in once with the data connections' certificate.
  VorlenClient& Client(const std::string& user, const std::string& password = "") {
    auto& client = clients_[user];
    if (!client) {
      client = std::make_unique<VorlenClient>();
      client->Initialize("test", "127.0.0.1:" + std::to_string(server().ListenerPort()));
      auto r = client->Login(
          user, *Crypto::GenerateVorlenKey(password.empty() ? user + "-secret" : password), false,
          ClientCertificate(), nullptr, {}, 0, server().certificate()->Sha256Thumbprint(), nullptr);
      EXPECT_TRUE(r && r->Code == ResultCode::Ok) << user;
    }
    return *client;
  }

  // Writes `files` (name relative to the source folder -> content) and pushes them under the
  // contract as `user`; the file server's final answer.
  ResultCode PushContent(const FileServerPushContractRequest& contract, const std::string& user,
                         const std::map<std::string, std::string>& files) {
    const std::filesystem::path source = dir() / ("src-" + std::to_string(contract.Id));
    for (const auto& [name, content] : files) {
      std::filesystem::create_directories((source / name).parent_path());
      std::ofstream(source / name, std::ios::binary) << content;
    }
    DataClient client(node().ListenerPort(), PushAuth(contract.Id, user));
    if (!client.connected()) return ResultCode::ConnectionRefused;
    const ResultCode code = client.Push(contract, source);
    SettleDataPlane();
    return code;
  }

  // The file server's data plane may still be leaving a handler after its last answer, and it
  // must not be torn down under it: wait until it has dropped its finished contracts.
  void SettleDataPlane() {
    EXPECT_TRUE(Eventually([&] {
      return node().transfer()->PushContractCount() == 0 &&
             node().transfer()->PullContractCount() == 0;
    }));
  }

  // Pulls the files of a pull result, in order; their contents, or none when the pull failed.
  std::optional<std::vector<std::string>> PullContent(const RequestPullFilesResult& pull,
                                                      const std::string& user) {
    std::vector<std::filesystem::path> targets;
    for (size_t i = 0; i < pull.UIDsToRetrieve->size(); ++i) {
      targets.push_back(dir() / ("out-" + std::to_string(pull.SessionId)) / std::to_string(i));
    }
    FileServerAuthPull auth;
    auth.User = user;
    auth.ContractId = pull.SessionId;
    DataClient client(node().ListenerPort(), auth);
    if (!client.connected() || client.Pull(pull.SessionId, targets) != ResultCode::Ok) {
      return std::nullopt;
    }
    SettleDataPlane();
    std::vector<std::string> contents;
    for (const auto& t : targets) contents.push_back(ReadAll(t));
    return contents;
  }

  // How long "FS-DEFAULT" keeps a contract without traffic before it reports it cancelled.
  std::chrono::milliseconds contract_idle_timeout_{60000};
  TempDir dir_;
  ServerPaths paths_;
  std::unique_ptr<StartedServer> server_;
  VorlenFileServer* node_ = nullptr;
  std::map<std::string, std::unique_ptr<VorlenClient>> clients_;
};

inline ResultCode CodeOf(const std::shared_ptr<const VorlenResult>& r) {
  return r ? r->Code : ResultCode::Failed;
}

}  // namespace vscm::testing_util
