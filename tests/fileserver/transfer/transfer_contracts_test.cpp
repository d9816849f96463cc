/*
 * Runs push and pull contracts against a real data plane and checks three views of the outcome:
 * the client's answers, the reports meant for the central server, and the files on disk. A test
 * registers a contract first and then connects a client whose authentication names the same id,
 * because a connection for an unknown contract is dropped. Raw frames go ahead of the block
 * commands that describe them. Contracts end and reports arrive independently of the client's
 * answers, so the tests poll for both with WaitUntil. The validation test alone needs no
 * connection and calls the block check directly.
 */
#include "fileserver/transfer/transfer_contracts.h"

#include <gtest/gtest.h>

#include "foundation/crypto/md5_digest.h"
#include "foundation/text/unicode_text.h"
#include "tests/fileserver/transfer/transfer_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using testing::WaitUntil;
using testing_util::ClientCertificate;
using testing_util::DataClient;
using testing_util::DataPlaneFixture;
using testing_util::PullAuth;
using testing_util::PullContract;
using testing_util::PushAuth;
using testing_util::PushContract;
using Utils::CalculateMD5;

constexpr int64_t kMiB = 1024 * 1024;

// Regular files below `root`, temporaries included.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error code overloads turn a missing root into an empty list instead of an exception. A
  // test may therefore expect no files even where the folder was never created.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(it->path().string());
  }
  return out;
}

TEST(TransferContractsTest, PushedTreeComesBackByteIdenticalWithMatchingDigests) {
  DataPlaneFixture plane;
  // The sizes sit around the 10 MiB block size: nothing, one byte, exactly one block, one byte
  // more, and a file that needs at least three blocks. Empty files stand first and last, where no
  // neighbour on one side can carry them. /Dir and /dir differ in case but are stored in the same
  // lower-cased folder.
  const std::vector<std::pair<std::string, int64_t>> files = {
      {"/empty.bin", 0},           {"/one.bin", 1},
      {"/Dir/ten.bin", 10 * kMiB}, {"/dir/ten-plus-one.bin", 10 * kMiB + 1},
      {"/big.bin", 25 * kMiB + 3}, {"/last-empty.bin", 0}};
  const fs::path source = plane.dir() / "source";
  uint8_t seed = 1;
  for (const auto& [name, size] : files) {
    // Each file gets its own seed, so contents that end up under the wrong name are noticed. The
    // leading slash must be cut off, since joining a path with an absolute one drops the left side
    // and the file would land outside the source folder.
    testing_util::WriteBytes(source / name.substr(1), size, seed++);
  }
  const auto contract = PushContract(1001, files);
  ASSERT_EQ(plane.contracts().OnServerRegisterPushContract(contract).Code, ResultCode::Ok);
  {
    // The client lives only in this block, so it is gone before the contract count and the reports
    // are checked.
    DataClient client(plane.port(), PushAuth(1001));
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.Push(contract, source), ResultCode::Ok);
  }
  // Ended without a cancel; the server heard Ok with one digest per file, by its name as sent.
  EXPECT_TRUE(WaitUntil([&] { return plane.contracts().PushContractCount() == 0; }));
  const auto reports = plane.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Code, ResultCode::Ok);
  EXPECT_EQ(reports[0].ContractId, 1001u);
  ASSERT_TRUE(reports[0].MD5s);
  EXPECT_EQ(reports[0].MD5s->size(), files.size());

  std::vector<uint64_t> uids;
  std::vector<fs::path> targets;
  for (const auto& [name, size] : files) {
    // For /Dir/ten.bin the stored name is s/repos/r/main/dir/ten.bin,1. The digest below is looked
    // up by the UID of /Dir/ten.bin instead, with its case kept.
    const std::string stored = "s/repos/r/main" + Utils::ToLowerInvariant(name) + ",1";
    EXPECT_EQ(fs::file_size(plane.base() + stored), static_cast<uint64_t>(size)) << stored;
    const UInt128* md5 = reports[0].MD5s->Find(Utils::GenerateUID(name));
    ASSERT_NE(md5, nullptr) << name;
    EXPECT_EQ(*md5, CalculateMD5(source / name.substr(1))) << name;
    // Both lists grow in the order of the pushed files, so entry i of the pull belongs to files[i]
    // in the comparison below.
    uids.push_back(Utils::GenerateUID(stored));
    targets.push_back(plane.dir() / "pulled" / name.substr(1));
  }

  // The test never indexes these files itself, so this registration succeeds only if the finished
  // push has done so.
  ASSERT_EQ(plane.contracts().OnServerRegisterPullContract(PullContract(2002, uids)).Code,
            ResultCode::Ok);
  DataClient puller(plane.port(), PullAuth(2002));
  ASSERT_TRUE(puller.connected());
  ASSERT_EQ(puller.Pull(2002, targets), ResultCode::Ok);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(CalculateMD5(targets[i]), CalculateMD5(source / files[i].first.substr(1)));
    EXPECT_EQ(testing_util::ReadAll(targets[i]),
              testing_util::ReadAll(source / files[i].first.substr(1)));
  }
  // The last block ends the pull contract.
  EXPECT_EQ(plane.contracts().PullContractCount(), 0u);
}

// Each bad block ends the contract: the client hears InvalidParameters, the server
// FileTransferCanceled, and nothing half-written stays in the contract's folder.
TEST(TransferContractsTest, BadBlocksEndTheContractAndLeaveNoPartialFile) {
  using Seg = FileStreamBlock::Segment;
  // The revision is fixed at 1, so a case varies only the name and the four numbers.
  auto seg = [](std::string f, int32_t i, int32_t c, int64_t dp, int64_t ds) {
    Seg s;
    s.F = std::move(f);
    s.R = 1;
    s.I = i;
    s.C = c;
    s.DP = dp;
    s.DS = ds;
    return s;
  };
  // The length of the raw frame is kept apart from the sizes in the segments, so a case can make
  // the two disagree, as the one with five bytes for an empty file does.
  struct Block {
    int64_t id;
    int64_t bytes;
    FileStreamSegments segments;
    bool completion;
  };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int64_t>> files;
    std::vector<Block> blocks;  // the last one is refused
  };
  // Blocks before the last one in a case are valid and must be accepted. In the first case block 0
  // passes and block 2 is refused because 1 is due. The names with dot-dot parts pass
  // registration, so it is the block check that has to refuse them.
  const std::vector<Case> cases = {
      {"skipped block id",
       {{"/a.txt", 10}},
       {{0, 5, {seg("/a.txt", 1, 2, 0, 5)}, false}, {2, 5, {seg("/a.txt", 2, 2, 0, 5)}, true}}},
      {"dot-dot part", {{"/a/../b", 3}}, {{0, 3, {seg("/a/../b", 1, 1, 0, 3)}, true}}},
      {"dot-dot part with blanks",
       {{"/a/.. /b", 3}},
       {{0, 3, {seg("/a/.. /b", 1, 1, 0, 3)}, true}}},
      {"name differing in case", {{"/A.txt", 3}}, {{0, 3, {seg("/a.txt", 1, 1, 0, 3)}, true}}},
      {"completion before the last file ends",
       {{"/a.txt", 10}},
       {{0, 5, {seg("/a.txt", 1, 2, 0, 5)}, true}}},
      {"last block without completion",
       {{"/a.txt", 3}},
       {{0, 3, {seg("/a.txt", 1, 1, 0, 3)}, false}}},
      {"empty file with a frame of five bytes",
       {{"/e", 0}},
       {{0, 5, {seg("/e", 1, 1, 0, 0)}, true}}},
      {"piece count changes",
       {{"/a.txt", 10}},
       {{0, 5, {seg("/a.txt", 1, 2, 0, 5)}, false}, {1, 5, {seg("/a.txt", 2, 3, 0, 5)}, false}}},
  };
  // One data plane serves all the cases, so a case that damages it shows up in those after it.
  DataPlaneFixture plane;
  uint64_t id = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reports of earlier cases stay in the list, so each case needs its own id to find its
    // report: 5001 for the first, 5002 for the next.
    ++id;
    ASSERT_EQ(plane.contracts().OnServerRegisterPushContract(PushContract(id, c.files)).Code,
              ResultCode::Ok);
    DataClient client(plane.port(), PushAuth(id));
    client.connection().SendCommand(InitiatePushRequest(id));
    auto init = client.Next<InitiatePushResult>();
    ASSERT_TRUE(init);
    ASSERT_EQ(init->Code, ResultCode::Ok);
    EXPECT_EQ(init->DesiredBlockSize, 10 * kMiB);
    // Block ids start at 0, so a limit of 15 covers sixteen blocks.
    EXPECT_EQ(init->CanReceivedUpToBlockId, 15);
    ResultCode last = ResultCode::Ok;
    for (const auto& b : c.blocks) {
      // An empty frame of five bytes must stay five bytes.
      client.connection().SendRawData(Bytes(static_cast<size_t>(b.bytes), 'x').data(),
                                      static_cast<size_t>(b.bytes));
      // The command follows its frame; sent without one it would be refused for that reason and
      // not for the fault under test.
      client.connection().SendCommand(
          PushFileTransferBlockRequest(id, b.id, b.segments, b.completion, false));
      // An earlier block takes one answer, whatever it is. For the last block FileTransferContinue
      // is skipped until the final answer comes. The address comparison works because b refers to
      // the element inside c.blocks.
      for (;;) {
        auto r = client.Next<PushFileTransferBlockResponse>();
        ASSERT_TRUE(r);
        last = r->Code;
        // The combiner's own progress note may come before the job's answer.
        if (last != ResultCode::FileTransferContinue || &b != &c.blocks.back()) break;
      }
    }
    EXPECT_EQ(last, ResultCode::InvalidParameters);
    // The client's answer does not prove that the server has been told yet, so the report is
    // awaited before its code is checked.
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& r : plane.reports()) {
        if (r.ContractId == id) return true;
      }
      return false;
    }));
    for (const auto& r : plane.reports()) {
      if (r.ContractId == id) EXPECT_EQ(r.Code, ResultCode::FileTransferCanceled);
    }
    EXPECT_TRUE(WaitUntil([&] { return plane.contracts().PushContractCount() == 0; }));
    // Temporaries are listed too, so the empty list rules out partial files under any name,
    // including those of earlier cases.
    EXPECT_EQ(FilesBelow(plane.base() + "s/repos/r/main"), std::vector<std::string>());
  }
}

TEST(TransferContractsTest, ValidationOfEmptyFilesAndPlainNames) {
  FileServerPushContractRequest contract = PushContract(1, {{"/e", 0}, {"/a/b", 2}});
  TransferContracts::PushContractBlockValidationState state;
  // Only the root is set; the block id and file index start at 0, as the acceptance of block 0
  // below shows.
  state.RootPath = "/base/s/repos/r/main";
  auto seg = [](std::string f, int64_t dp, int64_t ds) {
    FileStreamBlock::Segment s;
    s.F = std::move(f);
    s.R = 1;
    s.I = 1;
    s.C = 1;
    s.DP = dp;
    s.DS = ds;
    return s;
  };
  // An empty file alone needs the four filler bytes.
  PushFileTransferBlockRequest empty(1, 0, FileStreamSegments{seg("/e", 0, 0)}, false, false);
  // The refused call must leave the state alone, because the same block with id 0 is accepted
  // right after it with a fourth byte.
  EXPECT_FALSE(
      TransferContracts::ValidateAndAdvancePushContractBlock(contract, state, empty, 3, "/base/"));
  EXPECT_TRUE(
      TransferContracts::ValidateAndAdvancePushContractBlock(contract, state, empty, 4, "/base/"));
  // Block 0 finished /e, so block 1 is due next and the index points at /a/b.
  EXPECT_EQ(state.NextBlockId, 1);
  EXPECT_EQ(state.FileIndex, 1);
  // A block id already used is refused and leaves the state alone.
  PushFileTransferBlockRequest again(1, 0, FileStreamSegments{seg("/a/b", 0, 2)}, true, false);
  EXPECT_FALSE(
      TransferContracts::ValidateAndAdvancePushContractBlock(contract, state, again, 2, "/base/"));
  EXPECT_EQ(state.FileIndex, 1);
  // The same segment as before, now with the id that is due. It closes the last file, so the
  // completion flag has to be set.
  PushFileTransferBlockRequest plain(1, 1, FileStreamSegments{seg("/a/b", 0, 2)}, true, false);
  EXPECT_TRUE(
      TransferContracts::ValidateAndAdvancePushContractBlock(contract, state, plain, 2, "/base/"));
  // The leading slash goes, the name is lower-cased and the revision follows a comma: /A/B becomes
  // a/b,1.
  EXPECT_EQ(TransferContracts::StoredName(contract, seg("/A/B", 0, 2)), "a/b,1");
}

// A data connection is bound to its own contract and to the certificate the contract names.
TEST(TransferContractsTest, DataConnectionsServeOnlyTheirOwnContract) {
  DataPlaneFixture plane;
  const fs::path stored = plane.base() + "s/repos/r/main/x.txt,1";
  // A pull contract is accepted only for a file that is both on disk and in the index, so the
  // setup does both.
  testing_util::WriteBytes(stored, 100, 9);
  ASSERT_TRUE(plane.storage().RegisterFileRevision("s/repos/r/main/x.txt,1"));
  const uint64_t uid = Utils::GenerateUID("s/repos/r/main/x.txt,1");
  // Contracts 31 and 32 share one file, so when a connection for 31 asks for 32, only the binding
  // can be the reason for the refusal.
  ASSERT_EQ(plane.contracts().OnServerRegisterPullContract(PullContract(31, {uid})).Code,
            ResultCode::Ok);
  ASSERT_EQ(plane.contracts().OnServerRegisterPullContract(PullContract(32, {uid})).Code,
            ResultCode::Ok);
  ASSERT_EQ(plane.contracts().OnServerRegisterPushContract(PushContract(33, {{"/p", 1}})).Code,
            ResultCode::Ok);

  {  // another pull session's id, and a push command, on a pull connection
    DataClient client(plane.port(), PullAuth(31));
    client.connection().SendCommand(PullFileTransferBlockRequest(32, false));
    auto r = client.Next<PullFileTransferBlockResult>();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Code, ResultCode::InvalidPullSessionId);
    // Contract 33 exists as well. That this command is answered shows that the refused pull did
    // not end the connection.
    client.connection().SendCommand(InitiatePushRequest(33));
    auto i = client.Next<InitiatePushResult>();
    ASSERT_TRUE(i);
    EXPECT_EQ(i->Code, ResultCode::InvalidFTContractId);
  }
  {  // a second binding of one push contract is refused; the first stays
    DataClient first(plane.port(), PushAuth(33));
    first.connection().SendCommand(InitiatePushRequest(33));
    auto a = first.Next<InitiatePushResult>();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Code, ResultCode::Ok);
    // The first client must stay connected here, or the second would not be competing for the
    // contract.
    DataClient second(plane.port(), PushAuth(33));
    second.connection().SendCommand(InitiatePushRequest(33));
    auto b = second.Next<InitiatePushResult>();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Code, ResultCode::InvalidParameters);
    // A cancel carries no raw frame: it is answered as a cancel, not as a block without data.
    PushFileTransferBlockRequest cancel;
    cancel.ContractId = 33;
    cancel.Cancelled = true;
    // The cancel goes over the first connection, so its answer also shows that the refused second
    // binding did not take the contract away.
    first.connection().SendCommand(cancel);
    auto c = first.Next<PushFileTransferBlockResponse>();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Code, ResultCode::FileTransferCanceled);
  }
  // Unknown contracts and a certificate the contract does not name are refused at once.
  for (auto [auth, cert] : std::vector<std::pair<std::shared_ptr<Auth>, int>>{
           {std::make_shared<FileServerAuthPull>(PullAuth(99)), 0},
           {std::make_shared<FileServerAuthPush>(PushAuth(98)), 0},
           {std::make_shared<FileServerAuthPull>(PullAuth(32)), 1},
           {std::make_shared<Auth>(), 0}}) {
    // The number in each row picks the client certificate. Contract 32 is registered, so its row
    // fails only because certificate 1 is not the one it names. The last row uses a plain Auth,
    // which is for neither a pull nor a push.
    DataClient client(plane.port(), *auth, cert);
    EXPECT_TRUE(WaitUntil([&] { return client.connection().Terminated(); }));
  }
  // Contracts 31 and 32 are both left: neither the refused requests nor the dropped connections
  // use up a pull contract.
  EXPECT_EQ(plane.contracts().PullContractCount(), 2u);
}

// A block command without its raw frame gets one answer: the refusal for its own contract,
// which it ends, or the refusal of another contract's id, which leaves its own alone. The
// next answer on the connection is the one to the command sent after it.
TEST(TransferContractsTest, ABlockWithoutItsRawFrameIsAnsweredOnce) {
  // A named value of 0 stands for the connection's own contract, whose id is known only inside the
  // loop. next_initiate is the answer expected to an initiate request sent afterwards, and it
  // tells whether the contract still exists.
  struct Case {
    const char* name;
    uint64_t named;  // the contract the block names; the connection's is 40 + row
    ResultCode answer;
    ResultCode next_initiate;
  };
  // In the first row contract 41 is ended, so initiating it afterwards finds nothing. In the
  // second the block names 99, and contract 42 can still be initiated.
  const Case cases[] = {
      {"its own contract", 0, ResultCode::InvalidParameters, ResultCode::InvalidFTContractId},
      {"another contract", 99, ResultCode::InvalidFTContractId, ResultCode::Ok},
  };
  DataPlaneFixture plane;
  uint64_t id = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    ASSERT_EQ(plane.contracts().OnServerRegisterPushContract(PushContract(id, {{"/p", 1}})).Code,
              ResultCode::Ok);
    DataClient client(plane.port(), PushAuth(id));
    FileStreamBlock::Segment seg;
    seg.F = "/p";
    seg.R = 1;
    seg.DS = 1;
    // No SendRawData comes before this command, which is the condition under test.
    client.connection().SendCommand(PushFileTransferBlockRequest(
        c.named ? c.named : id, 0, FileStreamSegments{seg}, true, false));
    auto r = client.Next<PushFileTransferBlockResponse>();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Code, c.answer);
    // Only the refusal for its own contract ends the contract, so only that row has an end and a
    // report to wait for.
    if (c.answer == ResultCode::InvalidParameters) {
      // The contract's job has run: whatever it would send is on the wire by now.
      ASSERT_TRUE(WaitUntil([&] { return plane.contracts().PushContractCount() == 0; }));
      ASSERT_TRUE(WaitUntil([&] {
        for (const auto& report : plane.reports()) {
          if (report.ContractId == id) return report.Code == ResultCode::FileTransferCanceled;
        }
        return false;
      }));
    }
    client.connection().SendCommand(InitiatePushRequest(id));
    // The next record is taken whatever its type and then cast. A second answer to the block would
    // arrive here first, and the failure message would name its type.
    std::unique_ptr<Record> next = client.NextRecord();
    ASSERT_TRUE(next);
    const auto* init = dynamic_cast<const InitiatePushResult*>(next.get());
    ASSERT_TRUE(init) << next->GetTypeInfo().name();
    EXPECT_EQ(init->Code, c.next_initiate);
  }
}

TEST(TransferContractsTest, PullContractsNeedIndexedFilesOnDisk) {
  DataPlaneFixture plane;
  testing_util::WriteBytes(plane.base() + "s/repos/r/main/gone,1", 3, 1);
  ASSERT_TRUE(plane.storage().RegisterFileRevision("s/repos/r/main/gone,1"));
  // The file is deleted after it was indexed, so the index still knows it and only the check on
  // disk can refuse the contract.
  fs::remove(plane.base() + "s/repos/r/main/gone,1");
  const uint64_t gone = Utils::GenerateUID("s/repos/r/main/gone,1");
  auto r = plane.contracts().OnServerRegisterPullContract(PullContract(1, {gone}));
  EXPECT_EQ(r.Code, ResultCode::FileServerNotAvailable);
  EXPECT_EQ(r.Msg.value_or(""),
            "File '" + plane.base() + "s/repos/r/main/gone,1' is not available on disk.");
  // This UID was never indexed, so the refusal comes from the lookup and its message can give only
  // the number, not a path.
  r = plane.contracts().OnServerRegisterPullContract(PullContract(2, {12345}));
  EXPECT_EQ(r.Code, ResultCode::FileServerNotAvailable);
  EXPECT_EQ(r.Msg.value_or(""), "File FUID '12345' is not available on this file server.");
  auto none = PullContract(3, {});
  // The list is absent here, which is not the same as an empty one.
  none.Files.reset();
  EXPECT_EQ(plane.contracts().OnServerRegisterPullContract(none).Code,
            ResultCode::FileServerNotAvailable);
  EXPECT_EQ(plane.contracts().PullContractCount(), 0u);
  // Push contracts without files, token or user are refused, and so is an id already in use.
  auto bad = PushContract(4, {});
  EXPECT_EQ(plane.contracts().OnServerRegisterPushContract(bad).Code, ResultCode::Failed);
  // The id 4 is used again on purpose: the refused registration above must not have claimed it.
  auto ok = PushContract(4, {{"/a", 1}});
  EXPECT_EQ(plane.contracts().OnServerRegisterPushContract(ok).Code, ResultCode::Ok);
  EXPECT_EQ(plane.contracts().OnServerRegisterPushContract(ok).Code, ResultCode::Failed);
  // A fresh id makes the zero token the only reason left for a refusal.
  ok.Id = 5;
  ok.Token = 0;
  EXPECT_EQ(plane.contracts().OnServerRegisterPushContract(ok).Code, ResultCode::Failed);
}

// Contracts nobody connects to expire after the idle time; so do those of a client that stays
// connected but sends nothing for ten idle times (a peer gone without closing its connection).
TEST(TransferContractsTest, IdleContractsExpireAndTheServerHearsTheCancel) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected and silent" : "never connected");
    // A connected client is given ten idle times, so a shorter idle time keeps that round brief:
    // 10 times 100 ms is one second, against 200 ms for the round without a connection.
    DataPlaneFixture plane(std::chrono::milliseconds(connected ? 100 : 200));
    testing_util::WriteBytes(plane.base() + "s/repos/r/main/x,1", 3, 1);
    ASSERT_TRUE(plane.storage().RegisterFileRevision("s/repos/r/main/x,1"));
    ASSERT_EQ(plane.contracts()
                  .OnServerRegisterPullContract(
                      PullContract(8, {Utils::GenerateUID("s/repos/r/main/x,1")}))
                  .Code,
              ResultCode::Ok);
    ASSERT_EQ(plane.contracts().OnServerRegisterPushContract(PushContract(7, {{"/a", 1}})).Code,
              ResultCode::Ok);
    // Declared outside the branch so that both connections stay open during the wait below. Closed
    // earlier, they would test a disconnect and not a silent peer.
    std::optional<DataClient> pull, push;
    if (connected) {
      pull.emplace(plane.port(), PullAuth(8));
      push.emplace(plane.port(), PushAuth(7));
      push->connection().SendCommand(InitiatePushRequest(7));
      auto initiated = push->Next<InitiatePushResult>();
      ASSERT_TRUE(initiated);
      ASSERT_EQ(initiated->Code, ResultCode::Ok);
    }
    // The test triggers the expiry itself on each poll, so the result does not depend on a timer
    // elsewhere.
    ASSERT_TRUE(WaitUntil([&] {
      plane.contracts().ExpireIdleContracts();
      return plane.contracts().PushContractCount() == 0 &&
             plane.contracts().PullContractCount() == 0;
    }));
    const auto reports = plane.reports();
    // Two contracts expired but only one report is expected, the one for the push; the pull
    // contract ends without a report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].ContractId, 7u);
    EXPECT_EQ(reports[0].Code, ResultCode::FileTransferCanceled);
    // The report carries the repository's name as registered, while the stored paths use the
    // lower-cased r.
    EXPECT_EQ(reports[0].Repository.value_or(""), "R");
  }
}

}  // namespace
}  // namespace vscm
