// Replication of a tree from the primary file server to a secondary one, measured in the same run
// as the reference: a client's pull of the same files from the primary. The tree is submitted
// first (not timed) through the in-process "FS-DEFAULT"; then the pull is timed, and then a
// secondary file server is started and timed until it holds the changelist. Printed as the ratio
// of the replication to the pull.
//
// The tree is $VSCM_BENCH_TREE when set (bench/run-all.sh sets it to the standard data set),
// else a generated mixed tree of $VSCM_BENCH_MIB MiB (default 512).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/tree_bench_util.h"
#include "cli/startup.h"
#include "fileserver/node/vorlen_file_server.h"
#include "foundation/files/application_data_path.h"
#include "tests/server/branches/submission_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using bench_util::BenchTree;
using bench_util::Clock;
using bench_util::OpenBenchTree;
using bench_util::Seconds;
using namespace testing_util;

// A loopback port that was free a moment ago; 0 when none could be had.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

void BM_Replication(benchmark::State& state) {
  for (auto _ : state) {
    RegisterProcessComponents();
    if (const char* s = std::getenv("VSCM_BENCH_SCRATCH")) ::setenv("TMPDIR", s, 1);
    TempDir scratch;
    std::string error;
    if (!Utils::SetApplicationDataPathPathOverride((scratch.path() / "appdata").string(), &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    (void)LogManager::Configure((scratch.path() / "bench.log").string(), false);
    const BenchTree bench_tree = OpenBenchTree(scratch.path());
    const fs::path& tree = bench_tree.root;
    const std::vector<std::string> paths = bench_tree.Paths();
    const int64_t total = bench_tree.total;

    const fs::path location = scratch.path() / "server";
    const int primary_port = FreeLoopbackPort();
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
      targets.push_back(scratch.path() / "pulled" / p.substr(1));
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
    fs::remove_all(scratch.path() / "pulled");

    // The secondary, started now, replicates the changelist on its first connected cycle.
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
    p.Location = (scratch.path() / "fs2").string();
    p.OwnCertificate =
        std::make_shared<const Certificate>(Certificate::CreateSelfSigned("FS-TWO").value());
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

    std::printf("tree: %zu files, %.1f MiB\n", paths.size(), total / 1048576.0);
    std::printf("pull from the primary %.2f s (%s)\n", pull, ResultCodeToString(pulled).c_str());
    std::printf("replication to a secondary %.2f s (%s): %.2f x the pull\n", replication,
                replicated ? "caught up" : "did not catch up", replication / pull);
    state.counters["replication_x_pull"] = replication / pull;
  }
}

BENCHMARK(BM_Replication)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm
