// Start-up of the central server on a storage with 1,000 repositories of 100 stored changelists
// each (100,000 changelists, each bucket with its digest as a started server leaves it), beside
// references timed in the same rounds, the order alternating from round to round:
// - the storage half alone (ServerState::Open: the server-level files, every repository
//   description, each branch's highest changelist id), beside the same on a storage without
//   repositories;
// - the whole start until "FS-DEFAULT" is linked (the branches with their changelists, a thread
//   per repository, two self-signed certificates, the listener, and the in-process file server
//   signed in and registered, with every repository it serves looked up), beside the same start
//   on a storage without repositories plus the parsing of the large storage's digests alone
//   (goal: within 2 x, a ratio of at least 0.5). The clock stops once linked: the shutdown that
//   follows is timed apart and printed, not counted.
// Every start runs in a child process of its own, so that "peak_MB" is the peak resident size of
// that start alone. Medians of $VSCM_BENCH_ROUNDS rounds (default 5), "reference / ours".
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
#include <optional>
#include <string>
#include <vector>

#include "bench/tree_bench_util.h"
#include "cli/startup.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/log_manager.h"
#include "server/fileservers/in_process_file_server.h"
#include "server/startup/vorlen_server.h"
#include "server/storage/server_state.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;

constexpr int kRepositories = 1000;
constexpr int kChangeListsPerRepository = 100;
constexpr int kRounds = 5;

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
  // "FS-DEFAULT" serves every repository, as on a host whose administrator bound it to each: its
  // link then looks every one of them up.
  if (repositories > 0) {
    FileServerInfo fs_default;
    fs_default.Name = "FS-DEFAULT";
    fs_default.Endpoints = {"localhost:0"};
    FileServerDatabase& database = state.store().file_server_database();
    if (!database.AddFileServer(std::move(fs_default)).IsOk()) std::abort();
    for (int r = 0; r < repositories; ++r) {
      const std::string name = "repo" + std::to_string(10000 + r);
      if (!database.SetFileServerAccessToRepository("FS-DEFAULT", name, FileServerAccess::Primary)
               .IsOk()) {
        std::abort();
      }
    }
    if (!state.store().SaveFileServerDatabase()) std::abort();
  }
  uint64_t id = 1000;
  for (int r = 0; r < repositories; ++r) {
    const std::string name = "repo" + std::to_string(10000 + r);
    const fs::path repo = location / "VORLEN/Repos" / name;
    WriteText(repo / (name + ".json"),
              "{\n  \"VersionMajor\": 1,\n  \"Name\": \"" + name +
                  "\",\n  \"Branches\": [\n    {\n      \"Name\": \"main\",\n      "
                  "\"RepositoryName\": \"" +
                  name + "\",\n      \"ParentBranchName\": \"root\"\n    }\n  ]\n}");
    std::map<uint64_t, std::vector<ChangeList>> digests;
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
      auto cl = Utils::LoadAndDeserializeFromFile<ChangeList>(
          repo / "Branches/main" / ChangeListFilePath(id), nullptr, false);
      if (!cl) std::abort();
      digests[id / 1000].push_back(std::move(*cl));
    }
    for (const auto& [bucket, cls] : digests) {
      if (!Utils::SerializeAndSaveToFile(
               cls, repo / "Branches/main" / ChangeListDigestPath(bucket * 1000), nullptr, true)
               .ok()) {
        std::abort();
      }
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

// Set by a part whose clock stops before its clean-up (a server's shutdown is no part of its
// start); in the child only.
std::optional<std::chrono::steady_clock::time_point> part_done;

// Runs `start` in a child process; its seconds and the child's peak resident megabytes; the
// seconds of the clean-up after `part_done` go to `*after` when given.
template <class F>
std::pair<double, double> InChild(F start, double* after = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = start();
    const auto t1 = std::chrono::steady_clock::now();
    const auto done = part_done.value_or(t1);
    const double seconds[2] = {ok ? std::chrono::duration<double>(done - t0).count() : -1,
                               std::chrono::duration<double>(t1 - done).count()};
    (void)!::write(fds[1], seconds, sizeof seconds);
    ::_exit(0);
  }
  ::close(fds[1]);
  double seconds[2] = {-1, 0};
  (void)!::read(fds[0], seconds, sizeof seconds);
  ::close(fds[0]);
  if (after != nullptr) *after = seconds[1];
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return {seconds[0], static_cast<double>(usage.ru_maxrss) / 1024.0};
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
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return outcome.has_value(); });
    if (*outcome != VorlenServerStatus::Running) return false;
  }
  // Linked: "FS-DEFAULT" signed in, registered and through its first look at the repositories.
  auto* fs = dynamic_cast<InProcessFileServer*>(server.default_file_server());
  if (fs == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (fs->node().ConnectionStatus() != VorlenFileServer::FSConnectionStatus::Connected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  part_done = std::chrono::steady_clock::now();
  return true;
}

// Reads and parses every digest of the storage's branches, as the start does among its work.
bool ParseDigests(const fs::path& location) {
  size_t changelists = 0;
  for (const auto& repo : fs::directory_iterator(location / "VORLEN/Repos")) {
    const fs::path folder = repo.path() / "Branches/main/ChangeLists";
    for (const auto& bucket : fs::directory_iterator(folder)) {
      auto cls = Utils::LoadAndDeserializeFromFile<std::vector<ChangeList>>(
          bucket.path() / "digest.json", nullptr, true);
      changelists += cls ? cls->size() : 0;
    }
  }
  return changelists == static_cast<size_t>(kRepositories) * kChangeListsPerRepository;
}

// One timed part of a round in its own child: its seconds, and the child's peak megabytes kept
// in `peak`; a failure ends the benchmark. A server's shutdown after its start goes to
// `*shutdown` when given.
template <class F>
double Part(benchmark::State& state, double* peak, bool* failed, F part,
            std::vector<double>* shutdown = nullptr) {
  double after = 0;
  auto [seconds, mb] = InChild(part, &after);
  if (shutdown != nullptr) shutdown->push_back(after);
  if (seconds < 0) *failed = true;
  *peak = std::max(*peak, mb);
  return std::max(seconds, 0.0);
}

void BM_OpenStorage(benchmark::State& state) {
  const Storage& s = TheStorage();
  for (auto _ : state) {
    double peak = 0;
    bool failed = false;
    const auto t = bench_util::TimePaired(
        bench_util::Rounds(kRounds),
        [&] { return Part(state, &peak, &failed, [&] { return OpenState(s.large); }); },
        [&] { return Part(state, &peak, &failed, [&] { return OpenState(s.empty); }); });
    if (failed) state.SkipWithError("opening a storage failed");
    state.counters["reference_over_ours"] = bench_util::PrintRatio(
        "storage of 1,000 repositories opened", t.ours, "no repositories", t.reference);
    state.counters["peak_MB"] = peak;
  }
}

void BM_StartServer(benchmark::State& state) {
  const Storage& s = TheStorage();
  for (auto _ : state) {
    double peak = 0;
    bool failed = false;
    std::vector<double> empty, parse, shutdown;
    const auto t = bench_util::TimePaired(
        bench_util::Rounds(kRounds),
        [&] {
          return Part(
              state, &peak, &failed, [&] { return StartServer(s.large); }, &shutdown);
        },
        [&] {
          empty.push_back(Part(state, &peak, &failed, [&] { return StartServer(s.empty); }));
          parse.push_back(Part(state, &peak, &failed, [&] { return ParseDigests(s.large); }));
          return empty.back() + parse.back();
        });
    if (failed) state.SkipWithError("a start or the parsing failed");
    state.counters["reference_over_ours"] =
        bench_util::PrintRatio("start until FS-DEFAULT linked, 1,000 repositories", t.ours,
                               "empty start + parsing", t.reference);
    std::printf("  of the reference: empty start %.3f s, parsing the digests %.3f s\n",
                bench_util::Median(empty), bench_util::Median(parse));
    std::printf("  outside the clocks: the shutdown after our start %.3f s\n",
                bench_util::Median(shutdown));
    state.counters["peak_MB"] = peak;
  }
}

BENCHMARK(BM_OpenStorage)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StartServer)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace vscm
