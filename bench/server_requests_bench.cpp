// Logins per second and GetServerInfo round trips per second against a real central server on
// loopback, with 1, 16 and 200 concurrent clients (the real client library, each on its own
// thread and TLS connection), with the 50th and 99th percentile latency of one operation.
// Logins: "x_reference" is the throughput over that of one client in the same run. Each login
// is a full connection: TLS handshake, Auth, challenge and answer; the clients present one
// shared certificate so that no key generation is measured.
// GetServerInfo: every client signs in before the clock starts and then asks for 2 s; beside it,
// in paired rounds with the order alternated, the bare blocking TLS loop (bare_tls_loop.h) with
// as many connections and the same request and answer sizes. "ratio" is the median of ours
// over the median of the reference, in round trips per second (reference time / ours).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bare_tls_loop.h"
#include "bench/tree_bench_util.h"
#include "cli/startup.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/application_data_path.h"
#include "foundation/net/internal/frame_reader.h"
#include "foundation/text/log_manager.h"
#include "protocol/client/vorlen_client.h"
#include "server/startup/vorlen_server.h"
#include "server/storage/server_state.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kUsers = 200;

struct Fixture {
  ~Fixture() {
    server.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  std::unique_ptr<VorlenServer> server;
  std::shared_ptr<const Certificate> client_certificate;
  std::vector<VorlenKey> keys;
};

std::string UserName(int i) { return "user" + std::to_string(1000 + i); }

Fixture& TheServer() {
  static const std::unique_ptr<Fixture> f = [] {
    RegisterProcessComponents();
    auto fx = std::make_unique<Fixture>();
    fx->root = fs::temp_directory_path() / ("vscm-bench-requests-" + std::to_string(::getpid()));
    std::string error;
    Utils::SetApplicationDataPathPathOverride((fx->root / "appdata").string(), &error);
    (void)LogManager::Configure((fx->root / "bench.log").string(), false);
    {
      ServerState state;
      auto base = ServerPaths::BasePathFor(fx->root.string(), "VORLEN");
      if (!base.ok() || !state.Open(ServerPaths::ForBase(*base), "VORLEN").ok()) std::abort();
      for (int i = 0; i < kUsers; ++i) {
        const std::string name = UserName(i);
        (void)state.store().user_database().CreateUser(name, name, "Password", "Admin", {"Admin"},
                                                       false, std::nullopt, false);
        fx->keys.push_back(*Crypto::GenerateVorlenKey(name + "-pw"));
        state.store().SetUserKey(VorlenStringExtension::VorlenHashCode(name), fx->keys.back());
      }
      state.store().SaveUserDatabase();
      state.store().SaveUserKeys();
    }
    fx->server = std::make_unique<VorlenServer>();
    std::mutex mu;
    std::condition_variable cv;
    bool running = false;
    fx->server->add_OnStatusChanged([&](VorlenServerStatus s, const std::optional<std::string>&) {
      if (s != VorlenServerStatus::Running && s != VorlenServerStatus::Offline) return;
      std::lock_guard lock(mu);
      running = true;
      cv.notify_all();
    });
    VorlenServer::InitParams p;
    p.ServerLocation = fx->root.string();
    p.DefaultFileServerLocation = (fx->root / "FS-DEFAULT").string();
    p.ServerPort = 0;
    p.DefaultFileServerPort = 0;
    fx->server->Initialize(p);
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return running; });
    }
    auto cert = Certificate::CreateSelfSigned("bench-client");
    fx->client_certificate = std::make_shared<const Certificate>(std::move(*cert));
    return fx;
  }();
  return *f;
}

std::unique_ptr<VorlenClient> Connect(Fixture& f, int user, bool* ok) {
  auto client = std::make_unique<VorlenClient>();
  client->Initialize("bench", "127.0.0.1:" + std::to_string(f.server->ListenerPort()));
  auto r = client->Login(UserName(user), f.keys[user], false, f.client_certificate, nullptr, {}, 0,
                         f.server->certificate()->Sha256Thumbprint(), nullptr);
  *ok = r && r->IsOk();
  if (!*ok && std::getenv("VSCM_BENCH_DEBUG")) {
    std::fprintf(stderr, "login: %s\n", r ? r->ToString().c_str() : "(none)");
  }
  return client;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

// `clients` threads each run `per_client` logins; latencies of every operation.
void BM_Logins(benchmark::State& state) {
  Fixture& f = TheServer();
  const int clients = static_cast<int>(state.range(0));
  const int per_client = std::max(2, 64 / clients);
  std::vector<double> latencies;
  double total_ops = 0, total_seconds = 0;
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    std::vector<std::vector<double>> per(clients);
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < per_client; ++i) {
          const auto s = Clock::now();
          bool ok = false;
          auto client = Connect(f, c, &ok);
          client->Release();
          per[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
          if (!ok) failed = true;
        }
      });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total_seconds += seconds;
    total_ops += static_cast<double>(clients) * per_client;
    for (auto& p : per) latencies.insert(latencies.end(), p.begin(), p.end());
  }
  if (failed) state.SkipWithError("an operation failed");
  const double per_second = total_ops / total_seconds;
  state.counters["ops_per_s"] = per_second;
  state.counters["p50_ms"] = Percentile(latencies, 0.50);
  state.counters["p99_ms"] = Percentile(latencies, 0.99);
  static double one_client = 0;
  if (clients == 1) {
    one_client = per_second;
  } else if (one_client > 0) {
    state.counters["x_reference"] = per_second / one_client;
  }
}

// GetServerInfo on every session for `seconds`, each from its own thread; round trips per
// second, every latency (ms) appended to `latencies`.
double InfoRoundTrips(std::vector<std::unique_ptr<VorlenClient>>& sessions, double seconds,
                      std::vector<double>* latencies, std::atomic<bool>* failed) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> trips{0};
  std::mutex mu;
  std::vector<std::thread> threads;
  const auto t0 = Clock::now();
  for (auto& session : sessions) {
    threads.emplace_back([&, client = session.get()] {
      std::vector<double> mine;
      while (!stop.load(std::memory_order_relaxed)) {
        const auto s = Clock::now();
        auto info = client->GetServerInfo();
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        if (!info || !info->IsOk()) {
          *failed = true;
          break;
        }
        trips.fetch_add(1, std::memory_order_relaxed);
      }
      std::lock_guard lock(mu);
      latencies->insert(latencies->end(), mine.begin(), mine.end());
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  return static_cast<double>(trips.load()) /
         std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_GetServerInfo(benchmark::State& state) {
  Fixture& f = TheServer();
  const int clients = static_cast<int>(state.range(0));
  constexpr double kSeconds = 2.0;
  std::vector<double> latencies, ours, theirs;
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    std::vector<std::unique_ptr<VorlenClient>> sessions(clients);
    for (int c = 0; c < clients; ++c) {
      bool ok = false;
      sessions[c] = Connect(f, c, &ok);
      if (!ok) failed = true;
    }
    // The reference moves as many bytes per round trip as ours.
    size_t request_bytes = 0, reply_bytes = 0;
    if (auto info = sessions[0]->GetServerInfo()) {
      request_bytes = EncodeCommandFrame(GetServerInfoRequest()).value().size();
      reply_bytes = EncodeCommandFrame(*info).value().size();
    }
    if (failed || request_bytes == 0) break;
    const auto reference = [&] {
      theirs.push_back(bench_util::BareTlsRoundTrips(*f.client_certificate, clients, kSeconds,
                                                     request_bytes, reply_bytes));
    };
    double seconds = 0;
    for (int round = 0; round < bench_util::Rounds(5); ++round) {
      if (round % 2 == 1) reference();
      const auto t0 = Clock::now();
      ours.push_back(InfoRoundTrips(sessions, kSeconds, &latencies, &failed));
      seconds += std::chrono::duration<double>(Clock::now() - t0).count();
      if (round % 2 == 0) reference();
    }
    state.SetIterationTime(seconds);
    for (auto& s : sessions) s->Release();
  }
  if (failed) state.SkipWithError("an operation failed");
  const double o = bench_util::Median(ours), r = bench_util::Median(theirs);
  state.counters["ops_per_s"] = o;
  state.counters["bare_tls_ops_per_s"] = r;
  state.counters["ratio"] = r > 0 ? o / r : 0;
  state.counters["p50_ms"] = Percentile(latencies, 0.50);
  state.counters["p99_ms"] = Percentile(latencies, 0.99);
}

BENCHMARK(BM_Logins)->Arg(1)->Arg(16)->Arg(200)->UseManualTime()->Iterations(2)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_GetServerInfo)
    ->Arg(1)
    ->Arg(16)
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vscm
