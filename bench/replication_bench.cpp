// Replication of a tree from the primary file server to a secondary one, measured in the same run
// as the reference: a client's pull of the same files from the primary. The tree is submitted
// first (not timed) through the in-process "FS-DEFAULT"; then the pull is timed, and then a
// secondary file server (its key made beforehand) is started and timed until it holds the
// changelist. Printed as both times and "reference / ours", the pull's time over the
// replication's (goal: at least 0.9).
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

void BM_Replication(benchmark::State& state) {
  for (auto _ : state) {
    const bench_util::TreeBenchProcess process;
    if (!process.Ready(state)) return;
    const fs::path& scratch = process.scratch();
    const BenchTree& bench_tree = process.tree();
    const fs::path& tree = bench_tree.root;
    const std::vector<std::string> paths = bench_tree.Paths();
    const int64_t total = bench_tree.total;

    std::string error;
    const fs::path location = scratch / "server";
    const int primary_port = bench_util::FreeLoopbackPort();
    if (!SeedSubmissionServer(location, {}, &error) ||
        !SeedSecondaryFileServer(location, "FS-TWO", "pw2", primary_port, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::unique_ptr<VorlenServer> server = StartSubmissionServer(location, &error, primary_port);
    if (!server) {
      state.SkipWithError(error.c_str());
      return;
    }
    SubmitDriver driver(*server, tree);
    if (!driver.Connect("alice", "alice-secret") || driver.WaitForFileServer() == 0) {
      state.SkipWithError("sign-in or file server failed");
      return;
    }
    const SubmitDriver::Outcome submitted = driver.AddAndSubmit(paths, "first import");
    if (submitted.Marked != paths.size() || submitted.Actual != ResultCode::Ok) {
      state.SkipWithError("the submission failed");
      return;
    }

    // The reference: a client pulls every file of the changelist from the primary.
    RevisionsByUID wanted;
    std::vector<fs::path> targets;
    for (const std::string& p : paths) {
      wanted.insert_or_assign(Utils::GenerateUID(p), 1);
      targets.push_back(scratch / "pulled" / p.substr(1));
    }
    ::sync();
    const auto pull_start = Clock::now();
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
    const double pull = Seconds(pull_start);
    fs::remove_all(scratch / "pulled");

    // The secondary, started now, replicates the changelist on its first connected cycle. Its
    // key is made before the clock starts: that is set-up, not replication.
    auto own_certificate =
        std::make_shared<const Certificate>(Certificate::CreateSelfSigned("FS-TWO").value());
    ::sync();
    const auto replication_start = Clock::now();
    VorlenFileServerOptions options;
    options.CycleInterval = std::chrono::milliseconds(20);
    VorlenFileServer secondary(std::move(options));
    VorlenFileServerParams p;
    p.Name = "FS-TWO";
    p.Password = "pw2";
    p.OwnEndPoint = "localhost:0";
    p.ServerEndPoint = "127.0.0.1:" + std::to_string(server->ListenerPort());
    p.ServerSha256Thumbprint = server->certificate()->Sha256Thumbprint();
    p.Location = (scratch / "fs2").string();
    p.OwnCertificate = std::move(own_certificate);
    bool replicated = false;
    if (secondary.Initialize(std::move(p))) {
      const auto deadline = Clock::now() + std::chrono::minutes(10);
      while (Clock::now() < deadline) {
        if (secondary.storage()->GetLatestAvailableCLIDFromBranch("VORLEN", "Proj", "main") ==
            submitted.ChangeListId) {
          replicated = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    const double replication = Seconds(replication_start);
    secondary.Shutdown();
    server->Shutdown(/*wait=*/true);

    std::printf("tree: %zu files, %.1f MiB; pull %s, replication %s\n", paths.size(),
                total / 1048576.0, ResultCodeToString(pulled).c_str(),
                replicated ? "caught up" : "did not catch up");
    state.counters["pull_over_replication"] = bench_util::PrintRatio(
        "replication to a secondary", {replication}, "a client's pull", {pull});
  }
}

BENCHMARK(BM_Replication)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm
