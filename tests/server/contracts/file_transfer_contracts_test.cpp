/*
 * Checks how transfer contracts are built, sent to a file server and tracked as file locks. The
 * first two tests call the builders directly and compare paths, ids, keys and thumbprints. The
 * third sends contracts over a loopback connection: one end plays the file server and answers, the
 * other end passes each answer to the connections table, and the waiting SendContract turns it
 * into a result code. The last test works on a SubmissionContracts table alone, without a network.
 */
#include "server/contracts/file_transfer_contracts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "foundation/crypto/uid.h"
#include "foundation/net/auth.h"
#include "tests/foundation/net/tcp_connection_test_util.h"

namespace vscm {
namespace {

namespace ftc = file_transfer_contracts;
using testing::TestCertificate;
using testing::TestListener;
using testing::WaitUntil;

TEST(FileTransferContractsTest, StoredPathsIdsTokensAndKeys) {
  EXPECT_EQ(ftc::RevisionStoragePath("S", "R", "main", "/a.txt", 3), "s/repos/r/main/a.txt,3");
  // "Main" and "/A.txt" must give the uid of the all lower-case path, so the uid does not depend
  // on the case a caller uses. A change to the folding, the separators or the ",3" suffix would
  // give the same revision another uid.
  EXPECT_EQ(ftc::RevisionUid("S", "R", "Main", "/A.txt", 3),
            Utils::GenerateUID("s/repos/r/main/a.txt,3"));
  std::set<uint64_t> ids;
  for (int i = 0; i < 200; ++i) {
    const uint64_t id = ftc::NewContractId();
    // Ids are unsigned but stay within 1 to INT64_MAX, so they also fit a signed 64-bit field, and
    // 0 is never a valid result.
    EXPECT_GT(id, 0u);
    EXPECT_LE(id, static_cast<uint64_t>(INT64_MAX));
    ids.insert(id);
    const int64_t token = ftc::NewContractToken();
    // A token is carried in 64 bits, yet its value must stay within 1 to INT32_MAX.
    EXPECT_GT(token, 0);
    EXPECT_LE(token, INT32_MAX);
  }
  // The set drops duplicates, so 200 entries mean that no id came up twice in 200 calls.
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_NE(ftc::NewTransferKey().DerivedBytes, ftc::NewTransferKey().DerivedBytes);
}

TEST(FileTransferContractsTest, ContractsNameBothCertificatesAndTheFileServer) {
  // A second certificate, different from TestCertificate, makes a mix-up of the client's and the
  // file server's thumbprints show up below.
  static const auto other =
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("FileServer").value());
  FileServerConnection fs;
  fs.Name = "FS1";
  fs.Key = Crypto::GenerateRandomVorlenKey();
  // The client's certificate comes first and the file server's second. These are raw pointers, so
  // both certificates must outlive the use of peers.
  const ftc::TransferPeers peers{TestCertificate().get(), other.get()};
  auto push = ftc::MakePushContract("alice", "S", "R", "main", fs, peers);
  EXPECT_EQ(push.FSName.value_or(""), "FS1");
  // AuthKey is the key held on the file server's link, whereas TransferKey is made fresh for each
  // contract.
  EXPECT_EQ(push.AuthKey->DerivedBytes, fs.Key->DerivedBytes);
  EXPECT_NE(push.Token, 0);
  ASSERT_TRUE(push.TransferKey.has_value());
  EXPECT_EQ(push.ClientCertificateSha256Thumbprint,
            Utils::GetSha256ThumbprintFromCertificate(TestCertificate().get()));
  EXPECT_EQ(push.FileServerCertificateSha256Thumbprint,
            Utils::GetSha256ThumbprintFromCertificate(other.get()));
  auto pull = ftc::MakePullContract("alice", "S", "R", "main", 7, {11, 12}, peers);
  EXPECT_EQ(pull.RequiredCLID, 7u);
  EXPECT_EQ(*pull.Files, (std::vector<uint64_t>{11, 12}));
  // Same user, repository and branch, but the two contracts still get their own id and transfer
  // key.
  EXPECT_NE(pull.Id, push.Id);
  EXPECT_NE(pull.TransferKey->DerivedBytes, push.TransferKey->DerivedBytes);
  EXPECT_EQ(pull.FileServerCertificateThumbprint,
            Utils::GetSha1ThumbprintFromCertificate(other.get()));
}

// A loopback file server that answers push contracts with `push_answer`, pull contracts with
// Failed, and nothing else; the server side hands results to the file-server table as the
// intake does.
TEST(FileTransferContractsTest, ContractsTravelThroughTheFileServersWorker) {
  auto& log = LogManager::GetLogger("ContractsTest");
  FileServerConnections connections(log);
  TestListener listener;
  // Set before Start, so the first connection to sign in already has its route for replies.
  listener.set_on_auth([&](TcpConnection& c) {
    c.set_OnReceiveCommand([&](TcpConnection& conn, std::unique_ptr<Record> r) {
      connections.DeliverReply(&conn, r);
    });
  });
  ASSERT_TRUE(listener.Start());
  std::atomic<bool> silent{false};
  auto fs = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::Default,
                                  TcpConnectionTimeouts::Default);
  fs->set_OnReceiveCommand([&](TcpConnection& c, std::unique_ptr<Record> r) {
    // Dropping the request keeps the connection open, so that only the sender's timeout can end
    // its wait.
    if (silent) return;
    if (dynamic_cast<FileServerPushContractRequest*>(r.get())) {
      c.SendCommand(VorlenResult(ResultCode::Ok));
    } else if (dynamic_cast<FileServerPullContractRequest*>(r.get())) {
      c.SendCommand(VorlenResult(ResultCode::Failed));
    }
  });
  fs->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
  ASSERT_TRUE(fs->SetUpAsClientSide("127.0.0.1", listener.port(), nullptr, false, std::nullopt,
                                    std::nullopt));
  Auth auth;
  auth.User = "FS1";
  ASSERT_TRUE(fs->SendCommand(auth));
  auto server_side = listener.WaitForConnection();
  ASSERT_TRUE(server_side);
  ASSERT_TRUE(WaitUntil([&] { return server_side->Connected(); }));
  // The link holds the accepted end of the connection, from which contracts travel to fs. The
  // database and repository list are empty because the link is looked up by name, not by role.
  connections.Register("FS1", std::nullopt, server_side, FileServerDatabase(), {});
  auto link = connections.GetFSConnectionByName("FS1");
  ASSERT_TRUE(link);

  auto push = std::make_shared<FileServerPushContractRequest>();
  auto pull = std::make_shared<FileServerPullContractRequest>();
  EXPECT_EQ(ftc::SendContract(*link, push, true, ftc::kPushAnswerTimeout, log), ResultCode::Ok);
  // An answer of Failed comes back unchanged, while silence and a closed connection both become
  // FileServerNotAvailable.
  EXPECT_EQ(ftc::SendContract(*link, pull, false, ftc::kPullAnswerTimeout, log),
            ResultCode::Failed);
  silent = true;
  // The short timeout keeps the test quick; the connection is still up here.
  EXPECT_EQ(ftc::SendContract(*link, push, true, std::chrono::milliseconds(300), log),
            ResultCode::FileServerNotAvailable);
  fs->Close();
  // Without this wait the next send could start before the closing is noticed, and would then not
  // test a dead link.
  ASSERT_TRUE(WaitUntil([&] { return server_side->Terminated(); }));
  EXPECT_EQ(ftc::SendContract(*link, push, true, ftc::kPushAnswerTimeout, log),
            ResultCode::FileServerNotAvailable);
}

TEST(FileTransferContractsTest, SubmissionContractsLockFilesOutUntilDropped) {
  SubmissionContracts table;
  FileServerPushContractRequest a;
  a.Id = 1;
  a.Username = "alice";
  FileServerPushContractRequest b;
  b.Id = 2;
  b.Username = "bob";
  // The copy keeps the user name, so alice holds two contracts, 1 and 3.
  FileServerPushContractRequest a2 = a;
  a2.Id = 3;
  // File 11 is in both this contract and bob's, so a file stays locked until its last contract is
  // gone.
  table.Register(a, {10, 11});
  table.Register(b, {11, 12});
  table.Register(a2, {13});
  EXPECT_EQ(table.RemoveAllFTContractsFromUser("Alice"), 0);  // ordinal
  // The result counts dropped contracts, not files: 1 and 3 go, which frees 10, 11 (for alice) and
  // 13.
  EXPECT_EQ(table.RemoveAllFTContractsFromUser("alice"), 2);
  EXPECT_FALSE(table.IsLockedOut(10));
  EXPECT_TRUE(table.IsLockedOut(11));  // still bob's
  EXPECT_FALSE(table.IsLockedOut(13));
  EXPECT_TRUE(table.Find(2).has_value());
  EXPECT_TRUE(table.RemoveFTContractById(2));
  EXPECT_FALSE(table.RemoveFTContractById(2));
  EXPECT_FALSE(table.IsLockedOut(11));
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace vscm
