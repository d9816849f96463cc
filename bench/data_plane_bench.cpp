// Push and pull of a tree through a file server's data plane on loopback, and the pull again
// split over four contracts and connections at once (as a workspace pulls a large tree), each
// measured in the same run as two references: the same bytes sent as raw frames over one
// loopback TLS connection, and `cp -r` of the tree. Each is printed beside each reference as
// "reference / ours" (1.0 is as fast, above 1 faster), the median of $VSCM_BENCH_ROUNDS
// (default 5) rounds whose order alternates. A failed push, pull or reference, or a pulled file
// that differs, ends the run with status 1.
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
#include <thread>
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

constexpr int kRounds = 5;

// The timings of one round, in seconds; 0 for a part that failed.
struct Round {
  double Push = 0, Pull = 0, PullSplit = 0, Copy = 0, Pipe = 0;
};

// The sessions of the split pull: as many as a workspace uses for a large pull.
constexpr size_t kPullSessions = 4;

// A push of the tree to a new data plane and a pull of it back into `dir`, each timed; false
// with `error` when either failed or what came back differs from what was sent.
bool PushAndPull(const BenchTree& bench_tree, const std::vector<UInt128>& source_md5,
                 const fs::path& dir, Round* round, std::string* error) {
  const fs::path& tree = bench_tree.root;
  const auto& files = bench_tree.files;
  DataPlaneFixture plane;
  auto contract = PushContract(1, files);
  plane.contracts().OnServerRegisterPushContract(contract);
  {
    DataClient client(plane.port(), PushAuth(1));
    ::sync();
    const auto start = Clock::now();
    const ResultCode pushed = client.Push(contract, tree);
    round->Push = Seconds(start);
    if (pushed != ResultCode::Ok) return *error = "push: " + ResultCodeToString(pushed), false;
  }
  std::vector<uint64_t> uids;
  std::vector<fs::path> targets;
  for (const auto& [name, size] : files) {
    uids.push_back(Utils::GenerateUID("s/repos/r/main" + Utils::ToLowerInvariant(name) + ",1"));
    targets.push_back(dir / "pulled" / name.substr(1));
  }
  plane.contracts().OnServerRegisterPullContract(PullContract(2, uids));
  {
    DataClient client(plane.port(), PullAuth(2));
    ::sync();
    const auto start = Clock::now();
    const ResultCode pulled = client.Pull(2, targets);
    round->Pull = Seconds(start);
    if (pulled != ResultCode::Ok) return *error = "pull: " + ResultCodeToString(pulled), false;
  }
  // Outside the timed parts: what came back is what was sent.
  const auto same = [&](const char* what) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (Utils::CalculateMD5(targets[i]) != source_md5[i]) {
        *error = std::string("the ") + what + " " + files[i].first + " differs from the sent one";
        return false;
      }
    }
    return true;
  };
  if (!same("pulled")) return false;
  fs::remove_all(dir / "pulled");

  // The same files as a workspace pulls a large tree: runs of the list of about equal bytes,
  // each a contract of its own on a connection of its own, all at once.
  std::vector<size_t> begin = {0};
  for (size_t i = 0, bytes = 0; i < files.size(); ++i) {
    bytes += static_cast<size_t>(files[i].second);
    if (begin.size() < kPullSessions &&
        bytes * kPullSessions >= static_cast<size_t>(bench_tree.total) * begin.size()) {
      begin.push_back(i + 1);
    }
  }
  begin.push_back(files.size());
  struct Session {
    uint64_t id;
    std::vector<fs::path> targets;
    std::unique_ptr<DataClient> client;
    ResultCode code = ResultCode::Failed;
  };
  std::vector<Session> sessions;
  for (size_t k = 0; k + 1 < begin.size(); ++k) {
    const auto from = static_cast<std::ptrdiff_t>(begin[k]);
    const auto to = static_cast<std::ptrdiff_t>(begin[k + 1]);
    if (from == to) continue;
    const uint64_t id = 10 + k;
    plane.contracts().OnServerRegisterPullContract(
        PullContract(id, std::vector<uint64_t>(uids.begin() + from, uids.begin() + to)));
    sessions.push_back({id, std::vector<fs::path>(targets.begin() + from, targets.begin() + to),
                        std::make_unique<DataClient>(plane.port(), PullAuth(id))});
  }
  ::sync();
  {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (Session& session : sessions) {
      threads.emplace_back(
          [&session] { session.code = session.client->Pull(session.id, session.targets); });
    }
    for (std::thread& t : threads) t.join();
    round->PullSplit = Seconds(start);
  }
  for (const Session& session : sessions) {
    if (session.code != ResultCode::Ok) {
      return *error = "split pull: " + ResultCodeToString(session.code), false;
    }
  }
  return same("split-pulled");
}

void BM_DataPlanePushPull(benchmark::State& state) {
  for (auto _ : state) {
    const bench_util::TreeBenchProcess process;
    if (!process.Ready(state)) return;
    const BenchTree& bench_tree = process.tree();
    std::vector<UInt128> source_md5;
    for (const auto& f : bench_tree.files) {
      source_md5.push_back(Utils::CalculateMD5(bench_tree.root / f.first.substr(1)));
    }
    // Ours and the references alternate which goes first from round to round.
    std::vector<Round> rounds;
    std::string error;
    const bool ok = bench_util::RunRounds<Round>(
        bench_util::Rounds(kRounds), process.scratch(),
        [&](int i, const fs::path& dir, Round* round, std::string* why) {
          const auto references = [&] {
            round->Copy =
                bench_util::CopyTreeSeconds(bench_tree.root, dir / "cp", /*and_sync=*/false);
            round->Pipe = TlsPipeSeconds(bench_tree.total);
            if (round->Copy == 0) return *why = "cp -r of the tree failed", false;
            if (round->Pipe == 0) return *why = "the TLS pipe did not complete", false;
            return true;
          };
          if (i % 2 == 0)
            return references() && PushAndPull(bench_tree, source_md5, dir, round, why);
          return PushAndPull(bench_tree, source_md5, dir, round, why) && references();
        },
        &rounds, &error);
    if (!ok) return bench_util::Fail(state, error);
    std::printf("tree: %zu files, %.1f MiB; median of %zu rounds, every pulled file identical\n",
                bench_tree.files.size(), bench_tree.total / 1048576.0, rounds.size());
    using bench_util::Column;
    const auto push = Column(rounds, &Round::Push), pull = Column(rounds, &Round::Pull);
    const auto cp = Column(rounds, &Round::Copy), pipe = Column(rounds, &Round::Pipe);
    state.counters["cp_over_push"] = bench_util::PrintRatio("push", push, "cp -r", cp);
    state.counters["pipe_over_push"] = bench_util::PrintRatio("", push, "TLS pipe", pipe);
    state.counters["cp_over_pull"] = bench_util::PrintRatio("pull", pull, "cp -r", cp);
    state.counters["pipe_over_pull"] = bench_util::PrintRatio("", pull, "TLS pipe", pipe);
    const auto split = Column(rounds, &Round::PullSplit);
    const std::string split_name = "pull, " + std::to_string(kPullSessions) + " connections";
    state.counters["cp_over_split_pull"] =
        bench_util::PrintRatio(split_name.c_str(), split, "cp -r", cp);
    state.counters["pipe_over_split_pull"] = bench_util::PrintRatio("", split, "TLS pipe", pipe);
  }
}

BENCHMARK(BM_DataPlanePushPull)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vscm

VSCM_BENCH_MAIN_WITH_STATUS()
