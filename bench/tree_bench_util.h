// What the benchmarks over a tree of files share: wall-clock seconds, running a reference
// command (`cp -r`, `sync`) without a shell, rounds of ours timed beside a reference with the
// order alternated, the tree they work on (the standard data set, or a generated mixed tree when
// none is given) with its files listed, the set-up of a benchmark process around it, the
// references timed beside ours (`cp -r` + `sync`, the loopback TLS pipe, Subversion through a
// local svnserve) and the printing of a figure beside its reference.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/startup.h"
#include "foundation/crypto/certificate.h"
#include "foundation/files/application_data_path.h"
#include "foundation/text/log_manager.h"
#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/support/loopback_socket_test_util.h"

extern char** environ;

namespace vscm::bench_util {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts the program with its arguments (looked up on PATH) in `directory` (empty: this one),
// its standard input from /dev/null and its standard output to `out` (empty: /dev/null when
// `quiet`, else this process's); -1 when it could not start.
inline pid_t Spawn(std::vector<std::string> args, const std::filesystem::path& out = {},
                   bool quiet = false, const std::filesystem::path& directory = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!out.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for a spawned program; true when it exited 0.
inline bool Wait(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Runs the program with its arguments (looked up on PATH) and waits; true when it exited 0.
inline bool Run(std::vector<std::string> args) { return Wait(Spawn(std::move(args))); }

// Runs it with its standard output discarded, in `directory` when one is given.
inline bool RunQuiet(std::vector<std::string> args, const std::filesystem::path& directory = {}) {
  return Wait(Spawn(std::move(args), {}, true, directory));
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Rounds of a benchmark: $VSCM_BENCH_ROUNDS when set, else `fallback`.
inline int Rounds(int fallback) {
  const char* r = std::getenv("VSCM_BENCH_ROUNDS");
  return r != nullptr && std::atoi(r) > 0 ? std::atoi(r) : fallback;
}

// Runs `count` rounds of `run(index, folder, &round, &error)`, each in a folder of its own below
// `scratch` that is removed after it; false with `error` naming the round that failed.
template <typename Round, typename RunRound>
bool RunRounds(int count, const std::filesystem::path& scratch, RunRound run,
               std::vector<Round>* rounds, std::string* error) {
  for (int i = 0; i < count; ++i) {
    const std::filesystem::path dir = scratch / ("round" + std::to_string(i));
    std::filesystem::create_directories(dir);
    Round round;
    if (!run(i, dir, &round, error)) {
      *error = "round " + std::to_string(i + 1) + " failed: " + *error;
      std::fprintf(stderr, "%s\n", error->c_str());
      return false;
    }
    std::filesystem::remove_all(dir);
    rounds->push_back(round);
  }
  return true;
}

// One figure of every round.
template <typename Round>
std::vector<double> Column(const std::vector<Round>& rounds, double Round::*member) {
  std::vector<double> v;
  for (const Round& r : rounds) v.push_back(r.*member);
  return v;
}

// Seconds of ours and of its reference, one of each per round.
struct PairedSeconds {
  std::vector<double> ours, reference;
};

// Times `ours()` and `reference()` once per round, the first of the two alternating from round to
// round, so that neither always meets the warmer cache or the quieter moment of a shared machine.
// Each returns the seconds of its own work (its set-up and clean-up stay outside its clock).
template <typename Ours, typename Reference>
PairedSeconds TimePaired(int rounds, Ours&& ours, Reference&& reference) {
  PairedSeconds t;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      t.reference.push_back(reference());
      t.ours.push_back(ours());
    } else {
      t.ours.push_back(ours());
      t.reference.push_back(reference());
    }
  }
  return t;
}

// Set once a benchmark's own work or one of its references failed; the process's main then
// exits 1, so that a run of failed work never passes for figures.
inline std::atomic<bool>& BenchFailed() {
  static std::atomic<bool> failed{false};
  return failed;
}

// Says what failed, marks the process as failed and skips the benchmark with it.
inline void Fail(benchmark::State& state, const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  std::fflush(stderr);
  BenchFailed() = true;
  state.SkipWithError(what.c_str());
}

// One line: our median, the reference's, and "reference / ours" (above 1: we are faster).
inline double PrintRatio(const char* what, const std::vector<double>& ours, const char* reference,
                         const std::vector<double>& theirs) {
  const double o = Median(ours), r = Median(theirs);
  const double ratio = o > 0 && r > 0 ? r / o : 0.0;
  std::printf("%-44s %8.3f s   %-22s %8.3f s   reference / ours %6.2f\n", what, o, reference, r,
              ratio);
  std::fflush(stdout);
  return ratio;
}

// `cp -r` of `from` to `to`, then `sync` when `and_sync`, the dirty pages of earlier work
// written first; the copy is removed after. Seconds, 0 when the copy failed.
inline double CopyTreeSeconds(const std::filesystem::path& from, const std::filesystem::path& to,
                              bool and_sync) {
  Run({"sync"});
  const auto start = Clock::now();
  const bool copied = Run({"cp", "-r", from.string(), to.string()});
  if (and_sync) Run({"sync"});
  const double seconds = Seconds(start);
  std::filesystem::remove_all(to);
  return copied ? std::max(1e-6, seconds) : 0;
}
// Overwrites `bytes` in the middle of the file of `size` bytes, as a user's small edit of a
// large file does.
inline void EditMiddle(const std::filesystem::path& file, int64_t size,
                       int64_t bytes = 64 * 1024) {
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::max<int64_t>(0, size / 2 - bytes / 2));
  std::string text(static_cast<size_t>(std::min(size, bytes)), '\0');
  uint32_t x = 4242;
  for (char& c : text) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
  f << text;
}

// The machine's load averages over 1, 5 and 15 minutes, printed with `when`: the figures of a
// shared machine read only beside them.
inline void PrintLoad(const char* when) {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) < 0) return;
  std::printf("load %s: %.2f %.2f %.2f (%u cores)\n", when, load[0], load[1], load[2],
              std::thread::hardware_concurrency());
  std::fflush(stdout);
}

inline double CopyAndSyncSeconds(const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  return CopyTreeSeconds(from, to, /*and_sync=*/true);
}

// A loopback port for a server the benchmark starts, claimed as the tests claim theirs.
using testing::FreeLoopbackPort;

// Whether something accepts connections on that loopback port, waiting up to `limit`.
inline bool WaitForLoopbackPort(int port, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The folder of the shared benchmark scripts (tlspipe.py, dataset.py) that holds `file`:
// $VSCM_BENCH_SHARED (what bench/run-all.sh exports), else ../shared/bench beside the
// repository or the current folder; empty when none holds it.
inline std::filesystem::path SharedBenchFolder(const char* file) {
  namespace fs = std::filesystem;
  std::vector<fs::path> places;
  if (const char* env = std::getenv("VSCM_BENCH_SHARED"); env != nullptr && *env != '\0') {
    places.emplace_back(env);
  }
#ifdef VSCM_SOURCE_DIR
  places.emplace_back(fs::path(VSCM_SOURCE_DIR) / "../shared/bench");
  places.emplace_back(fs::path(VSCM_SOURCE_DIR) / "../../shared/bench");
#endif
  places.emplace_back("../shared/bench");
  for (const fs::path& p : places) {
    std::error_code ec;
    if (fs::exists(p / file, ec)) return fs::absolute(p);
  }
  return {};
}

// The shared TLS pipe script: $VSCM_BENCH_TLSPIPE, or tlspipe.py in the shared folder.
inline std::optional<std::filesystem::path> TlsPipeScript() {
  namespace fs = std::filesystem;
  if (const char* script = std::getenv("VSCM_BENCH_TLSPIPE"); script && fs::exists(script)) {
    return fs::absolute(script);
  }
  const fs::path shared = SharedBenchFolder("tlspipe.py");
  if (shared.empty()) return std::nullopt;
  return shared / "tlspipe.py";
}

// Seconds the pipe script takes to move `bytes` over one loopback connection (TLS, or plain TCP
// when `tls` is false), less the start of its interpreter; 0 without the script or on failure.
inline double TlsPipeSeconds(int64_t bytes, bool tls = true) {
  namespace fs = std::filesystem;
  const auto script = TlsPipeScript();
  if (!script) return 0;
  const fs::path dir = fs::temp_directory_path() / ("vscm-tlspipe-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Result<Certificate> cert = Certificate::CreateSelfSigned("tlspipe");
  if (!cert.ok()) return 0;
  std::ofstream(dir / "cert.pem") << cert->ExportPem();
  std::ofstream(dir / "key.pem") << cert->ExportPrivateKeyPem().value();
  const std::string port = std::to_string(FreeLoopbackPort());
  const pid_t server = tls ? Spawn({"python3", script->string(), "serve", port,
                                    (dir / "cert.pem").string(), (dir / "key.pem").string()},
                                   {}, true)
                           : Spawn({"python3", script->string(), "serve-plain", port}, {}, true);
  // The one-shot server accepts a single connection, so it cannot be probed: give it time.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto start = Clock::now();
  const pid_t sender = Spawn(
      {"python3", script->string(), tls ? "send" : "send-plain", port, std::to_string(bytes)});
  const bool ok = Wait(sender) && Wait(server);
  const double took = Seconds(start);
  const auto startup_begin = Clock::now();
  Wait(Spawn({"python3", "-c", "import socket, ssl"}));
  const double startup = Seconds(startup_begin);
  fs::remove_all(dir);
  return ok ? std::max(1e-6, took - startup) : 0;
}

// A Subversion repository served by svnserve on a loopback port (anonymous writes: nothing but
// this benchmark reaches it), and the svn client run against it with a configuration of its own.
// Every timing includes a `sync` after the command, as ours do.
class SvnServe {
 public:
  explicit SvnServe(const std::filesystem::path& dir) : dir_(dir) {}
  ~SvnServe() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SvnServe(const SvnServe&) = delete;
  SvnServe& operator=(const SvnServe&) = delete;

  // Creates the repository and starts the server; false when Subversion is not installed.
  bool Start() {
    std::filesystem::create_directories(dir_);
    if (!RunQuiet({"svnadmin", "create", (dir_ / "repo").string()})) return false;
    std::ofstream(dir_ / "repo/conf/svnserve.conf")
        << "[general]\nanon-access = write\nauth-access = write\n";
    port_ = FreeLoopbackPort();
    pid_ = Spawn({"svnserve", "-d", "--foreground", "--listen-host", "127.0.0.1", "--listen-port",
                  std::to_string(port_), "-r", (dir_ / "repo").string()},
                 {}, true);
    return pid_ > 0 && WaitForLoopbackPort(port_);
  }
  std::string Url(const std::string& path = "trunk") const {
    return "svn://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }

  // `svn import` of the tree into `path`; seconds, 0 on failure.
  double Import(const std::filesystem::path& tree, const std::string& path = "trunk") {
    return Timed({"import", "-q", "-m", "import", tree.string(), Url(path)});
  }
  // `svn checkout` of `path` into `to`; seconds, 0 on failure.
  double Checkout(const std::filesystem::path& to, const std::string& path = "trunk") {
    return Timed({"checkout", "-q", Url(path), to.string()});
  }
  // `svn commit` of a working copy; seconds, 0 on failure.
  double Commit(const std::filesystem::path& wc) {
    return Timed({"commit", "-q", "-m", "edit", wc.string()});
  }
  // `svn update` of a working copy; seconds, 0 on failure.
  double Update(const std::filesystem::path& wc) { return Timed({"update", "-q", wc.string()}); }
  // `svn status` in a working copy (its output discarded); seconds, 0 on failure.
  double Status(const std::filesystem::path& wc) {
    const auto start = Clock::now();
    return RunQuiet(Command({"status"}), wc) ? std::max(1e-6, Seconds(start)) : 0;
  }

 private:
  std::vector<std::string> Command(std::vector<std::string> args) const {
    args.insert(args.begin(), {"svn", "--non-interactive", "--no-auth-cache", "--config-dir",
                               (dir_ / "config").string()});
    return args;
  }
  double Timed(std::vector<std::string> args) {
    Run({"sync"});
    const auto start = Clock::now();
    if (!RunQuiet(Command(std::move(args)))) return 0;
    Run({"sync"});
    return std::max(1e-6, Seconds(start));
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A mixed tree of `mib` MiB: many small files, some medium ones and a few large ones.
inline void GenerateTree(const std::filesystem::path& root, int64_t mib) {
  const int64_t total = mib * 1024 * 1024;
  int64_t made = 0;
  for (int i = 0; made < total; ++i) {
    const int64_t size = i % 10 == 9 ? 64 * 1024 * 1024 : (i % 3 == 0 ? 4096 : 512 * 1024);
    const int64_t n = std::min(size, total - made);
    testing_util::WriteBytes(root / ("d" + std::to_string(i % 16)) / ("f" + std::to_string(i)), n,
                             static_cast<uint8_t>(i));
    made += n;
  }
}

// The tree a benchmark works on, and its regular files as repository paths ("/" + the path
// relative to the root, sorted) with their sizes.
struct BenchTree {
  std::filesystem::path root;
  std::vector<std::pair<std::string, int64_t>> files;
  int64_t total = 0;  // bytes of all files

  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.first);
    return paths;
  }
};

// $VSCM_BENCH_TREE when set (bench/run-all.sh sets it to the standard data set), else a mixed
// tree of $VSCM_BENCH_MIB MiB (default 512) generated below `scratch`.
inline BenchTree OpenBenchTree(const std::filesystem::path& scratch) {
  BenchTree tree;
  if (const char* t = std::getenv("VSCM_BENCH_TREE")) {
    tree.root = t;
  } else {
    const char* m = std::getenv("VSCM_BENCH_MIB");
    tree.root = scratch / "tree";
    GenerateTree(tree.root, m ? std::atoll(m) : 512);
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root)) {
    if (!e.is_regular_file()) continue;
    tree.files.emplace_back("/" + std::filesystem::relative(e.path(), tree.root).generic_string(),
                            static_cast<int64_t>(e.file_size()));
    tree.total += tree.files.back().second;
  }
  std::sort(tree.files.begin(), tree.files.end());
  return tree;
}

// $VSCM_BENCH_MANY when set (the standard "many" data set: 100,000 files of 1-8 KiB in 1,080
// folders), else $VSCM_BENCH_FILES files (default 100,000) of the same shape made below
// `scratch`, in folders four deep.
inline std::filesystem::path ManyFilesTree(const std::filesystem::path& scratch) {
  if (const char* many = std::getenv("VSCM_BENCH_MANY")) return many;
  const char* n = std::getenv("VSCM_BENCH_FILES");
  const int files = n != nullptr ? std::atoi(n) : 100000;
  const std::filesystem::path root = scratch / "many";
  for (int i = 0; i < files; ++i) {
    const std::string folder = "m" + std::to_string(i % 6) + "/n" + std::to_string(i / 6 % 6) +
                               "/o" + std::to_string(i / 36 % 6) + "/p" +
                               std::to_string(i / 216 % 5);
    testing_util::WriteBytes(root / folder / ("f" + std::to_string(i) + ".txt"),
                             1024 + (i * 7919) % (7 * 1024), static_cast<uint8_t>(i));
  }
  return root;
}

// What a benchmark over a tree of files sets up first in its process: the process's components,
// a scratch folder (below $VSCM_BENCH_SCRATCH when set, so that copies go beside the data set;
// removed with the object), the application data and the log below it, and the tree.
class TreeBenchProcess {
 public:
  TreeBenchProcess() {
    if (!Utils::SetApplicationDataPathPathOverride((scratch_.path() / "appdata").string(),
                                                   &error_)) {
      if (error_.empty()) error_ = "the application data folder could not be set";
      return;
    }
    (void)LogManager::Configure((scratch_.path() / "bench.log").string(), false);
    tree_ = OpenBenchTree(scratch_.path());
    if (tree_.files.empty()) error_ = "the tree " + tree_.root.string() + " holds no files";
  }
  TreeBenchProcess(const TreeBenchProcess&) = delete;
  TreeBenchProcess& operator=(const TreeBenchProcess&) = delete;

  // Empty when everything was set up; else what failed.
  const std::string& error() const { return error_; }
  // True when everything was set up; else the benchmark fails (Fail) with what failed.
  bool Ready(benchmark::State& state) const {
    if (error_.empty()) return true;
    Fail(state, error_);
    return false;
  }
  const std::filesystem::path& scratch() const { return scratch_.path(); }
  const BenchTree& tree() const { return tree_; }

 private:
  // Before the scratch folder is made: the temporary folder is where the runner wants copies.
  static bool Prepare() {
    RegisterProcessComponents();
    if (const char* s = std::getenv("VSCM_BENCH_SCRATCH"); s != nullptr && *s != '\0') {
      ::setenv("TMPDIR", s, 1);
    }
    return true;
  }

  bool prepared_ = Prepare();
  testing_util::TempDir scratch_;
  std::string error_;
  BenchTree tree_;
};

}  // namespace vscm::bench_util

// The main of a benchmark that uses Fail: the status is 1 when anything failed.
#define VSCM_BENCH_MAIN_WITH_STATUS()                                 \
  int main(int argc, char** argv) {                                   \
    benchmark::Initialize(&argc, argv);                               \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                              \
    benchmark::Shutdown();                                            \
    return vscm::bench_util::BenchFailed() ? 1 : 0;                   \
  }
