#include "foundation/net/tcp_connection_listener.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation/net/auth.h"
#include "foundation/text/log_manager.h"
#include "tests/foundation/net/tcp_connection_test_util.h"
#include "tests/support/loopback_socket_test_util.h"
#include "tests/support/process_resources_test_util.h"

namespace vscm {
namespace {

using namespace std::chrono_literals;
using testing::RawTlsClient;
using testing::RecordFrame;
using testing::TestListener;
using testing::WaitUntil;

// Short deadlines keep the set-up tests quick; the rules are the same as with the 15 s preset.
const TcpConnectionTimeouts kOneSecond{1s, 1s};

// Lines of the process log that end with `text`; the log goes to a temporary file when the
// process has none yet.
int CountLogLines(const std::string& text) {
  struct LogFile {
    std::filesystem::path path;
    bool ours = false;
    LogFile() {
      if (auto p = LogManager::Sink().path()) {
        path = *p;
      } else {
        path = std::filesystem::temp_directory_path() /
               ("vscm-listener-test-" + std::to_string(::getpid()) + ".log");
        ours = LogManager::Configure(path.string(), false).ok();
      }
    }
    ~LogFile() {
      std::error_code ignored;
      if (ours) std::filesystem::remove(path, ignored);
    }
  };
  static const LogFile log;
  std::ifstream in(log.path);
  int n = 0;
  for (std::string l; std::getline(in, l);) {
    if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) ++n;
  }
  return n;
}

Auth MakeAuth() {
  Auth a;
  a.User = "alice";
  a.Token = "Token";
  return a;
}

TEST(TcpConnectionListener, SilentTcpPeerMissesTheTlsDeadline) {
  TestListener server(TcpConnectionFrameLimits::Default, kOneSecond);
  CountLogLines("");  // makes sure the log has a file before the listener writes
  ASSERT_TRUE(server.Start());
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect(
      {boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(server.port())});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return server.lost_count() == 1; }, 5s));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(server.lost_reason(), "TLS handshake timed out");
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(server.listener().Connections().empty());
  const std::string line =
      "TestListener: Client faulted: 127.0.0.1:" + std::to_string(socket.local_endpoint().port()) +
      " (TLS handshake timed out)";
  EXPECT_EQ(CountLogLines(line), 1);
}

// A real TLS peer: openssl s_client completes the handshake and then says nothing, so the
// first-command deadline faults it.
TEST(TcpConnectionListener, OpensslClientThatNeverAuthenticatesIsFaulted) {
  TestListener server(TcpConnectionFrameLimits::Default, kOneSecond);
  ASSERT_TRUE(server.Start());
  const auto dir =
      std::filesystem::temp_directory_path() / ("vscm-sclient-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "cert.pem") << testing::TestCertificate()->ExportPem();
  std::ofstream(dir / "key.pem") << testing::TestCertificate()->ExportPrivateKeyPem().value();
  const std::string cmd =
      "openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(server.port()) + " -cert " +
      (dir / "cert.pem").string() + " -key " + (dir / "key.pem").string() + " >/dev/null 2>&1";
  FILE* client = ::popen(cmd.c_str(), "w");  // its standard input stays open: it waits silently
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    auto list = server.listener().Connections();
    return !list.empty() && list.front()->State() == 2;
  }));
  ASSERT_TRUE(WaitUntil([&] { return server.lost_count() == 1; }, 5s));
  EXPECT_EQ(server.lost_reason(), "Application authentication timed out");
  ::pclose(client);
  std::filesystem::remove_all(dir);
}

TEST(TcpConnectionListener, PeerClosingAfterAuthIsRemovedOnce) {
  TestListener server;
  ASSERT_TRUE(server.Start());
  {
    RawTlsClient client;
    ASSERT_TRUE(client.Connect(server.port()));
    ASSERT_TRUE(client.Write(RecordFrame(MakeAuth())));
    auto conn = server.WaitForConnection();
    ASSERT_TRUE(WaitUntil([&] { return conn->State() == 3; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.lost_count() == 1; }, 2s));
  std::this_thread::sleep_for(600ms);  // another housekeeping pass must not report it again
  EXPECT_EQ(server.lost_count(), 1);
  EXPECT_FALSE(server.lost_faulted());
}

TEST(TcpConnectionListener, TakenPortFailsToStart) {
  TestListener first;
  ASSERT_TRUE(first.Start());
  TcpConnectionListener second("Second", first.port(), testing::TestCertificate());
  EXPECT_FALSE(second.Start());
}

TEST(TcpConnectionListener, StopClosesEverythingAndAcceptsNoMore) {
  TestListener server;
  ASSERT_TRUE(server.Start());
  RawTlsClient client;
  ASSERT_TRUE(client.Connect(server.port()));
  auto conn = server.WaitForConnection();
  ASSERT_NE(conn, nullptr);
  const int port = server.port();
  server.listener().Stop();
  EXPECT_TRUE(conn->Terminated());
  EXPECT_TRUE(server.listener().Connections().empty());
  RawTlsClient late;
  EXPECT_FALSE(late.Connect(port));
  // Started again, it serves afresh.
  ASSERT_TRUE(server.Start());
  RawTlsClient again;
  EXPECT_TRUE(again.Connect(server.port()));
}

double ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A peer waits in the backlog while the process has no descriptor to accept it with: the
// accept loop pauses between tries instead of spinning a core, says why in the log, and takes
// the peer once descriptors are free again.
TEST(TcpConnectionListener, OutOfDescriptorsPausesTheAcceptLoop) {
  TestListener server;
  CountLogLines("");  // the log file is open before descriptors run out
  ASSERT_TRUE(server.Start());
  {
    // One accept before the limit: the I/O threads have run (the sanitizer runtime needs a
    // descriptor for the first check of a type, which it would not get later).
    auto first = testing::LoopbackSocket::Connected(static_cast<uint16_t>(server.port()));
    ASSERT_TRUE(WaitUntil([&] { return !server.listener().Connections().empty(); }));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.listener().Connections().empty(); }));
  const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(server.port()));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  double cpu = 0;
  {
    testing::DescriptorsExhausted exhausted;
    ASSERT_TRUE(exhausted.ok());
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    const double cpu_start = ProcessCpuSeconds();
    std::this_thread::sleep_for(1s);
    cpu = ProcessCpuSeconds() - cpu_start;
  }
  EXPECT_LT(cpu, 0.5);  // a spinning accept loop burns about a second here
  EXPECT_GE(CountLogLines("Too many open files"), 1);
  EXPECT_TRUE(WaitUntil([&] { return !server.listener().Connections().empty(); }, 5s));
  ::close(peer);
}

// Accepted sockets that have not spoken cost a TLS session with a small record buffer each:
// no context of their own, no write buffer, no payload storage.
TEST(TcpConnectionListener, SilentPeersCostLittleHeap) {
  TestListener server;
  ASSERT_TRUE(server.Start());
  constexpr int kPeers = 40;
  const int64_t before = testing::HeapInUse();
  std::vector<testing::LoopbackSocket> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(testing::LoopbackSocket::Connected(static_cast<uint16_t>(server.port())));
  }
  ASSERT_TRUE(WaitUntil([&] { return server.listener().Connections().size() == kPeers; }));
  std::this_thread::sleep_for(200ms);  // every handshake has started reading
  const int64_t per_peer = (testing::HeapInUse() - before) / kPeers;
  EXPECT_LT(per_peer, 100 * 1024);
}

}  // namespace
}  // namespace vscm
