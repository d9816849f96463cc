// The road's rows on many small files, built into cli_road_bench beside the mixed tree's rows
// (BENCHMARK_FILTER=StatusOfManyFiles runs them alone).
// `vscm reconcile` and `vscm status` as processes in a synced workspace of many small files,
// beside `git status` and `svn status` on the same tree, in the same run: the tree is submitted
// from one workspace (`add`, `submit-changelist`) and synced into a second with `vscm sync`
// against a server hosted by `vscm host-server`; git's repository keeps its folder apart and
// names the second workspace as its work tree, so both read the same files; Subversion's working
// copy is a checkout of the same tree through a local svnserve. Each figure is the median of 7
// rounds, the order of the four commands turning from round to round, printed as ours, the
// reference, and "reference / ours" (above 1: we are faster). The caches are warm for all four.
//
// The tree is $VSCM_BENCH_MANY when set (the standard "many" data set: 100,000 files of 1-8 KiB
// in 1,080 folders), else $VSCM_BENCH_FILES files (default 100,000) of the same shape made here.
// Set up on the way, once: the client's peak resident memory of `add --directory:.`, the host's
// memory per submitted file, and `status` in the first workspace straight after the submission
// beside the same `status` run again; the machine's load is printed at the start and the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/cli_bench_util.h"
#include "bench/tree_bench_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using bench_util::Clock;
using bench_util::PrintRatio;
using bench_util::Seconds;

constexpr int kRounds = 7;

void BM_StatusOfManyFiles(benchmark::State& state) {
  for (auto _ : state) {
    bench_util::ManyFilesSetting setting;
    const testing_util::TempDir& scratch = setting.scratch;
    const fs::path& tree = setting.tree;
    bench_util::VscmHost& host = setting.host;
    std::string error;
    if (!host.Start(&error)) return bench_util::Fail(state, error);
    // Setting up, timed for the record only.
    bench_util::VscmHost::TreeSubmission sub;
    const double submit = host.SubmitTree(tree, &sub, &error) ? sub.submit : 0;
    const int64_t files = sub.files;
    // The first command after the submission, and the same command again.
    const double first_status =
        submit > 0 ? host.Timed({"status"}, host.Root(1), false, &error) : 0;
    const double again_status =
        first_status > 0 ? host.Timed({"status"}, host.Root(1), false, &error) : 0;
    const double sync = again_status > 0 ? host.Timed({"sync"}, host.Root(2), true, &error) : 0;
    if (sync == 0) {
      std::fprintf(stderr, "%s\n", error.c_str());
      state.SkipWithError(error.c_str());
      return;
    }
    const fs::path ws = host.Root(2);
    const std::string git = "git --git-dir='" + (scratch.path() / "git").string() +
                            "' --work-tree='" + ws.string() + "' ";
    const auto git_start = Clock::now();
    const bool git_ok =
        std::system(("cd '" + ws.string() + "' && " + git + "init -q && " + git + "add -A && " +
                     git + "-c user.name=b -c user.email=b@b commit -q -m t > /dev/null 2>&1")
                        .c_str()) == 0;
    const double git_setup = Seconds(git_start);
    bench_util::SvnServe svn(scratch.path() / "svnserve");
    const fs::path wc = scratch.path() / "svn-wc";
    const double svn_import = svn.Start() ? svn.Import(tree) : 0;
    const double svn_checkout = svn_import > 0 ? svn.Checkout(wc) : 0;
    if (!git_ok || svn_checkout == 0) {
      state.SkipWithError("the git or Subversion reference could not be made");
      return;
    }
    std::printf(
        "setting up: vscm add %.1f s, submit-changelist %.1f s, sync %.1f s; git init + "
        "add + commit %.1f s; svn import %.1f s, checkout %.1f s\n",
        sub.add, submit, sync, git_setup, svn_import, svn_checkout);
    std::printf(
        "vscm status in the first workspace: first after the submission %.2f s, again "
        "%.2f s (again / first %.2f)\n",
        first_status, again_status, again_status / first_status);
    std::printf(
        "host-server memory: %.0f MB before the add, %.0f MB after the submission of %lld "
        "files: %.2f KB per file\n",
        sub.host_before_kib / 1024.0, sub.host_after_kib / 1024.0, static_cast<long long>(files),
        sub.HostKbPerFile());
    std::printf("client peak RSS of add --directory:. on %lld files: %.0f MB\n",
                static_cast<long long>(files), sub.add_peak_kib / 1024.0);
    state.counters["host_kb_per_file"] = sub.HostKbPerFile();
    state.counters["add_peak_mb"] = sub.add_peak_kib / 1024.0;
    state.counters["again_over_first_status"] = again_status / first_status;

    const auto timed = [&](const std::function<bool()>& run) {
      const auto start = Clock::now();
      return run() ? Seconds(start) : 0.0;
    };
    const std::vector<std::function<bool()>> commands = {
        [&] { return host.Timed({"reconcile"}, ws, false, &error) > 0; },
        [&] { return host.Timed({"status"}, ws, false, &error) > 0; },
        [&] {
          return std::system(
                     ("cd '" + ws.string() + "' && " + git + "status --porcelain > /dev/null 2>&1")
                         .c_str()) == 0;
        },
        [&] { return svn.Status(wc) > 0; },
    };
    // Warm every cache once (git's index settles after its first status).
    for (const auto& c : commands) c();
    std::vector<std::vector<double>> seconds(commands.size());
    const int wanted = bench_util::Rounds(kRounds);
    for (int round = 0; round < wanted; ++round) {
      for (size_t k = 0; k < commands.size(); ++k) {
        const size_t which = (k + static_cast<size_t>(round)) % commands.size();
        const double s = timed(commands[which]);
        if (s == 0) {
          std::fprintf(stderr, "command %zu failed: %s\n", which, error.c_str());
          state.SkipWithError("a command failed");
          return;
        }
        seconds[which].push_back(s);
      }
    }
    host.Profile("reconcile", {"reconcile"}, ws);
    host.Profile("status", {"status"}, ws);
    std::printf("medians of %d rounds\n", wanted);
    bench_util::PrintLoad("at the end");
    state.counters["git_over_reconcile"] =
        PrintRatio("vscm reconcile", seconds[0], "git status", seconds[2]);
    state.counters["svn_over_reconcile"] = PrintRatio("", seconds[0], "svn status", seconds[3]);
    state.counters["git_over_status"] =
        PrintRatio("vscm status", seconds[1], "git status", seconds[2]);
    state.counters["svn_over_status"] = PrintRatio("", seconds[1], "svn status", seconds[3]);
  }
}

BENCHMARK(BM_StatusOfManyFiles)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm
