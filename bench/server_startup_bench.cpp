// Start-up of the central server on a storage with 1,000 repositories of 100 stored changelists
// each (100,000 changelists), beside the same start-up on a storage without repositories (the
// reference). Start-up loads the server-level files, reads every repository description and
// finds each branch's highest changelist id from the changelist folders. The storage half
// stops there; the whole start also loads every branch (its changelists, rebuilding each
// bucket's digest on the first start) and starts a thread per repository.
//
// Every iteration runs in a child process of its own, so that "peak_MB" is the peak resident
// size of that start-up alone. Two measures: the storage half alone (ServerState::Open) and the
// whole start until the server reports Running (which adds the branches, two self-signed
// certificates and the listener). "x_reference" is the time over the reference of the same kind in
// the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "cli/startup.h"
#include "foundation/files/application_data_path.h"
#include "foundation/text/log_manager.h"
#include "server/startup/vorlen_server.h"
#include "server/storage/server_state.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;

constexpr int kRepositories = 1000;
constexpr int kChangeListsPerRepository = 100;

struct Storage {
  ~Storage() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  fs::path empty;  // a server without repositories
  fs::path large;  // 1,000 repositories, 100,000 changelists
};

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A server created as a first start does, then repositories written as branch storage keeps
// them.
void MakeServer(const fs::path& location, int repositories) {
  ServerState state;
  auto base = ServerPaths::BasePathFor(location.string(), "VORLEN");
  if (!base.ok() || !state.Open(ServerPaths::ForBase(*base), "VORLEN").ok()) std::abort();
  uint64_t id = 1000;
  for (int r = 0; r < repositories; ++r) {
    const std::string name = "repo" + std::to_string(10000 + r);
    const fs::path repo = location / "VORLEN/Repos" / name;
    WriteText(repo / (name + ".json"),
              "{\n  \"VersionMajor\": 1,\n  \"Name\": \"" + name +
                  "\",\n  \"Branches\": [\n    {\n      \"Name\": \"main\",\n      "
                  "\"RepositoryName\": \"" +
                  name + "\",\n      \"ParentBranchName\": \"root\"\n    }\n  ]\n}");
    for (int c = 0; c < kChangeListsPerRepository; ++c, ++id) {
      const std::string ids = std::to_string(id);
      WriteText(repo / "Branches/main/ChangeLists" / std::to_string(id / 1000) /
                    std::to_string(id / 100) / (ids + ".json"),
                "{\n  \"R\": \"" + name +
                    "\",\n  \"B\": \"main\",\n  \"U\": \"alice\",\n  \"W\": \"desk\",\n  \"D\": "
                    "\"change " +
                    ids +
                    "\",\n  \"T\": 639012345678901234,\n  \"O\": [\n    {\n      \"Op\": "
                    "\"add\",\n      \"F\": \"/src/file" +
                    ids + ".txt\",\n      \"RUID\": " + ids +
                    ",\n      \"R\": 1,\n      \"FS\": 1024,\n      \"MD5\": \"12345\"\n    "
                    "}\n  ],\n  \"Id\": " +
                    ids + "\n}");
    }
  }
}

const Storage& TheStorage() {
  static const std::unique_ptr<Storage> s = [] {
    RegisterProcessComponents();
    auto st = std::make_unique<Storage>();
    st->root = fs::temp_directory_path() / ("vscm-bench-server-" + std::to_string(::getpid()));
    std::string error;
    Utils::SetApplicationDataPathPathOverride((st->root / "appdata").string(), &error);
    (void)LogManager::Configure((st->root / "bench.log").string(), /*console_echo=*/false);
    st->empty = st->root / "empty";
    st->large = st->root / "large";
    MakeServer(st->empty, 0);
    MakeServer(st->large, kRepositories);
    return st;
  }();
  return *s;
}

// Runs `start` in a child process; its seconds and the child's peak resident megabytes.
template <class F>
std::pair<double, double> InChild(F start) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = start();
    const double seconds =
        ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1;
    (void)!::write(fds[1], &seconds, sizeof seconds);
    ::_exit(0);
  }
  ::close(fds[1]);
  double seconds = -1;
  (void)!::read(fds[0], &seconds, sizeof seconds);
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

bool OpenState(const fs::path& location) {
  ServerState state;
  auto base = ServerPaths::BasePathFor(location.string(), "VORLEN");
  return base.ok() && state.Open(ServerPaths::ForBase(*base), "VORLEN").ok() &&
         (location.filename() != "large" ||
          state.repositories().size() == static_cast<size_t>(kRepositories));
}

bool StartServer(const fs::path& location) {
  VorlenServer server;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<VorlenServerStatus> outcome;
  server.add_OnStatusChanged([&](VorlenServerStatus s, const std::optional<std::string>&) {
    if (s != VorlenServerStatus::Running && s != VorlenServerStatus::Offline) return;
    std::lock_guard lock(mu);
    if (!outcome) outcome = s;
    cv.notify_all();
  });
  VorlenServer::InitParams p;
  p.ServerLocation = location.string();
  p.DefaultFileServerLocation = (location / "FS-DEFAULT").string();
  p.ServerPort = 0;
  p.DefaultFileServerPort = 0;
  server.Initialize(p);
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return outcome.has_value(); });
  return *outcome == VorlenServerStatus::Running;
}

std::map<std::string, double>& References() {
  static std::map<std::string, double> r;
  return r;
}

void Run(benchmark::State& state, const std::string& kind, bool large) {
  const Storage& s = TheStorage();
  double total = 0, peak = 0;
  for (auto _ : state) {
    const fs::path& location = large ? s.large : s.empty;
    auto [seconds, mb] = kind == "open" ? InChild([&] { return OpenState(location); })
                                        : InChild([&] { return StartServer(location); });
    if (seconds < 0) {
      state.SkipWithError("start-up failed");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    peak = std::max(peak, mb);
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["peak_MB"] = peak;
  state.counters["seconds"] = mean;
  if (!large) {
    References()[kind] = mean;
  } else if (References().count(kind) && References()[kind] > 0) {
    state.counters["x_reference"] = mean / References()[kind];
  }
}

void BM_OpenStorage_NoRepositories(benchmark::State& st) { Run(st, "open", false); }
void BM_OpenStorage_1000Repositories_100kChangeLists(benchmark::State& st) {
  Run(st, "open", true);
}
void BM_StartServer_NoRepositories(benchmark::State& st) { Run(st, "start", false); }
void BM_StartServer_1000Repositories_100kChangeLists(benchmark::State& st) {
  Run(st, "start", true);
}

BENCHMARK(BM_OpenStorage_NoRepositories)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_OpenStorage_1000Repositories_100kChangeLists)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_StartServer_NoRepositories)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_StartServer_1000Repositories_100kChangeLists)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace vscm
