// The pull side of the data client against a file server that keeps answering that it is still
// receiving the files itself: the wait limit ends the session, a cancel cuts the pause short and
// its Terminate ends it, and an owner that refuses the file server's certificate sends nothing.
// Against a file server that sends each block's bytes only once the next block is asked for:
// the session completes, and a refusal mid-session ends it with nothing half-written.
// Real TLS on loopback; only the file server's answers are scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// Serves two files in three blocks, and sends the bytes of a block only when the next block is
// asked for (the last block's at once): a client that waits for each block before it asks for
// the next never gets one. Refuses the request numbered `refuse_at` (counted from 0) with
// Failed, after the bytes of the block before it.
class AskAheadFileServer {
 public:
  static constexpr const char* kA = "aaaaaaaaaabbbbb";  // split over blocks 0 and 1
  static constexpr const char* kB = "cccccdddddd";      // split over blocks 1 and 2

  explicit AskAheadFileServer(int refuse_at)
      : refuse_at_(refuse_at),
        listener_("AskAheadFS", 0,
                  std::make_shared<const Certificate>(
                      Certificate::CreateSelfSigned("AskAheadFS").value())) {
    listener_.AuthenticateConnection = [this](TcpConnection& c) {
      c.set_OnReceiveCommand([this](TcpConnection& c, std::unique_ptr<Record> r) {
        if (dynamic_cast<const PullFileTransferBlockRequest*>(r.get()) == nullptr) return;
        const int k = requests_++;
        if (!held_.empty()) c.SendRawData(held_.data(), held_.size());
        held_.clear();
        if (k == refuse_at_ || k >= 3) {
          c.SendCommand(PullFileTransferBlockResult(ResultCode::Failed));
          return;
        }
        const auto piece = [](const char* f, int i, int64_t at, int64_t size) {
          FileStreamBlock::Segment s;
          s.F = f;
          s.I = i;
          s.C = 2;
          s.DP = at;
          s.DS = size;
          return s;
        };
        const std::string a = kA, b = kB;
        const std::vector<std::pair<FileStreamSegments, std::string>> blocks = {
            {{piece("/a", 1, 0, 10)}, a.substr(0, 10)},
            {{piece("/a", 2, 0, 5), piece("/b", 1, 5, 5)}, a.substr(10) + b.substr(0, 5)},
            {{piece("/b", 2, 0, 6)}, b.substr(5)},
        };
        const bool last = k == 2;
        c.SendCommand(PullFileTransferBlockResult(ResultCode::Ok, k, blocks[k].first, last));
        const std::string& data = blocks[k].second;
        if (last) {
          c.SendRawData(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        } else {
          held_.assign(data.begin(), data.end());
        }
      });
      return true;
    };
    EXPECT_TRUE(listener_.Start());
  }

  int port() const { return listener_.LocalPort(); }
  int requests() const { return requests_; }

 private:
  const int refuse_at_;
  // The listener's I/O thread runs the handler; the test reads the count after the session.
  std::atomic<int> requests_{0};
  std::vector<uint8_t> held_;
  TcpConnectionListener listener_;
};

template <class FileServer>
std::unique_ptr<DataTransferClient> Connect(FileServer& fs,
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

TEST(DataTransferClientPullTest, TheNextBlockIsAskedForBeforeThisOnesBytesArrive) {
  struct Case {
    const char* name;
    int refuse_at;
    ResultCode code;
    DataTransferClient::PullEnd end;
    std::string b;  // what b holds after the session
  };
  const Case cases[] = {
      {"whole session", -1, ResultCode::Ok, DataTransferClient::PullEnd::kComplete,
       AskAheadFileServer::kB},
      // b's second piece is refused: its first never replaces the old b.
      {"refused mid-file", 2, ResultCode::Failed, DataTransferClient::PullEnd::kRefused, "old b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AskAheadFileServer fs(c.refuse_at);
    auto client = Connect(fs, {});
    ASSERT_TRUE(client->connected());
    testing_util::TempDir dir;
    testing_util::WriteFile(dir.path() / "b", "old b");
    DataTransferClient::PullOptions options;
    options.root = dir.path();
    options.names = {"a", "b"};
    // Bounds only: a client that waits for each block's bytes before asking fails here.
    options.raw_timeout = milliseconds(10'000);
    std::vector<size_t> finished;
    options.on_file_finished = [&](size_t i) { finished.push_back(i); };
    DataTransferClient::PullFailure failure;
    EXPECT_EQ(client->PullSession(9, options, &failure), c.code);
    EXPECT_EQ(failure.end, c.end) << failure.text;
    EXPECT_EQ(testing_util::ReadFile(dir.path() / "b"), c.b);
    if (c.code == ResultCode::Ok) EXPECT_EQ(finished.size(), 2u);
    // Nothing beside the two files, a whole wherever it is there (a refusal may stop the
    // writer before it), and no request after the last block or the refusal.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "a" || name == "b") << name;
      if (name == "a") EXPECT_EQ(testing_util::ReadFile(entry.path()), AskAheadFileServer::kA);
    }
    if (c.code == ResultCode::Ok) EXPECT_TRUE(std::filesystem::exists(dir.path() / "a"));
    EXPECT_EQ(fs.requests(), 3);
  }
}

}  // namespace
}  // namespace vscm::testing
