// The pull side of the data client against a file server that keeps answering that it is still
// receiving the files itself: the wait limit ends the session, a cancel cuts the pause short and
// its Terminate ends it, and an owner that refuses the file server's certificate sends nothing.
// Real TLS on loopback; only the file server's answers are scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/net/tcp_connection_listener.h"
#include "protocol/client/data_transfer_client.h"
#include "protocol/records/block_transfer_records.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Answers every block request with FileTransferWaitForFS at 25%, and Terminate with Failed.
class WaitingFileServer {
 public:
  WaitingFileServer()
      : listener_("WaitingFS", 0,
                  std::make_shared<const Certificate>(
                      Certificate::CreateSelfSigned("WaitingFS").value())) {
    listener_.AuthenticateConnection = [this](TcpConnection& c) {
      ++auths_;
      c.set_OnReceiveCommand([this](TcpConnection& c, std::unique_ptr<Record> r) {
        const auto* ask = dynamic_cast<const PullFileTransferBlockRequest*>(r.get());
        if (ask == nullptr) return;
        if (ask->Terminate) {
          ++terminates_;
          c.SendCommand(PullFileTransferBlockResult(ResultCode::Failed));
          return;
        }
        PullFileTransferBlockResult wait(ResultCode::FileTransferWaitForFS);
        wait.WaitForFSProgress = 0.25f;
        c.SendCommand(wait);
      });
      return true;
    };
    EXPECT_TRUE(listener_.Start());
  }

  int port() const { return listener_.LocalPort(); }
  int auths() const { return auths_; }
  int terminates() const { return terminates_; }

 private:
  std::atomic<int> auths_{0};
  std::atomic<int> terminates_{0};
  TcpConnectionListener listener_;
};

std::unique_ptr<DataTransferClient> Connect(WaitingFileServer& fs,
                                            const DataTransferClient::ConnectOptions& options) {
  FileServerAuthPull auth;
  auth.User = "alice";
  auth.Token = "pull";
  auth.ContractId = 9;
  return std::make_unique<DataTransferClient>(
      "127.0.0.1", fs.port(),
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("client").value()), auth,
      std::nullopt, std::nullopt, options);
}

TEST(DataTransferClientPullTest, AWaitingFileServerEndsTheSessionAtTheLimitOrAtACancel) {
  struct Case {
    const char* name;
    milliseconds pause;
    milliseconds limit;
    bool cancel_at_first_wait;
    ResultCode code;
    DataTransferClient::PullEnd end;
    int terminates;
  };
  const Case cases[] = {
      {"limit", milliseconds(50), milliseconds(300), false, ResultCode::Timeout,
       DataTransferClient::PullEnd::kWaitedTooLong, 0},
      // The pause is far longer than the test waits: only the cancel can end it.
      {"cancel", milliseconds(60'000), milliseconds::max(), true, ResultCode::Failed,
       DataTransferClient::PullEnd::kCancelled, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingFileServer fs;
    auto client = Connect(fs, {});
    ASSERT_TRUE(client->connected());
    testing_util::TempDir dir;
    std::atomic<int> waits{0};
    DataTransferClient::PullOptions options;
    options.root = dir.path();
    options.names = {"a.txt"};
    options.wait_for_fs_pause = c.pause;
    options.wait_for_fs_limit = c.limit;
    options.on_wait_for_fs = [&](float progress) {
      EXPECT_FLOAT_EQ(progress, 0.25f);
      ++waits;
    };
    if (c.cancel_at_first_wait) options.cancelled = [&] { return waits > 0; };
    DataTransferClient::PullFailure failure;
    const auto started = Clock::now();
    EXPECT_EQ(client->PullSession(9, options, &failure), c.code);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(failure.end, c.end);
    EXPECT_GE(waits, 1);
    if (!c.cancel_at_first_wait) EXPECT_GE(waits, 2);  // asked again until the limit
    EXPECT_EQ(fs.terminates(), c.terminates);
  }
}

TEST(DataTransferClientPullTest, AnOwnerThatRefusesTheCertificateSendsNothing) {
  for (const bool admit : {true, false}) {
    SCOPED_TRACE(admit ? "admitted" : "refused");
    WaitingFileServer fs;
    bool asked = false;
    DataTransferClient::ConnectOptions options;
    options.admit = [&](const TcpConnection& connection) {
      asked = connection.PeerCertificate() != nullptr;
      return admit;
    };
    auto client = Connect(fs, options);
    EXPECT_TRUE(asked);
    EXPECT_EQ(client->connected(), admit);
    // The file server authenticates a connection on its first command: the auth.
    const auto deadline = Clock::now() + milliseconds(admit ? 5000 : 300);
    while (fs.auths() == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(fs.auths(), admit ? 1 : 0);
  }
}

// Sends large raw frames and answers back to back on every connection that authenticates,
// until the client goes away.
class FloodingFileServer {
 public:
  FloodingFileServer()
      : listener_("FloodingFS", 0,
                  std::make_shared<const Certificate>(
                      Certificate::CreateSelfSigned("FloodingFS").value())) {
    listener_.AuthenticateConnection = [this](TcpConnection& c) {
      std::lock_guard lock(mu_);
      senders_.emplace_back([connection = c.shared_from_this()] {
        const Bytes block(4 << 20, 0x5a);
        while (!connection->Terminated()) {
          connection->SendRawData(block.data(), block.size());
          connection->SendCommand(PullFileTransferBlockResult(ResultCode::Ok));
        }
      });
      return true;
    };
    EXPECT_TRUE(listener_.Start());
  }
  ~FloodingFileServer() {
    listener_.Stop();
    std::lock_guard lock(mu_);
    for (auto& t : senders_) t.join();
  }

  int port() const { return listener_.LocalPort(); }

 private:
  std::mutex mu_;
  std::vector<std::thread> senders_;
  TcpConnectionListener listener_;
};

// A frame the I/O thread is handing over while the client is destroyed must not reach freed
// queues (ASan sees it when it does).
TEST(DataTransferClientPullTest, AClientDestroyedWhileFramesArriveLeavesNothingBehind) {
  FloodingFileServer fs;
  FileServerAuthPull auth;
  auth.User = "alice";
  auth.Token = "pull";
  auth.ContractId = 9;
  const auto certificate =
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("client").value());
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    auto client = std::make_unique<DataTransferClient>("127.0.0.1", fs.port(), certificate, auth);
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(client->NextRawWithin(milliseconds(5000)).has_value());
    // Destroyed at different points of the next frame.
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 10)));
    client.reset();
  }
}

}  // namespace
}  // namespace vscm::testing
