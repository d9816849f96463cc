// Logins per second and GetServerInfo round trips per second against a real central server on
// loopback, with 1, 16 and 200 concurrent clients (the real client library, each on its own
// thread and TLS connection), with the 50th and 99th percentile latency of one operation.
// "x_reference" is the throughput over that of one client in the same run. Each login is a
// full connection: TLS handshake, Auth, challenge and answer; the clients present one shared
// certificate so that no key generation is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/startup.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/application_data_path.h"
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

std::map<std::string, double>& References() {
  static std::map<std::string, double> r;
  return r;
}

// `clients` threads each run `per_client` operations; latencies of every operation.
void Run(benchmark::State& state, const std::string& kind) {
  Fixture& f = TheServer();
  const int clients = static_cast<int>(state.range(0));
  const int per_client = kind == "login" ? std::max(2, 64 / clients) : std::max(10, 2000 / clients);
  std::vector<double> latencies;
  double total_ops = 0, total_seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    std::vector<std::unique_ptr<VorlenClient>> sessions(clients);
    if (kind == "info") {
      for (int c = 0; c < clients; ++c) {
        bool ok = false;
        sessions[c] = Connect(f, c, &ok);
        failed |= !ok;
      }
    }
    std::vector<std::vector<double>> per(clients);
    std::mutex mu;
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int i = 0; i < per_client; ++i) {
          const auto s = Clock::now();
          bool ok = false;
          if (kind == "login") {
            auto client = Connect(f, c, &ok);
            client->Release();
          } else {
            auto info = sessions[c]->GetServerInfo();
            ok = info && info->IsOk();
          }
          per[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
          if (!ok) {
            std::lock_guard lock(mu);
            failed = true;
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total_seconds += seconds;
    total_ops += static_cast<double>(clients) * per_client;
    for (auto& p : per) latencies.insert(latencies.end(), p.begin(), p.end());
    for (auto& s : sessions) {
      if (s) s->Release();
    }
  }
  if (failed) state.SkipWithError("an operation failed");
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(q * (latencies.size() - 1))];
  };
  const double per_second = total_ops / total_seconds;
  state.counters["ops_per_s"] = per_second;
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  if (clients == 1) {
    References()[kind] = per_second;
  } else if (References()[kind] > 0) {
    state.counters["x_reference"] = per_second / References()[kind];
  }
}

void BM_Logins(benchmark::State& state) { Run(state, "login"); }
void BM_GetServerInfo(benchmark::State& state) { Run(state, "info"); }

BENCHMARK(BM_Logins)->Arg(1)->Arg(16)->Arg(200)->UseManualTime()->Iterations(2)->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_GetServerInfo)
    ->Arg(1)
    ->Arg(16)
    ->Arg(200)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vscm
