// The vscm program as a user runs it, for the benchmarks of its commands: a central server hosted
// by `vscm host-server` as a process of its own on loopback ports (a user made by its temporary
// administrator signed in with `vscm login`), a repository with two workspaces, and each command a
// process of its own, timed from its start to its end: process start, loading and sign-in included.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/tree_bench_util.h"
#include "tests/cli/cli_test_util.h"

namespace vscm::bench_util {

class VscmHost {
 public:
  // The workspaces "work1" and "work2" of the repository "Game", at Root(1) and Root(2).
  explicit VscmHost(const std::filesystem::path& dir)
      : dir_(dir), appdata_((dir / "appdata").string()) {
#ifdef VSCM_BINARY_DIR
    ::setenv("VSCM_BUILD_DIR", VSCM_BINARY_DIR, 0);
#endif
  }
  ~VscmHost() { Stop(); }
  VscmHost(const VscmHost&) = delete;
  VscmHost& operator=(const VscmHost&) = delete;

  // Hosts the server, signs in as its temporary administrator, and creates the repository and
  // both workspaces (their roots made empty); false with `error` naming the step.
  bool Start(std::string* error) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_);
    const int port = FreeLoopbackPort();
    const int fs_port = FreeLoopbackPort();
    endpoint_ = "127.0.0.1:" + std::to_string(port);
    ::setenv("VORLEN_SCM_APPDATA", appdata_.c_str(), 1);
    const fs::path out = dir_ / "host.out";
    host_ = Spawn(
        {testing_util::VscmProgram(), "host-server",
         "--serverlocation:" + (dir_ / "Servers").string(),
         "--defaultfslocation:" + (dir_ / "FileServers").string(),
         "--serverport:" + std::to_string(port), "--defaultfsport:" + std::to_string(fs_port)},
        out);
    if (host_ < 0) return *error = "host-server did not start", false;
    // With its input redirected the host makes a temporary administrator and names its file.
    std::string credentials_file;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (credentials_file.empty() && Clock::now() < deadline) {
      std::ifstream in(out);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("Password file: ", 0) == 0) credentials_file = line.substr(15);
      }
      if (credentials_file.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string user, password;
    std::ifstream credentials(credentials_file);
    for (std::string line; std::getline(credentials, line);) {
      if (line.rfind("Username: ", 0) == 0) user = line.substr(10);
      if (line.rfind("Password: ", 0) == 0) password = line.substr(10);
    }
    if (user.empty()) return *error = "the host made no temporary administrator", false;
    // The temporary administrator only administers: it makes the account that works.
    const std::vector<std::vector<std::string>> steps = {
        {"login", "--server:" + endpoint_, "--user:" + user, "--pass:" + password,
         "--servercertthumbprint:ACCEPT"},
        {"create-user", "--username:bench", "--loginname:bench", "--auth:password",
         "--password:bench-pw-1", "--group:Admin"},
        {"login", "--server:" + endpoint_, "--user:bench", "--pass:bench-pw-1",
         "--servercertthumbprint:ACCEPT"},
        {"create-repo", "--repository:Game"},
        {"create-workspace", "--name:work1", "--path:" + Root(1).string(), "--repomap:Game-main"},
        {"create-workspace", "--name:work2", "--path:" + Root(2).string(), "--repomap:Game-main"},
    };
    for (const auto& step : steps) {
      const testing_util::ProgramRun run = Run(step);
      if (run.exit_code != 0) return *error = step[0] + ": " + run.err, false;
    }
    fs::create_directories(Root(1));
    fs::create_directories(Root(2));
    return true;
  }

  // Ctrl-C, as the owner stops the host, then waits for it.
  void Stop() {
    if (host_ <= 0) return;
    ::kill(host_, SIGINT);
    ::waitpid(host_, nullptr, 0);
    host_ = -1;
  }

  std::filesystem::path Root(int workspace) const {
    return dir_ / ("ws" + std::to_string(workspace));
  }

  // vscm in `directory` (empty: the host's folder), bounded by an hour.
  testing_util::ProgramRun Run(const std::vector<std::string>& args,
                               const std::filesystem::path& directory = {}) const {
    std::string line = "cd '" + (directory.empty() ? dir_ : directory).string() + "' && exec '" +
                       testing_util::VscmProgram() + "'";
    for (const std::string& a : args) {
      std::string quoted;
      for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      line += " '" + quoted + "'";
    }
    return testing_util::RunProgram("/bin/sh", {"-c", line}, {{"VORLEN_SCM_APPDATA", appdata_}}, "",
                                    std::chrono::seconds(3600));
  }

  // The resident memory of the host's process now, in KiB; 0 when it cannot be read.
  int64_t HostRssKiB() const { return HostStatusKiB("VmRSS:"); }
  // Its peak resident memory so far, in KiB.
  int64_t HostPeakRssKiB() const { return HostStatusKiB("VmHWM:"); }

  // Seconds of one command run in `directory` under `/usr/bin/time`, whose peak resident memory
  // (KiB) goes to *peak_kib; 0 with `error` set when it failed.
  double TimedWithPeak(const std::vector<std::string>& args, const std::filesystem::path& directory,
                       int64_t* peak_kib, std::string* error) const {
    const std::string peak_file = (dir_ / "peak.txt").string();
    std::vector<std::string> line = {
        "/usr/bin/time", "-f", "%M", "-o", peak_file, testing_util::VscmProgram()};
    line.insert(line.end(), args.begin(), args.end());
    bench_util::Run({"sync"});
    ::setenv("VORLEN_SCM_APPDATA", appdata_.c_str(), 1);
    const auto start = Clock::now();
    const bool ok = RunQuiet(line, directory);
    bench_util::Run({"sync"});
    const double seconds = Seconds(start);
    std::ifstream in(peak_file);
    *peak_kib = 0;
    in >> *peak_kib;
    if (!ok) return *error = args[0] + " failed", 0;
    return std::max(1e-6, seconds);
  }

  // What one submission of a tree from the first workspace cost (the memory rows read it).
  struct TreeSubmission {
    int64_t files = 0;
    int64_t host_before_kib = 0, host_after_kib = 0;
    int64_t add_peak_kib = 0;  // the client's peak resident memory of `add`
    double add = 0, submit = 0;
    // KiB to KB: the goal is in thousands of bytes.
    double HostKbPerFile() const {
      return files > 0 ? static_cast<double>(host_after_kib - host_before_kib) * 1.024 / files
                       : 0.0;
    }
  };

  // Copies `tree` into the first workspace, then `add --directory:.` (its peak memory read) and
  // `submit-changelist` of it, with the host's memory read before the add and after the
  // submission; false with `error` set when a step failed.
  bool SubmitTree(const std::filesystem::path& tree, TreeSubmission* out,
                  std::string* error) const {
    bench_util::Run({"cp", "-r", (tree / ".").string(), Root(1).string()});
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
      out->files += e.is_regular_file();
    }
    out->host_before_kib = HostRssKiB();
    out->add = TimedWithPeak({"add", "--directory:."}, Root(1), &out->add_peak_kib, error);
    if (out->add == 0) return false;
    out->submit =
        Timed({"submit-changelist", "--clid:0", "--description:Many files"}, Root(1), true, error);
    out->host_after_kib = HostRssKiB();
    return out->submit > 0 && out->files > 0;
  }

  // When $VSCM_BENCH_PERF names a folder, runs the command once more under `perf record -g`
  // into <folder>/<label>.perf.data (for the report of what bounds it), outside every figure.
  void Profile(const std::string& label, const std::vector<std::string>& args,
               const std::filesystem::path& directory) const {
    const char* folder = std::getenv("VSCM_BENCH_PERF");
    if (folder == nullptr) return;
    std::filesystem::create_directories(folder);
    std::vector<std::string> line = {
        "perf", "record",
        "-q",   "-F",
        "999",  "-g",
        "-o",   (std::filesystem::path(folder) / (label + ".perf.data")).string(),
        "--",   testing_util::VscmProgram()};
    line.insert(line.end(), args.begin(), args.end());
    ::setenv("VORLEN_SCM_APPDATA", appdata_.c_str(), 1);
    (void)RunQuiet(line, directory);
  }

  // Seconds of one command run in `directory`, followed by `sync` when `then_sync` (the dirty
  // pages of earlier work written first); 0 with `error` set when it failed.
  double Timed(const std::vector<std::string>& args, const std::filesystem::path& directory,
               bool then_sync, std::string* error) const {
    if (then_sync) bench_util::Run({"sync"});
    const auto start = Clock::now();
    const testing_util::ProgramRun run = Run(args, directory);
    if (then_sync) bench_util::Run({"sync"});
    const double seconds = Seconds(start);
    if (run.exit_code != 0) {
      *error = args[0] + " exited " + std::to_string(run.exit_code) + ": " + run.err;
      return 0;
    }
    return std::max(1e-6, seconds);
  }

 private:
  // A figure in KiB of the host's /proc status, by its field name ("VmRSS:"); 0 when unread.
  int64_t HostStatusKiB(std::string_view field) const {
    std::ifstream in("/proc/" + std::to_string(host_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + field.size());
    }
    return 0;
  }

  std::filesystem::path dir_;
  std::string appdata_;
  std::string endpoint_;
  pid_t host_ = -1;
};

// What a benchmark on the many-files tree starts from: the load printed, a scratch folder of
// its own (inside $VSCM_BENCH_SCRATCH when set), the tree, and a host not yet started.
struct ManyFilesSetting {
  struct Opening {
    Opening() {
      PrintLoad("at the start");
      if (const char* s = std::getenv("VSCM_BENCH_SCRATCH")) ::setenv("TMPDIR", s, 1);
    }
  } opening;  // first: the scratch folder is made where it says
  testing_util::TempDir scratch;
  std::filesystem::path tree = ManyFilesTree(scratch.path());
  VscmHost host{scratch.path() / "vscm"};
};

}  // namespace vscm::bench_util
