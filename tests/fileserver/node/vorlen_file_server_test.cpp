// The file-server node on its own: start-up failures and their statuses, and registration with
// a server that uses the new link before it answers.
#include "fileserver/node/vorlen_file_server.h"

#include <gtest/gtest.h>

#include "foundation/json/json_text.h"
#include "foundation/net/tcp_connection_listener.h"
#include "protocol/records/file_server_admin_records.h"
#include "protocol/records/file_server_link_records.h"
#include "protocol/records/server_info_records.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/foundation/net/tcp_connection_test_util.h"
#include "tests/protocol/client/scripted_server_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {
using namespace testing_util;
using S = VorlenFileServer::FSConnectionStatus;

VorlenFileServerParams Params(const std::filesystem::path& location, std::string own,
                              std::string server) {
  QuietServerLog();
  VorlenFileServerParams p;
  p.Name = "FS-ONE";
  p.Password = "pw";
  p.OwnEndPoint = std::move(own);
  p.ServerEndPoint = std::move(server);
  p.ServerSha256Thumbprint = std::string(64, 'A');
  p.Location = location.string();
  return p;
}

TEST(VorlenFileServerTest, OwnEndpointWithoutPortFailsToInitialize) {
  TempDir dir;
  VorlenFileServer node;
  FsStatusLog log;
  FsStatusLog removed;
  node.add_OnStatusChanged(log.Handler());
  node.remove_OnStatusChanged(node.add_OnStatusChanged(removed.Handler()));
  std::vector<std::string> progress;
  auto params = Params(dir.path(), "localhost", "127.0.0.1:1");
  params.Progress = [&](const std::string& t) { progress.push_back(t); };
  EXPECT_FALSE(node.Initialize(std::move(params)));
  EXPECT_EQ(node.ConnectionStatus(), S::FailedToInitialize);
  EXPECT_EQ(log.Seen(), (std::vector<S>{S::FailedToInitialize}));
  EXPECT_TRUE(removed.Seen().empty());
  EXPECT_EQ(progress, (std::vector<std::string>{"Preparing file server base path"}));
  EXPECT_EQ(node.BasePath(), dir.path().string() + "/FS-ONE/");
  node.Shutdown();  // nothing to stop
}

// FailedToConnect is told once, then the worker keeps trying like after a lost link.
TEST(VorlenFileServerTest, ServerUnreachableAtStartIsToldAndRetried) {
  TempDir dir;
  // A port that was just free: nothing listens there.
  int closed_port;
  {
    TcpConnectionListener probe("[probe]", 0);
    ASSERT_TRUE(probe.Start());
    closed_port = probe.LocalPort();
    probe.Stop();
  }
  VorlenFileServerOptions options;
  options.RetryInterval = std::chrono::milliseconds(50);
  options.CycleInterval = std::chrono::milliseconds(20);
  VorlenFileServer node(options);
  FsStatusLog log;
  node.add_OnStatusChanged(log.Handler());
  ASSERT_TRUE(node.Initialize(
      Params(dir.path(), "localhost:0", "127.0.0.1:" + std::to_string(closed_port))));
  EXPECT_NE(node.ListenerPort(), 0);
  ASSERT_TRUE(Eventually([&] { return node.ConnectionAttempts() >= 3; }));
  node.Shutdown();
  const std::vector<S> seen = log.Seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], S::Connecting);
  EXPECT_EQ(seen[1], S::FailedToConnect);
  EXPECT_NE(std::find(seen.begin() + 2, seen.end(), S::Connecting), seen.end());
}

// Under load the server's first event on a freshly registered link can reach the node before
// the registration's answer: the node must take the answer for the answer and still handle the
// event.
TEST(VorlenFileServerTest, AnEventBeforeTheRegistrationAnswerIsHandledNotTakenForIt) {
  TempDir dir;
  vscm::testing::ScriptedServer server(vscm::testing::TestCertificate());
  server.AddUser("FS-ONE", *Crypto::GenerateVorlenKey("pw"));
  std::atomic<int> fs_database_reads{0};
  server.set_prelude([](const Record& request) -> std::unique_ptr<Record> {
    if (dynamic_cast<const RegisterFSRequest*>(&request) == nullptr) return nullptr;
    auto event = std::make_unique<FileServerEvent>();
    event->EventName = std::string(file_server_events::kFileServerDatabaseChanged);
    return event;
  });
  server.set_script([&](const Record& request,
                        const vscm::testing::ScriptedServer::Pinger&) -> std::unique_ptr<Record> {
    if (dynamic_cast<const RegisterFSRequest*>(&request)) {
      return std::make_unique<RegisterFSResult>(ResultCode::Ok);
    }
    if (dynamic_cast<const GetServerInfoRequest*>(&request)) {
      auto info = std::make_unique<GetServerInfoResult>(ResultCode::Ok);
      info->Name = "VORLEN";
      info->Version = Version();
      return info;
    }
    if (dynamic_cast<const GetFSDatabaseRequest*>(&request)) {
      ++fs_database_reads;
      auto db = std::make_unique<GetFSDatabaseResult>(ResultCode::Ok);
      db->jsonFSDatabase = Utils::SerializeJson(FileServerDatabase()).value();
      return db;
    }
    return std::make_unique<VorlenResult>(ResultCode::Failed);
  });
  ASSERT_TRUE(server.Start());
  VorlenFileServerOptions options;
  options.RetryInterval = std::chrono::milliseconds(50);
  options.CycleInterval = std::chrono::milliseconds(20);
  VorlenFileServer node(options);
  auto params = Params(dir.path(), "localhost:0", server.endpoint());
  params.ServerSha256Thumbprint = vscm::testing::TestCertificate()->Sha256Thumbprint();
  ASSERT_TRUE(node.Initialize(std::move(params)));
  ASSERT_TRUE(Eventually([&] { return node.ConnectionStatus() == S::Connected; }));
  EXPECT_EQ(node.ConnectionAttempts(), 1);
  // The event asked for a refresh beyond the one every registration makes.
  EXPECT_TRUE(Eventually([&] { return fs_database_reads.load() >= 2; }));
  node.Shutdown();
}

}  // namespace
}  // namespace vscm
