// The central server's memory per submitted file: `vscm host-server` as a process of its own, a
// tree of many small files added and submitted in one changelist by `vscm add --directory:.` and
// `vscm submit-changelist` as a user runs them, and the host's resident memory read before the
// add and again once the submission is recorded. The host keeps the branch's whole history in
// memory, so what it holds per file is what a long history costs it. Printed as KB per file
// beside the goal of 1.5 KB, with "goal / ours" (1 or above: within the goal), and the host's
// peak on the way.
//
// The tree is $VSCM_BENCH_MANY when set (the standard "many" data set), else $VSCM_BENCH_FILES
// files (default 100,000) of 1-8 KiB made here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "bench/cli_bench_util.h"
#include "bench/tree_bench_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

constexpr double kGoalKbPerFile = 1.5;

void BM_HostMemoryPerSubmittedFile(benchmark::State& state) {
  for (auto _ : state) {
    bench_util::PrintLoad("at the start");
    if (const char* s = std::getenv("VSCM_BENCH_SCRATCH")) ::setenv("TMPDIR", s, 1);
    testing_util::TempDir scratch;
    const fs::path tree = bench_util::ManyFilesTree(scratch.path());
    std::string error;
    bench_util::VscmHost host(scratch.path() / "vscm");
    if (!host.Start(&error)) return bench_util::Fail(state, error);
    bench_util::Run({"cp", "-r", (tree / ".").string(), host.Root(1).string()});
    int64_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(tree)) files += e.is_regular_file();
    const int64_t before_kib = host.HostRssKiB();
    const double add = host.Timed({"add", "--directory:."}, host.Root(1), false, &error);
    const double submit =
        add > 0 ? host.Timed({"submit-changelist", "--clid:0", "--description:Many files"},
                             host.Root(1), false, &error)
                : 0;
    if (submit == 0 || files == 0) return bench_util::Fail(state, error);
    const int64_t after_kib = host.HostRssKiB();
    const int64_t peak_kib = host.HostPeakRssKiB();
    // KiB to KB: the goal is in thousands of bytes.
    const double per_file = static_cast<double>(after_kib - before_kib) * 1.024 / files;
    std::printf("setting up: vscm add %.1f s, submit-changelist %.1f s\n", add, submit);
    std::printf(
        "host-server memory: %.0f MB before the add, %.0f MB after the submission of %lld files "
        "(peak %.0f MB)\n",
        before_kib / 1024.0, after_kib / 1024.0, static_cast<long long>(files), peak_kib / 1024.0);
    std::printf("host-server memory per submitted file: %.2f KB, goal %.2f KB, goal / ours %.2f\n",
                per_file, kGoalKbPerFile, per_file > 0 ? kGoalKbPerFile / per_file : 0.0);
    bench_util::PrintLoad("at the end");
    state.counters["host_kb_per_file"] = per_file;
    state.counters["goal_over_ours"] = per_file > 0 ? kGoalKbPerFile / per_file : 0.0;
    state.counters["host_peak_mb"] = peak_kib / 1024.0;
  }
}

BENCHMARK(BM_HostMemoryPerSubmittedFile)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm
