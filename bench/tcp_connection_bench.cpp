// Loopback speed and cost of the framed TLS connection, each figure beside a reference measured
// in the same run (the machine is shared, so only the ratios mean something):
//   raw 10 MiB frames on 1 connection vs a TLS pipe of two Python processes (the system OpenSSL,
//     tlspipe.py), and on 4 connections vs plain TCP through the same script;
//   request round trips with a 267-byte message on 1 and 64 connections vs a bare blocking
//     OpenSSL request loop with the same message (bare_tls_loop.h), medians of paired rounds;
//   the command-frame codec alone on that message (one encode and one decode, ours only);
//   heap per silent accepted socket and per idle connection after traffic, vs the 100 KB goal;
//   round-trip p99 of 200 connections while one peer has stopped reading, vs the same without
//     that peer (and the 20 ms goal).
// tlspipe.py is found as bench/tree_bench_util.h says; without it the pipe references are
// skipped.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_tls_loop.h"
#include "bench/tree_bench_util.h"
#include "cli/startup.h"
#include "foundation/crypto/certificate.h"
#include "foundation/net/auth.h"
#include "foundation/net/internal/frame_reader.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/net/tcp_connection_listener.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr size_t kTenMiB = 10 * 1024 * 1024;
constexpr size_t kMessage = 267;  // the request frame of the round-trip figures, header included

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int64_t HeapInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// A request whose command frame is exactly kMessage bytes.
Auth MakeRequest(const std::string& user) {
  Auth a;
  a.User = user;
  a.ClientVersion = Version();
  a.Token = "";
  const size_t base = EncodeCommandFrame(a).value().size();
  a.Token = std::string(kMessage > base ? kMessage - base : 0, 't');
  return a;
}

// ---- The system under test -------------------------------------------------------------------

// A listener that answers every request with a request-sized record ("flood" requests with
// 1 MiB), counts raw bytes, and hands out authenticated client connections.
class Loopback {
 public:
  static Loopback& Get() {
    static Loopback loopback;
    return loopback;
  }

  std::shared_ptr<TcpConnection> NewClient() {
    auto c = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::FileServerClient,
                                   TcpConnectionTimeouts::Default);
    c->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
    if (!c->SetUpAsClientSide("127.0.0.1", listener_.LocalPort(), cert_, false, {}, {}) ||
        !c->SendCommand(request_)) {
      std::abort();
    }
    return c;
  }
  std::shared_ptr<TcpConnection> Client(size_t i) {
    std::lock_guard lock(mu_);
    while (clients_.size() <= i) clients_.push_back(NewClient());
    return clients_[i];
  }
  const Auth& request() const { return request_; }
  std::atomic<int64_t>& raw_received() { return raw_received_; }
  int port() const { return listener_.LocalPort(); }
  const std::shared_ptr<const Certificate>& cert() const { return cert_; }
  size_t accepted() const { return listener_.Connections().size(); }

 private:
  Loopback()
      : cert_(std::make_shared<const Certificate>(Certificate::CreateSelfSigned().value())),
        listener_("Bench", 0, cert_, TcpConnectionFrameLimits::Default) {
    RegisterProcessComponents();
    request_ = MakeRequest("bench");
    flood_reply_ = MakeRequest("flood");
    flood_reply_.Token = std::string(1 << 20, 'f');
    listener_.AuthenticateConnection = [this](TcpConnection& c) {
      c.set_OnReceiveCommand([this](TcpConnection& conn, std::unique_ptr<Record> r) {
        const bool flood = static_cast<Auth&>(*r).User == "flood";
        conn.SendCommand(flood ? flood_reply_ : request_);
      });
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
  Auth flood_reply_;
  std::mutex mu_;
  std::vector<std::shared_ptr<TcpConnection>> clients_;
  std::atomic<int64_t> raw_received_{0};
};

// ---- References -------------------------------------------------------------------------------

sockaddr_in LoopbackAddress(int port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void Report(benchmark::State& state, const char* what, double ours, const char* ref_name,
            double reference) {
  state.counters[what] = ours;
  state.counters[ref_name] = reference;
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
}

// ---- Raw frames -------------------------------------------------------------------------------

// 1 GiB in 10 MiB raw frames over `connections` connections, in MiB/s.
double OurFrameRate(int connections) {
  Loopback& lb = Loopback::Get();
  std::vector<std::shared_ptr<TcpConnection>> clients;
  for (int i = 0; i < connections; ++i) clients.push_back(lb.Client(static_cast<size_t>(i)));
  const std::vector<uint8_t> block(kTenMiB, 0x5A);
  const int frames_each = 100 / connections;
  const int64_t total = static_cast<int64_t>(kTenMiB) * frames_each * connections;
  const int64_t start_count = lb.raw_received().load();
  const auto start = Clock::now();
  std::vector<std::thread> senders;
  for (auto& c : clients) {
    senders.emplace_back([&, c] {
      for (int i = 0; i < frames_each; ++i) c->SendRawData(block.data(), block.size());
    });
  }
  for (auto& t : senders) t.join();
  while (lb.raw_received().load() - start_count < total) std::this_thread::yield();
  return static_cast<double>(total) / (1 << 20) / Seconds(Clock::now() - start);
}

void BM_RawFrames10MiB(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  double ours = 0;
  for (auto _ : state) ours = OurFrameRate(connections);
  const int64_t bytes = 1LL << 30;
  const bool tls_reference = connections == 1;
  const double ref_seconds = bench_util::TlsPipeSeconds(bytes, tls_reference);
  const double reference =
      ref_seconds > 0 ? static_cast<double>(bytes) / (1 << 20) / ref_seconds : 0;
  Report(state, "MiB/s", ours, tls_reference ? "tlspipe_MiB/s" : "plain_tcp_MiB/s", reference);
}
BENCHMARK(BM_RawFrames10MiB)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- Round trips ------------------------------------------------------------------------------

// Round trips per second through SendRequest over the first `connections` clients; each
// latency goes to `latencies` when given.
double OurRoundTrips(size_t first, int connections, double seconds,
                     std::vector<double>* latencies = nullptr) {
  Loopback& lb = Loopback::Get();
  std::vector<std::shared_ptr<TcpConnection>> clients;
  for (int i = 0; i < connections; ++i) clients.push_back(lb.Client(first + i));
  std::atomic<bool> stop{false};
  std::atomic<int64_t> trips{0};
  std::mutex mu;
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = Clock::now();
        auto reply = c->SendRequest(lb.request(), std::chrono::milliseconds(10000));
        if (!reply.ok() || *reply == nullptr) std::abort();
        if (latencies != nullptr) mine.push_back(Seconds(Clock::now() - t0) * 1000);
        trips.fetch_add(1, std::memory_order_relaxed);
      }
      std::lock_guard lock(mu);
      if (latencies != nullptr) latencies->insert(latencies->end(), mine.begin(), mine.end());
    });
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double rate = static_cast<double>(trips.load()) / Seconds(Clock::now() - start);
  stop = true;
  for (auto& t : threads) t.join();
  return rate;
}

// Medians of paired rounds, ours and the bare loop in turn, the order alternated.
void BM_RoundTrips(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  const Certificate& cert = *Loopback::Get().cert();
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    for (int round = 0; round < bench_util::Rounds(5); ++round) {
      if (round % 2 == 1) {
        theirs.push_back(bench_util::BareTlsRoundTrips(cert, connections, 2.0, kMessage, kMessage));
      }
      ours.push_back(OurRoundTrips(0, connections, 2.0));
      if (round % 2 == 0) {
        theirs.push_back(bench_util::BareTlsRoundTrips(cert, connections, 2.0, kMessage, kMessage));
      }
    }
  }
  Report(state, "trips/s", bench_util::Median(ours), "bare_tls_trips/s",
         bench_util::Median(theirs));
}
BENCHMARK(BM_RoundTrips)
    ->Arg(1)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- The command-frame codec -------------------------------------------------------------------

// One round trip's codec work on one side: the request's frame written, then its payload read
// back into a record, as each end does once per trip (ours only: a figure to compare builds).
void BM_CommandFrameCodec(benchmark::State& state) {
  RegisterProcessComponents();
  const Auth request = MakeRequest("bench");
  ResolvedTypeName last;
  for (auto _ : state) {
    auto frame = EncodeCommandFrame(request);
    auto record = DecodeCommandPayload(std::string_view(*frame).substr(kFrameHeaderSize), &last);
    if (!record.ok()) std::abort();
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_CommandFrameCodec);

// ---- Heap per connection ------------------------------------------------------------------------

// Accepted sockets whose peers never speak (the listener's side only), and connections that
// moved a 10 MiB frame each way and then stayed idle (both ends live here: half the pair).
void BM_HeapPerIdleConnection(benchmark::State& state) {
  Loopback& lb = Loopback::Get();
  constexpr int kCount = 200;
  double silent = 0, after_traffic = 0;
  for (auto _ : state) {
    const size_t accepted_before = lb.accepted();
    const int64_t before = HeapInUse();
    std::vector<int> peers;
    const sockaddr_in a = LoopbackAddress(lb.port());
    for (int i = 0; i < kCount; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
      peers.push_back(fd);
    }
    while (lb.accepted() < accepted_before + kCount)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    silent = static_cast<double>(HeapInUse() - before) / kCount;
    for (int fd : peers) ::close(fd);
    while (lb.accepted() > accepted_before)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const std::vector<uint8_t> block(kTenMiB, 1);
    Auth big = lb.request();
    big.User = "flood";
    auto traffic = [&](int count) {
      std::vector<std::shared_ptr<TcpConnection>> clients;
      for (int i = 0; i < count; ++i) {
        auto c = lb.NewClient();
        c->SendRawData(block.data(), block.size());
        if (!c->SendRequest(big, std::chrono::milliseconds(10000)).ok()) std::abort();
        clients.push_back(c);
      }
      return clients;
    };
    // The JSON reader keeps a token pool per thread: a first round grows it on every I/O thread,
    // so that the figure below is what each connection holds.
    for (auto& c : traffic(40)) c->Close();
    while (lb.accepted() > accepted_before) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Connections closed above are freed once their last pending operation has run.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const int64_t before_pairs = HeapInUse();
    auto clients = traffic(kCount / 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // past the idle time
    after_traffic = static_cast<double>(HeapInUse() - before_pairs) / (kCount / 4) / 2;
    for (auto& c : clients) c->Close();
  }
  state.counters["silent_accepted_bytes"] = silent;
  state.counters["idle_after_10MiB_bytes"] = after_traffic;
  state.counters["goal_bytes"] = 100 * 1024;
  state.counters["ratio"] = std::max(silent, after_traffic) / (100 * 1024);
}
BENCHMARK(BM_HeapPerIdleConnection)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Round-trip p99 beside a peer that stopped reading ------------------------------------------

// A TLS peer that asks for 1 MiB answers and never reads them.
class StalledPeer {
 public:
  explicit StalledPeer(int port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    const Certificate& cert = *Loopback::Get().cert();
    SSL_CTX_use_certificate(ctx_, cert.x509());
    SSL_CTX_use_PrivateKey(ctx_, cert.private_key());
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = LoopbackAddress(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) std::abort();
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) std::abort();
    Auth flood = Loopback::Get().request();
    std::string bytes = EncodeCommandFrame(flood).value();
    flood.User = "flood";
    for (int i = 0; i < 64; ++i) bytes += EncodeCommandFrame(flood).value();
    size_t k = 0;
    SSL_write_ex(ssl_, bytes.data(), bytes.size(), &k);
  }
  ~StalledPeer() {
    SSL_free(ssl_);
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

 private:
  SSL_CTX* ctx_;
  SSL* ssl_;
  int fd_;
};

double P99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(0.99 * static_cast<double>(v.size() - 1))];
}

void BM_RoundTripP99BesideAStalledPeer(benchmark::State& state) {
  Loopback& lb = Loopback::Get();
  constexpr int kConnections = 200;
  lb.Client(100 + kConnections - 1);  // connected before anything is timed
  std::vector<double> with_stall, without;
  for (auto _ : state) {
    OurRoundTrips(100, kConnections, 2.0, &without);
    StalledPeer stalled(lb.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    OurRoundTrips(100, kConnections, 2.0, &with_stall);
  }
  state.counters["p99_ms"] = P99(with_stall);
  state.counters["p99_ms_no_stalled_peer"] = P99(without);
  state.counters["ratio"] = P99(without) > 0 ? P99(with_stall) / P99(without) : 0;
  state.counters["goal_ms"] = 20;
}
BENCHMARK(BM_RoundTripP99BesideAStalledPeer)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vscm
