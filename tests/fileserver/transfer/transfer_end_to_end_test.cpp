// Contracts made by a real central server reach its in-process file server over the callback
// link and are answered there; a client then pushes and pulls on the file server's listener.
#include <gtest/gtest.h>

#include "server/contracts/file_transfer_contracts.h"
#include "server/fileservers/in_process_file_server.h"
#include "server/startup/vorlen_server.h"
#include "tests/fileserver/fileserver_test_util.h"
#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/server/server_test_util.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
namespace ftc = file_transfer_contracts;
using namespace testing_util;

TEST(TransferEndToEndTest, ServerContractsArePushedAndPulledOnTheDefaultFileServer) {
  TempDir dir;
  // The row for FS-DEFAULT and its primary assignment to repository R are written before the
  // server starts. The client below dials node.ListenerPort(), so the address seeded here is not
  // the one it uses.
  SeedFileServers(dir.path(), {{"FS-DEFAULT", "unused", false, {"127.0.0.1:9"}}}, {},
                  {{"R", "FS-DEFAULT", FileServerAccess::Primary}});
  StartedServer s(TestServerParams(dir.path()));
  ASSERT_EQ(s.Outcome, VorlenServerStatus::Running);
  auto* in_process = dynamic_cast<InProcessFileServer*>(s.Server->default_file_server());
  ASSERT_NE(in_process, nullptr);
  VorlenFileServer& node = in_process->node();
  ASSERT_TRUE(Eventually(
      [&] { return node.ConnectionStatus() == VorlenFileServer::FSConnectionStatus::Connected; }));
  std::shared_ptr<FileServerConnection> link;
  // The link is looked up under the registry's own mutex and kept as a shared_ptr, so it can be
  // used after the lock is released. Polling covers the gap between the node seeing itself
  // connected and the server listing it.
  ASSERT_TRUE(Eventually([&] {
    MutexLock lock(s.Server->file_servers().mutex());
    link = s.Server->file_servers().GetFSConnectionByName("FS-DEFAULT");
    return link != nullptr;
  }));
  // TransferPeers is built from raw pointers. The client's certificate stays valid because
  // ClientCertificate() holds it in a static.
  const ftc::TransferPeers peers{ClientCertificate().get(),
                                 link->Connection->PeerCertificate().get()};
  const auto& log = LogManager::GetLogger("TransferEndToEndTest");

  auto push = std::make_shared<FileServerPushContractRequest>(
      ftc::MakePushContract("alice", "VORLEN", "R", "main", *link, peers));
  FTFile file;
  file.Filename = "/Docs/a.txt";
  file.Revision = 1;
  file.Size = 5;
  push->FilesToTransfer->push_back(file);
  // The contract has to be accepted before a client connects, since the client authenticates with
  // nothing but the user and push->Id.
  ASSERT_EQ(ftc::SendContract(*link, push, true, ftc::kPushAnswerTimeout, log), ResultCode::Ok);
  const fs::path source = dir.path() / "src";
  fs::create_directories(source / "Docs");
  // The temporary stream closes at the end of the statement, so all 5 bytes, matching file.Size,
  // are on disk before Push reads them.
  std::ofstream(source / "Docs/a.txt", std::ios::binary) << "hello";
  {
    DataClient client(node.ListenerPort(), PushAuth(push->Id));
    ASSERT_TRUE(client.connected());
    const ResultCode end = client.Push(*push, source);
    // Push returns Timeout when an expected answer does not arrive. Other final codes pass here,
    // because the stored content checked below decides the result.
    EXPECT_NE(end, ResultCode::Timeout);
    EXPECT_NE(end, ResultCode::FileTransferContinue);
  }
  // The uid is derived from the same server, repository, branch, name and revision as the pushed
  // file, so it finds that file in storage.
  const uint64_t uid = ftc::RevisionUid("VORLEN", "R", "main", "/Docs/a.txt", 1);
  ASSERT_TRUE(Eventually([&] { return node.storage()->FindStoredFile(uid).has_value(); }));
  EXPECT_EQ(ReadAll(node.BasePath() + *node.storage()->FindStoredFile(uid)), "hello");

  // A pull of a file the file server lacks is refused there; one it holds comes back whole.
  auto missing = std::make_shared<FileServerPullContractRequest>(
      ftc::MakePullContract("alice", "VORLEN", "R", "main", 0, {uid + 1}, peers));
  EXPECT_EQ(ftc::SendContract(*link, missing, false, ftc::kPullAnswerTimeout, log),
            ResultCode::FileServerNotAvailable);
  auto pull = std::make_shared<FileServerPullContractRequest>(
      ftc::MakePullContract("alice", "VORLEN", "R", "main", 0, {uid}, peers));
  ASSERT_EQ(ftc::SendContract(*link, pull, false, ftc::kPullAnswerTimeout, log), ResultCode::Ok);
  DataClient puller(node.ListenerPort(), PullAuth(pull->Id));
  // Pull returns Ok only if the files completed equal the targets given, here one uid and one
  // path.
  ASSERT_EQ(puller.Pull(pull->Id, {dir.path() / "out.txt"}), ResultCode::Ok);
  EXPECT_EQ(ReadAll(dir.path() / "out.txt"), "hello");
  s.Stop();
}

}  // namespace
}  // namespace vscm
