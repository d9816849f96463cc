// The push side of the data client against file servers that misbehave on purpose: one that
// grants room a block at a time (the client never sends past it), one that fails a block, one
// that falls silent, one that answers with something else, one that refuses the contract, and
// a cancel mid-push. Real TLS on loopback; only the file server's answers are scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "foundation/net/tcp_connection_listener.h"
#include "protocol/client/data_transfer_client.h"
#include "protocol/records/block_transfer_records.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {
namespace {

namespace fs = std::filesystem;

// What the scripted file server does.
struct Script {
  // Sent in the answer to InitiatePushRequest. The other fields of that answer go out unchanged
  // even when this is a refusal.
  ResultCode initiate = ResultCode::Ok;
  // The four fixture files hold 2500 + 2600 + 2700 + 2800 = 10,600 bytes, so blocks of at most
  // 1000 number eleven or more, past the block numbers the cases script.
  int64_t block_size = 1000;
  int64_t window = 2;       // blocks granted ahead of the last one answered
  int64_t fail_block = -1;  // answers this block with `failure`
  ResultCode failure = ResultCode::FileTransferError;
  // -1 turns it off, and OnCommand has to test for that: a bare `id >= -1` would hold from the
  // first block on.
  int64_t silent_from_block = -1;   // answers nothing from this block on
  int64_t other_record_block = -1;  // answers this block with an unrelated record
};

// Plays one Script against a push and records what the client did. The handlers write the counters
// while the test thread reads them, so both sides take mu_.
class ScriptedFileServer {
 public:
  explicit ScriptedFileServer(Script script)
      : script_(script),
        listener_("ScriptedFS", 0,
                  std::make_shared<const Certificate>(
                      Certificate::CreateSelfSigned("ScriptedFS").value())) {
    listener_.AuthenticateConnection = [this](TcpConnection& c) {
      c.set_OnReceiveRawData([this](TcpConnection&, std::span<const uint8_t> b) {
        std::lock_guard lock(mu_);
        bytes_ += static_cast<int64_t>(b.size());
      });
      c.set_OnReceiveCommand(
          [this](TcpConnection& c, std::unique_ptr<Record> r) { OnCommand(c, *r); });
      return true;
    };
    EXPECT_TRUE(listener_.Start());
  }

  // The certificate is made anew for each server, so the client's pin has to come from the
  // instance it connects to.
  std::string thumbprint() const { return listener_.certificate()->Sha256Thumbprint(); }
  int port() const { return listener_.LocalPort(); }
  int64_t blocks() {
    std::lock_guard lock(mu_);
    return blocks_;
  }
  bool sent_past_room() {
    std::lock_guard lock(mu_);
    return past_room_;
  }
  bool cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

 private:
  // The order of the checks decides which answer wins: a scripted silence, foreign record or
  // failure comes before ContractCompletion, so it also applies when it names the last block.
  void OnCommand(TcpConnection& c, const Record& r) {
    if (dynamic_cast<const InitiatePushRequest*>(&r) != nullptr) {
      std::lock_guard lock(mu_);
      // The first block id that is not allowed yet: with a window of 2, ids 0 and 1 may come
      // before any answer.
      granted_ = script_.window;
      c.SendCommand(InitiatePushResult(script_.initiate, script_.block_size, script_.window));
      return;
    }
    const auto* block = dynamic_cast<const PushFileTransferBlockRequest*>(&r);
    if (block == nullptr) return;
    std::lock_guard lock(mu_);
    // Handled before the count, so a cancel does not show up in blocks(), and it gets no answer.
    if (block->Cancelled) {
      cancelled_ = true;
      return;
    }
    ++blocks_;
    // Compared before this block's own answer raises granted_. Id 2 is too early until block 0 is
    // answered, which moves the limit from 2 to 3.
    if (block->BlockId >= granted_) past_room_ = true;
    const int64_t id = block->BlockId;
    if (script_.silent_from_block >= 0 && id >= script_.silent_from_block) return;
    if (id == script_.other_record_block) {
      // A valid record of the wrong type: the client must neither take it for a grant nor go on
      // waiting.
      c.SendCommand(InitiatePushResult(ResultCode::Ok, 1, 1));
      return;
    }
    if (id == script_.fail_block) {
      c.SendCommand(PushFileTransferBlockResponse(script_.failure));
      return;
    }
    if (block->ContractCompletion) {
      c.SendCommand(PushFileTransferBlockResponse(ResultCode::Ok));
      return;
    }
    PushFileTransferBlockResponse more(ResultCode::FileTransferContinue);
    // One assignment sets both the limit sent and the limit checked, so they cannot drift apart.
    // Block 0 with a window of 2 gives 3, which lets ids 1 and 2 follow.
    more.CanReceivedUpToBlockId = granted_ = id + 1 + script_.window;
    c.SendCommand(more);
  }

  Script script_;
  TcpConnectionListener listener_;
  std::mutex mu_;
  int64_t granted_ = 0;
  int64_t blocks_ = 0;
  int64_t bytes_ = 0;
  bool past_room_ = false;
  bool cancelled_ = false;
};

class DataTransferClientPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      // The files end at 2500, 5100, 7800 and 10,600 bytes when laid end to end. No size and no
      // running total is a multiple of 1000, so no file ends on a block boundary.
      const std::string name = "f" + std::to_string(i) + ".bin";
      testing_util::WriteFile(dir_ / "src" / name, std::string(2500 + i * 100, 'a' + i));
      FTFile f;
      f.Filename = "/" + name;
      f.Revision = 1;
      contract_.FilesToTransfer->push_back(f);
    }
    contract_.Id = 77;
  }
  void TearDown() override {
    // The stall timeout is static and outlives the test; resetting it here also covers a test that
    // stops at a failed assertion.
    DataTransferClient::SetStallTimeoutForTesting(std::chrono::milliseconds(0));
  }
  ResultCode Push(ScriptedFileServer& fs, const DataTransferClient::PushControl& control = {}) {
    FileServerAuthPush auth;
    auth.User = "alice";
    auth.ContractId = contract_.Id;
    DataTransferClient client(
        "127.0.0.1", fs.port(),
        std::make_shared<const Certificate>(Certificate::CreateSelfSigned("client").value()), auth,
        fs.thumbprint());
    // EXPECT because ASSERT needs a function returning void.
    EXPECT_TRUE(client.connected());
    return client.Push(contract_, dir_ / "src", control);
  }

  testing_util::TempDir dir_;
  FileServerPushContractRequest contract_;
};

TEST_F(DataTransferClientPushTest, EachFileServerAnswerEndsThePushAsItShould) {
  struct Case {
    const char* what;
    Script script;
    ResultCode code;
    int64_t max_seconds;
  };
  // FileTransferError and InvalidFTContractId are the server's own codes passed on. The server
  // never sends Timeout or Failed, so in those rows the client has to arrive at the code itself.
  const Case cases[] = {
      {"room granted block by block", {}, ResultCode::Ok, 10},
      {"a block answered with a failure", {.fail_block = 3}, ResultCode::FileTransferError, 10},
      {"silent from a block on", {.silent_from_block = 2}, ResultCode::Timeout, 5},
      {"another record for an answer", {.other_record_block = 1}, ResultCode::Failed, 10},
      {"the contract refused",
       {.initiate = ResultCode::InvalidFTContractId},
       ResultCode::InvalidFTContractId,
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the silent server needs the short stall bound; on a busy machine a healthy answer
    // may come later than it.
    DataTransferClient::SetStallTimeoutForTesting(
        std::chrono::milliseconds(c.code == ResultCode::Timeout ? 400 : 0));
    ScriptedFileServer fs(c.script);
    const auto started = std::chrono::steady_clock::now();
    const ResultCode code = Push(fs);
    EXPECT_EQ(code, c.code) << ResultCodeToString(code);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(c.max_seconds));
    // Holds for the failing rows too. In the silent one the last grant is the answer to block 1, 1
    // + 1 + 2 = 4, so ids 2 and 3 may still come but 4 may not.
    EXPECT_FALSE(fs.sent_past_room());
  }
}

TEST_F(DataTransferClientPushTest, ACancelSendsTheCancelBlockAndEndsThePush) {
  ScriptedFileServer fs({});
  std::atomic<int> blocks{0};
  DataTransferClient::PushControl control;
  control.on_block = [&](int64_t, const std::string&) { ++blocks; };
  control.cancelled = [&] { return blocks.load() >= 2; };
  EXPECT_EQ(Push(fs, control), ResultCode::FileTransferCanceled);
  // `cancelled` turns true with the second on_block, so a third call would mean that a block was
  // sent after the cancel was asked for.
  EXPECT_EQ(blocks.load(), 2);
  // Push has returned and its client is gone, but the server handles the cancel block on its own
  // thread, so the test polls for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs.cancelled() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(fs.cancelled());
}

TEST_F(DataTransferClientPushTest, AContractNamingAnythingElseIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"an empty name", ""}, {"a parent folder", "/../x.bin"}, {"a file not offered", "/f1.bin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedFileServer fs({});
    FileServerPushContractRequest saved = contract_;
    (*contract_.FilesToTransfer)[1]->Filename = c.name;
    DataTransferClient::PushControl control;
    // Refuses only /f1.bin, a name that is otherwise valid. The other two names pass this hook and
    // must be stopped by the client's own check.
    control.may_send = [](const FTFile& f) { return f.Filename != "/f1.bin"; };
    EXPECT_EQ(Push(fs, control), ResultCode::FileTransferError);
    // The bad name is the second entry, after a good f0. A client that checked names only as it
    // reached each file would have sent blocks of f0 by now.
    EXPECT_EQ(fs.blocks(), 0);
    contract_ = saved;
  }
}

}  // namespace
}  // namespace vscm::testing
