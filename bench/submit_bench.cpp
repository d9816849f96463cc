// The first submission of a tree through the protocol: marking every file for add, the
// submission with its push contract, the upload on a data connection to the in-process file
// server, the recording of the changelist, then `sync`. Measured in the same run as `cp -r` of
// the same tree followed by `sync`, and printed as a ratio to it: 1.0 is as fast, below 1.5
// meets the goal.
//
// The tree is $VSCM_BENCH_TREE when set (bench/run-all.sh sets it to the standard data set),
// else a generated mixed tree of $VSCM_BENCH_MIB MiB (default 512).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/tree_bench_util.h"
#include "tests/fileserver/transfer/transfer_test_util.h"
#include "tests/server/branches/submission_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using bench_util::BenchTree;
using bench_util::Clock;
using bench_util::Run;
using bench_util::Seconds;
using namespace testing_util;

void BM_FirstSubmit(benchmark::State& state) {
  for (auto _ : state) {
    const bench_util::TreeBenchProcess process;
    if (!process.Ready(state)) return;
    const fs::path& scratch = process.scratch();
    const BenchTree& bench_tree = process.tree();
    std::string error;
    const fs::path& tree = bench_tree.root;
    const std::vector<std::string> paths = bench_tree.Paths();
    const int64_t total = bench_tree.total;

    Run({"sync"});
    const auto cp_start = Clock::now();
    Run({"cp", "-r", tree.string(), (scratch / "cp").string()});
    Run({"sync"});
    const double cp = Seconds(cp_start);
    fs::remove_all(scratch / "cp");
    Run({"sync"});

    const fs::path location = scratch / "server";
    if (!SeedSubmissionServer(location, {}, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::unique_ptr<VorlenServer> server = StartSubmissionServer(location, &error);
    if (!server) {
      state.SkipWithError(error.c_str());
      return;
    }
    double submit = 0, mark = 0, sync = 0;
    SubmitDriver::Outcome outcome;
    {
      SubmitDriver driver(*server, tree);
      if (!driver.Connect("alice", "alice-secret") || driver.WaitForFileServer() == 0) {
        state.SkipWithError("sign-in or file server failed");
        return;
      }
      const auto start = Clock::now();
      outcome = driver.AddAndSubmit(paths, "first import");
      mark = outcome.MarkSeconds;
      const auto sync_start = Clock::now();
      Run({"sync"});
      sync = Seconds(sync_start);
      submit = Seconds(start);
      if (outcome.Marked != paths.size() || outcome.Actual != ResultCode::Ok) {
        std::fprintf(stderr, "submit failed: marked %zu of %zu, push %s, result %s\n",
                     outcome.Marked, paths.size(), ResultCodeToString(outcome.Pushed).c_str(),
                     ResultCodeToString(outcome.Actual).c_str());
      }
    }
    server->Shutdown(/*wait=*/true);
    std::printf("tree: %zu files, %.1f MiB\n", paths.size(), total / 1048576.0);
    std::printf("cp -r + sync %.2f s\n", cp);
    std::printf("first submit + sync %.2f s: %.2f x cp -r + sync\n", submit, submit / cp);
    std::printf(
        "  of which: marking %.2f s, submit request %.2f s, upload %.2f s, recording %.2f s, "
        "sync %.2f s\n",
        mark, outcome.SubmitSeconds, outcome.PushSeconds, outcome.RecordSeconds, sync);
    state.counters["submit_x_cp_sync"] = submit / cp;
  }
}

BENCHMARK(BM_FirstSubmit)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm
