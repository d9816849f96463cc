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

constexpr double kGoalKbPerFile = 1.5;

void BM_HostMemoryPerSubmittedFile(benchmark::State& state) {
  for (auto _ : state) {
    bench_util::ManyFilesSetting setting;
    std::string error;
    bench_util::VscmHost::TreeSubmission sub;
    if (!setting.host.Start(&error) || !setting.host.SubmitTree(setting.tree, &sub, &error)) {
      return bench_util::Fail(state, error);
    }
    const int64_t peak_kib = setting.host.HostPeakRssKiB();
    const double per_file = sub.HostKbPerFile();
    std::printf("setting up: vscm add %.1f s, submit-changelist %.1f s\n", sub.add, sub.submit);
    std::printf(
        "host-server memory: %.0f MB before the add, %.0f MB after the submission of %lld files "
        "(peak %.0f MB)\n",
        sub.host_before_kib / 1024.0, sub.host_after_kib / 1024.0,
        static_cast<long long>(sub.files), peak_kib / 1024.0);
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
