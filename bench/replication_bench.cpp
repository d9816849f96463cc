// Replication of a tree from the primary file server to a secondary one, measured in the same run
// as the reference: a client's pull of the same files from the primary, followed by `sync`, since
// the secondary has its files on the disk before it counts the changelist as replicated. The tree
// is submitted first (not timed) through the in-process "FS-DEFAULT"; then the pull and a new
// secondary file server (its key made beforehand) until it holds the changelist are timed, the
// first of the two alternating from round to round, each round against a new primary
// ($VSCM_BENCH_ROUNDS, default 5). Printed as the medians and "reference / ours", the pull's time
// over the replication's (goal: at least 0.9).
//
// The tree is $VSCM_BENCH_TREE when set (bench/run-all.sh sets it to the standard data set),
// else a generated mixed tree of $VSCM_BENCH_MIB MiB (default 512).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/tree_bench_util.h"
#include "fileserver/node/vorlen_file_server.h"
#include "tests/server/branches/submission_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using bench_util::BenchTree;
using bench_util::Clock;
using bench_util::Seconds;
using namespace testing_util;

// One round's figures.
struct ReplicationRound {
  double pull = 0, replication = 0;
};

// The reference: a client pulls every file of the changelist from the primary, then `sync`.
// Seconds, 0 when the pull failed.
double TimeClientPull(SubmitDriver& driver, int primary_port, const std::vector<std::string>& paths,
                      const fs::path& into) {
  RevisionsByUID wanted;
  std::vector<fs::path> targets;
  for (const std::string& p : paths) {
    wanted.insert_or_assign(Utils::GenerateUID(p), 1);
    targets.push_back(into / p.substr(1));
  }
  ::sync();
  const auto start = Clock::now();
  auto contract = driver.client().RequestPullFiles("Proj", "main", "FS-DEFAULT", wanted);
  ResultCode pulled = ResultCode::Failed;
  if (contract && contract->Code == ResultCode::Ok) {
    FileServerAuthPull auth;
    auth.User = driver.client().UserName();
    auth.ContractId = contract->SessionId;
    DataTransferClient data("127.0.0.1", primary_port, driver.certificate(), auth,
                            contract->FileServerCertificateSha256Thumbprint);
    if (data.connected()) pulled = data.Pull(contract->SessionId, targets);
  }
  ::sync();
  const double seconds = Seconds(start);
  fs::remove_all(into);
  return pulled == ResultCode::Ok ? std::max(1e-6, seconds) : 0;
}

// Ours: a secondary, started now, replicates the changelist on its first connected cycle. Its key
// is made before the clock starts: that is set-up, not replication. Seconds, 0 when it did not
// catch up.
double TimeReplication(VorlenServer& server, int64_t changelist, const fs::path& location) {
  auto own_certificate =
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("FS-TWO").value());
  ::sync();
  const auto start = Clock::now();
  VorlenFileServerOptions options;
  options.CycleInterval = std::chrono::milliseconds(20);
  VorlenFileServer secondary(std::move(options));
  bool replicated = false;
  if (secondary.Initialize(
          SecondaryFileServerParams(server, location, std::move(own_certificate)))) {
    const auto deadline = Clock::now() + std::chrono::minutes(10);
    while (Clock::now() < deadline) {
      if (secondary.storage()->GetLatestAvailableCLIDFromBranch("VORLEN", "Proj", "main") ==
          changelist) {
        replicated = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const double seconds = Seconds(start);
  secondary.Shutdown();
  return replicated ? std::max(1e-6, seconds) : 0;
}

// A round: a new primary with the tree submitted (not timed), then the client's pull and the
// replication, the first of the two alternating from round to round.
bool RunReplicationRound(int index, const fs::path& dir, const std::vector<std::string>& paths,
                         const fs::path& tree, ReplicationRound* round, std::string* error) {
  const fs::path location = dir / "server";
  const int primary_port = bench_util::FreeLoopbackPort();
  if (!SeedSubmissionServer(location, {}, error) ||
      !SeedSecondaryFileServer(location, "FS-TWO", "pw2", primary_port, error)) {
    return false;
  }
  std::unique_ptr<VorlenServer> server = StartSubmissionServer(location, error, primary_port);
  if (!server) return false;
  SubmitDriver driver(*server, tree);
  if (!driver.Connect("alice", "alice-secret") || driver.WaitForFileServer() == 0) {
    *error = "sign-in or file server failed";
    return false;
  }
  const SubmitDriver::Outcome submitted = driver.AddAndSubmit(paths, "first import");
  if (submitted.Marked != paths.size() || submitted.Actual != ResultCode::Ok) {
    *error = "the submission failed";
    return false;
  }
  auto pull = [&] { round->pull = TimeClientPull(driver, primary_port, paths, dir / "pulled"); };
  auto replicate = [&] {
    round->replication = TimeReplication(*server, submitted.ChangeListId, dir / "fs2");
  };
  if (index % 2 == 0) {
    pull();
    replicate();
  } else {
    replicate();
    pull();
  }
  server->Shutdown(/*wait=*/true);
  if (round->pull == 0) *error = "the client's pull failed";
  if (round->replication == 0) *error = "the secondary did not catch up";
  return round->pull > 0 && round->replication > 0;
}

void BM_Replication(benchmark::State& state) {
  for (auto _ : state) {
    const bench_util::TreeBenchProcess process;
    if (!process.Ready(state)) return;
    const BenchTree& bench_tree = process.tree();
    const std::vector<std::string> paths = bench_tree.Paths();
    std::vector<ReplicationRound> rounds;
    std::string error;
    const bool ok = bench_util::RunRounds(
        bench_util::Rounds(5), process.scratch(),
        [&](int i, const fs::path& dir, ReplicationRound* round, std::string* e) {
          return RunReplicationRound(i, dir, paths, bench_tree.root, round, e);
        },
        &rounds, &error);
    if (!ok) {
      bench_util::Fail(state, error);
      return;
    }
    std::printf("tree: %zu files, %.1f MiB; median of %zu rounds, order alternated\n", paths.size(),
                bench_tree.total / 1048576.0, rounds.size());
    state.counters["pull_over_replication"] = bench_util::PrintRatio(
        "replication to a secondary", bench_util::Column(rounds, &ReplicationRound::replication),
        "a client's pull", bench_util::Column(rounds, &ReplicationRound::pull));
  }
}

BENCHMARK(BM_Replication)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm

VSCM_BENCH_MAIN_WITH_STATUS()
