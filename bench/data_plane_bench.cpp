// Push and pull of a tree through a file server's data plane on loopback, each measured in the
// same run as two references: the same bytes sent as raw frames over one loopback TLS
// connection, and `cp -r` of the tree. Each is printed beside each reference as "reference /
// ours" (1.0 is as fast, above 1 faster).
//
// The tree is $VSCM_BENCH_TREE when set (bench/run-all.sh sets it to the standard data set),
// else a generated mixed tree of $VSCM_BENCH_MIB MiB (default 512).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/tree_bench_util.h"
#include "foundation/crypto/md5_digest.h"
#include "foundation/text/unicode_text.h"
#include "tests/fileserver/transfer/transfer_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using bench_util::BenchTree;
using bench_util::Clock;
using bench_util::Run;
using bench_util::Seconds;
using namespace testing_util;

// Sends `total` bytes as 10 MiB raw frames over one loopback TLS connection and waits until the
// other side received them all; 0 when they did not arrive within a minute.
double TlsPipeSeconds(int64_t total) {
  std::atomic<int64_t> received{0};
  testing::TestListener listener;
  listener.set_on_auth([&](TcpConnection& c) {
    c.set_OnReceiveRawData([&](TcpConnection&, std::span<const uint8_t> b) {
      received += static_cast<int64_t>(b.size());
    });
  });
  listener.Start();
  auto client = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::Default,
                                      TcpConnectionTimeouts::Default);
  client->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
  client->SetUpAsClientSide("127.0.0.1", listener.port(), nullptr, false, std::nullopt,
                            std::nullopt);
  client->SendCommand(Auth());
  testing::WaitUntil([&] { return !listener.listener().Connections().empty(); });
  Bytes block(static_cast<size_t>(FileStreamCombiner::BlockSize), 7);
  const auto start = Clock::now();
  for (int64_t sent = 0; sent < total;) {
    const int64_t n = std::min<int64_t>(total - sent, static_cast<int64_t>(block.size()));
    client->SendRawData(block.data(), static_cast<size_t>(std::max<int64_t>(n, 4)));
    sent += n;
  }
  const bool all =
      testing::WaitUntil([&] { return received.load() >= total; }, std::chrono::seconds(60));
  const double s = all ? Seconds(start) : 0;
  client->Close();
  return s;
}

void RunOnce(benchmark::State& state);

void BM_DataPlanePushPull(benchmark::State& state) {
  for (auto _ : state) {
    RunOnce(state);
  }
}

void RunOnce(benchmark::State& state) {
  const bench_util::TreeBenchProcess process;
  if (!process.Ready(state)) return;
  const fs::path& scratch = process.scratch();
  const BenchTree& bench_tree = process.tree();
  const fs::path& tree = bench_tree.root;
  const auto& files = bench_tree.files;
  const int64_t total = bench_tree.total;

  // Each timed part starts with no dirty pages left by the one before, so none of them pays for
  // another's write-back.
  ::sync();
  const auto cp_start = Clock::now();
  Run({"cp", "-r", tree.string(), (scratch / "cp").string()});
  const double cp = Seconds(cp_start);
  ::sync();
  const double pipe = TlsPipeSeconds(total);

  DataPlaneFixture plane;
  auto contract = PushContract(1, files);
  plane.contracts().OnServerRegisterPushContract(contract);
  double push = 0;
  {
    DataClient client(plane.port(), PushAuth(1));
    ::sync();
    const auto start = Clock::now();
    if (client.Push(contract, tree) != ResultCode::Ok) std::fprintf(stderr, "push failed\n");
    push = Seconds(start);
  }
  std::vector<uint64_t> uids;
  std::vector<fs::path> targets;
  for (const auto& [name, size] : files) {
    uids.push_back(Utils::GenerateUID("s/repos/r/main" + Utils::ToLowerInvariant(name) + ",1"));
    targets.push_back(scratch / "pulled" / name.substr(1));
  }
  plane.contracts().OnServerRegisterPullContract(PullContract(2, uids));
  double pull = 0;
  {
    DataClient client(plane.port(), PullAuth(2));
    ::sync();
    const auto start = Clock::now();
    if (client.Pull(2, targets) != ResultCode::Ok) std::fprintf(stderr, "pull failed\n");
    pull = Seconds(start);
  }
  // Outside the timed parts: what came back is what was sent.
  size_t same = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path source = tree / files[i].first.substr(1);
    if (Utils::CalculateMD5(source) == Utils::CalculateMD5(targets[i])) ++same;
  }
  std::printf("pulled files identical to the sent ones: %zu of %zu\n", same, files.size());
  std::printf("tree: %zu files, %.1f MiB (a reference of 0 s did not complete)\n", files.size(),
              total / 1048576.0);
  state.counters["cp_over_push"] = bench_util::PrintRatio("push", {push}, "cp -r", {cp});
  state.counters["pipe_over_push"] = bench_util::PrintRatio("", {push}, "TLS pipe", {pipe});
  state.counters["cp_over_pull"] = bench_util::PrintRatio("pull", {pull}, "cp -r", {cp});
  state.counters["pipe_over_pull"] = bench_util::PrintRatio("", {pull}, "TLS pipe", {pipe});
}

BENCHMARK(BM_DataPlanePushPull)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm
