// The first submission of a tree through the protocol: marking every file for add, the
// submission with its push contract, the upload on a data connection to the in-process file
// server, the recording of the changelist, then `sync`. Measured in the same run as `cp -r` of
// the same tree followed by `sync`, and printed beside it with "reference / ours" (1.0 is as
// fast, above 1 faster), the median of $VSCM_BENCH_ROUNDS (default 5) rounds whose order
// alternates; each round submits to a new server. A failed round ends the run with status 1.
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

constexpr int kRounds = 5;

// The timings of one round, in seconds.
struct Round {
  double Submit = 0, Copy = 0;  // ours (marking to `sync`) and `cp -r` + `sync`
  double Mark = 0, Request = 0, Push = 0, Record = 0, Sync = 0;  // the parts of Submit
};

// A new server below `dir`, the first submission of the tree to it and `sync`, timed; false
// with `error` when any step failed.
bool SubmitOnce(const BenchTree& bench_tree, const fs::path& dir, Round* round,
                std::string* error) {
  const fs::path location = dir / "server";
  if (!SeedSubmissionServer(location, {}, error)) return false;
  std::unique_ptr<VorlenServer> server = StartSubmissionServer(location, error);
  if (!server) return false;
  bool ok = false;
  {
    SubmitDriver driver(*server, bench_tree.root);
    if (driver.Connect("alice", "alice-secret") && driver.WaitForFileServer() != 0) {
      const std::vector<std::string> paths = bench_tree.Paths();
      Run({"sync"});
      const auto start = Clock::now();
      const SubmitDriver::Outcome outcome = driver.AddAndSubmit(paths, "first import");
      const auto sync_start = Clock::now();
      Run({"sync"});
      round->Sync = Seconds(sync_start);
      round->Submit = Seconds(start);
      round->Mark = outcome.MarkSeconds;
      round->Request = outcome.SubmitSeconds;
      round->Push = outcome.PushSeconds;
      round->Record = outcome.RecordSeconds;
      ok = outcome.Marked == paths.size() && outcome.Actual == ResultCode::Ok;
      if (!ok) {
        *error = "submit failed: marked " + std::to_string(outcome.Marked) + " of " +
                 std::to_string(paths.size()) + ", push " + ResultCodeToString(outcome.Pushed) +
                 ", result " + ResultCodeToString(outcome.Actual);
      }
    } else {
      *error = "sign-in or file server failed";
    }
  }
  server->Shutdown(/*wait=*/true);
  server.reset();
  fs::remove_all(location);
  return ok;
}

void BM_FirstSubmit(benchmark::State& state) {
  for (auto _ : state) {
    const bench_util::TreeBenchProcess process;
    if (!process.Ready(state)) return;
    const BenchTree& bench_tree = process.tree();
    // Ours and the reference alternate which goes first from round to round.
    std::vector<Round> rounds;
    std::string error;
    const bool ok = bench_util::RunRounds<Round>(
        bench_util::Rounds(kRounds), process.scratch(),
        [&](int i, const fs::path& dir, Round* round, std::string* why) {
          const auto reference = [&] {
            round->Copy = bench_util::CopyAndSyncSeconds(bench_tree.root, dir / "cp");
            return round->Copy > 0 || (*why = "cp -r of the tree failed", false);
          };
          if (i % 2 == 0) return reference() && SubmitOnce(bench_tree, dir, round, why);
          return SubmitOnce(bench_tree, dir, round, why) && reference();
        },
        &rounds, &error);
    if (!ok) return bench_util::Fail(state, error);
    using bench_util::Column;
    using bench_util::Median;
    std::printf("tree: %zu files, %.1f MiB; median of %zu rounds\n", bench_tree.files.size(),
                bench_tree.total / 1048576.0, rounds.size());
    state.counters["cp_sync_over_submit"] =
        bench_util::PrintRatio("first submit + sync", Column(rounds, &Round::Submit),
                               "cp -r + sync", Column(rounds, &Round::Copy));
    std::printf(
        "  of which (medians): marking %.2f s, submit request %.2f s, upload %.2f s, recording "
        "%.2f s, sync %.2f s\n",
        Median(Column(rounds, &Round::Mark)), Median(Column(rounds, &Round::Request)),
        Median(Column(rounds, &Round::Push)), Median(Column(rounds, &Round::Record)),
        Median(Column(rounds, &Round::Sync)));
  }
}

BENCHMARK(BM_FirstSubmit)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm

VSCM_BENCH_MAIN_WITH_STATUS()
