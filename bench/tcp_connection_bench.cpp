// Loopback TLS throughput of the framed connection: 10 MiB raw frames on one connection, and
// request round trips (one outstanding request per connection) on 1 and on 64 connections.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "cli/startup.h"
#include "foundation/crypto/certificate.h"
#include "foundation/net/auth.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/net/tcp_connection_listener.h"

namespace vscm {
namespace {

constexpr size_t kTenMiB = 10 * 1024 * 1024;

// A listener that answers every request with a small record and counts raw bytes, plus
// authenticated client connections to it.
class Loopback {
 public:
  static Loopback& Get() {
    static Loopback loopback;
    return loopback;
  }

  std::shared_ptr<TcpConnection> Client(size_t i) {
    std::lock_guard lock(mu_);
    while (clients_.size() <= i) {
      auto c = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::FileServerClient,
                                     TcpConnectionTimeouts::Default);
      c->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
      if (!c->SetUpAsClientSide("127.0.0.1", listener_.LocalPort(), cert_, false, {}, {}) ||
          !c->SendCommand(request_)) {
        std::abort();
      }
      clients_.push_back(c);
    }
    return clients_[i];
  }
  const Auth& request() const { return request_; }
  std::atomic<int64_t>& raw_received() { return raw_received_; }

 private:
  Loopback()
      : cert_(std::make_shared<const Certificate>(Certificate::CreateSelfSigned().value())),
        listener_("Bench", 0, cert_, TcpConnectionFrameLimits::Default) {
    RegisterProcessComponents();
    request_.User = "bench";
    request_.Token = "Token";
    request_.ClientVersion = Version();
    listener_.AuthenticateConnection = [this](TcpConnection& c) {
      c.set_OnReceiveCommand(
          [this](TcpConnection& conn, std::unique_ptr<Record>) { conn.SendCommand(request_); });
      c.set_OnReceiveRawData([this](TcpConnection&, std::span<const uint8_t> d) {
        raw_received_.fetch_add(static_cast<int64_t>(d.size()), std::memory_order_relaxed);
      });
      return true;
    };
    if (!listener_.Start()) std::abort();
  }

  std::shared_ptr<const Certificate> cert_;
  TcpConnectionListener listener_;
  Auth request_;
  std::mutex mu_;
  std::vector<std::shared_ptr<TcpConnection>> clients_;
  std::atomic<int64_t> raw_received_{0};
};

void BM_RawFrames10MiB(benchmark::State& state) {
  Loopback& lb = Loopback::Get();
  auto client = lb.Client(0);
  std::vector<uint8_t> block(kTenMiB, 0x5A);
  const int64_t start = lb.raw_received().load();
  int64_t sent = 0;
  for (auto _ : state) {
    client->SendRawData(block.data(), block.size());
    sent += static_cast<int64_t>(block.size());
  }
  // Count only what the receiver has taken in full.
  while (lb.raw_received().load() - start < sent) std::this_thread::yield();
  if (client->Faulted()) state.SkipWithError("connection faulted");
  state.SetBytesProcessed(sent);
}
BENCHMARK(BM_RawFrames10MiB)->UseRealTime()->MinTime(3.0);

void BM_RoundTrips(benchmark::State& state) {
  Loopback& lb = Loopback::Get();
  auto client = lb.Client(static_cast<size_t>(state.thread_index()));
  for (auto _ : state) {
    auto reply = client->SendRequest(lb.request(), std::chrono::milliseconds(10000));
    if (!reply.ok() || *reply == nullptr) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrips)->UseRealTime()->MinTime(2.0)->Threads(1)->Threads(64);

}  // namespace
}  // namespace vscm
