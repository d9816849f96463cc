// Block transfer and file digest speed on local disk, each measured beside the system tool that
// does the same work in the same run (cp -r, cp -r + sync, md5sum), alternating the two in every
// round, and printed as a ratio: "x_ref" is the reference's time over ours (the median over the
// rounds; "x_ref_min" the worst round), so 1.0 is as fast and above 1.0 faster.
//
// The tree to copy is $VSCM_BENCH_TREE (bench/run-all.sh sets it to the standard 2 GiB data
// set); copies go to a temporary folder beside it ($VSCM_BENCH_SCRATCH when set), removed at
// exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/crypto/md5_digest.h"
#include "foundation/files/file_stream_combiner.h"
#include "foundation/files/file_stream_splitter.h"
#include "tests/foundation/files/file_stream_test_util.h"

extern char** environ;

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Makes the copies' data durable, as `sync` would, for the file system they are on.
void SyncFileSystem(const fs::path& on) {
  const int fd = ::open(on.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// The tree of $VSCM_BENCH_TREE: its files in walk order, read once so the runs start warm.
struct Tree {
  fs::path root;
  fs::path scratch;
  std::vector<std::string> files;
  int64_t bytes = 0;
  fs::path largest;
  std::string error;

  Tree() {
    const char* env = std::getenv("VSCM_BENCH_TREE");
    if (env == nullptr || *env == '\0' || !fs::is_directory(env)) {
      error = "set VSCM_BENCH_TREE to a folder to copy (bench/run-all.sh does)";
      return;
    }
    root = fs::canonical(env);
    int64_t largest_size = -1;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      files.push_back(fs::relative(e.path(), root).string());
      const auto size = static_cast<int64_t>(e.file_size());
      bytes += size;
      if (size > largest_size) {
        largest_size = size;
        largest = e.path();
      }
    }
    std::sort(files.begin(), files.end());
    const char* s = std::getenv("VSCM_BENCH_SCRATCH");
    fs::path base = s != nullptr && *s != '\0' ? fs::path(s) : root.parent_path();
    std::string pattern = (base / "vscm-file-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = "cannot make a scratch folder under " + base.string();
      return;
    }
    scratch = pattern;
    Run({"cat", largest.string()});  // and the rest is read by the first round
  }
  ~Tree() {
    std::error_code ec;
    if (!scratch.empty()) fs::remove_all(scratch, ec);
  }
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Rounds of the reference and ours, timed back to back; the ratio reported is the median of
// the rounds' ratios, which a burst of load on the shared machine moves least.
struct PairedRounds {
  std::vector<double> ref_s, our_s;

  void Add(benchmark::State& state, double ref, double ours) {
    ref_s.push_back(ref);
    our_s.push_back(ours);
    state.SetIterationTime(ours);
  }
  void Report(benchmark::State& state) const {
    std::vector<double> ratios;
    double ref_sum = 0;
    for (size_t i = 0; i < ref_s.size(); ++i) {
      ratios.push_back(our_s[i] > 0 ? ref_s[i] / our_s[i] : 0);
      ref_sum += ref_s[i];
    }
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ref_ms"] = 1000 * ref_sum / static_cast<double>(ref_s.size());
    state.counters["x_ref"] = ratios[ratios.size() / 2];
    state.counters["x_ref_min"] = ratios.front();
  }
};

// Our split + combine of the tree into `out`; false on a failure.
bool SplitCombine(const Tree& t, const fs::path& out, bool md5) {
  FileStreamCombiner combiner;
  combiner.Initialize(out, md5, nullptr);
  const auto split = testing_util::Pump(t.root, t.files, combiner, FileStreamCombiner::BlockSize,
                                        static_cast<int>(FileStreamCombiner::MaxBlocksAhead));
  combiner.Finish();
  return split.state == FileTransferState::Finished &&
         combiner.State() == FileTransferState::Finished;
}

// One round: cp -r and ours, the first of the two alternating from round to round, each timed
// with its sync when `sync` is set, into fresh folders; the first round of a run (a warm-up) is
// not counted.
void TreeCopy(benchmark::State& state) {
  Tree& t = TheTree();
  if (!t.error.empty()) {
    state.SkipWithError(t.error.c_str());
    return;
  }
  const bool sync = state.range(0) != 0;
  const bool md5 = state.range(1) != 0;
  const fs::path cp_out = t.scratch / "cp";
  const fs::path our_out = t.scratch / "ours";
  // Each copy starts with nothing left to write back, and is removed after its clock stopped.
  const auto copy = [&] {
    SyncFileSystem(t.scratch);
    const auto start = Clock::now();
    if (!Run({"cp", "-r", t.root.string(), cp_out.string()})) state.SkipWithError("cp failed");
    if (sync) SyncFileSystem(cp_out);
    const double seconds = Seconds(Clock::now() - start);
    fs::remove_all(cp_out);
    return seconds;
  };
  const auto ours = [&] {
    SyncFileSystem(t.scratch);
    const auto start = Clock::now();
    if (!SplitCombine(t, our_out, md5)) state.SkipWithError("split or combine failed");
    if (sync) SyncFileSystem(our_out);
    const double seconds = Seconds(Clock::now() - start);
    fs::remove_all(our_out);
    return seconds;
  };
  PairedRounds rounds;
  bool warm = false;
  int round = 0;
  for (auto _ : state) {
    for (;;) {
      const bool reference_first = round++ % 2 == 0;
      double cp = 0, mine = 0;
      if (reference_first) {
        cp = copy();
        mine = ours();
      } else {
        mine = ours();
        cp = copy();
      }
      if (!warm) {
        warm = true;
        continue;
      }
      rounds.Add(state, cp, mine);
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * t.bytes);
  state.counters["files"] = static_cast<double>(t.files.size());
  rounds.Report(state);
}

// The MD5 of the tree's largest file beside md5sum of it, the first of the two alternating.
void Md5OfTheLargestFile(benchmark::State& state) {
  Tree& t = TheTree();
  if (!t.error.empty()) {
    state.SkipWithError(t.error.c_str());
    return;
  }
  PairedRounds rounds;
  const auto md5sum = [&] {
    const auto start = Clock::now();
    if (!Run({"md5sum", t.largest.string()})) state.SkipWithError("md5sum failed");
    return Seconds(Clock::now() - start);
  };
  const auto ours = [&] {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(Utils::CalculateMD5(t.largest));
    return Seconds(Clock::now() - start);
  };
  int round = 0;
  for (auto _ : state) {
    // The first of the two alternates, as in the copies.
    double ref = 0, mine = 0;
    if (round++ % 2 == 0) {
      ref = md5sum();
      mine = ours();
    } else {
      mine = ours();
      ref = md5sum();
    }
    rounds.Add(state, ref, mine);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(t.largest)));
  rounds.Report(state);
}

BENCHMARK(TreeCopy)
    ->ArgNames({"sync", "md5"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);
BENCHMARK(Md5OfTheLargestFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace vscm
