// Branch storage and pending operations at scale, each beside a reference of the same size timed
// in the same rounds (the order of the two alternating), as medians of $VSCM_BENCH_ROUNDS
// rounds (default 5) and "reference / ours":
// - loading a branch of 10,000 and 100,000 stored changelists (one digest per 1,000), beside
//   reading and parsing the same digest files alone (goal: within 1.5 x, a ratio of at least
//   0.67); "MB" is the heap the loaded branch holds;
// - one FileOp request of 10,000 and 100,000 adds (validation, ids, the JSON texts and the
//   atomic save of ops.json), beside serialising the same operations and saving them once
//   (goal: within 3 x, a ratio of at least 0.33).
// Everything is written below one temporary folder, removed when the program ends.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "bench/tree_bench_util.h"
#include "cli/startup.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/log_manager.h"
#include "server/branches/branch.h"
#include "tests/server/branches/standalone_branch.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;
using bench_util::Clock;
using bench_util::Seconds;

constexpr int kRounds = 5;

// The folder everything is written to. A static object, so its destructor removes the folder
// when the program ends (also when a benchmark stopped early).
const fs::path& Root() {
  static const testing_util::TempDir dir = [] {
    RegisterProcessComponents();
    return testing_util::TempDir();
  }();
  static const bool logging =
      LogManager::Configure((dir.path() / "bench.log").string(), /*console_echo=*/false).ok();
  (void)logging;
  return dir.path();
}

std::unique_ptr<Branch> Load(const fs::path& location) {
  return testing_util::LoadStandaloneMain(location.string());
}

fs::path BranchFolder(const fs::path& location) { return location / "Repos/Proj/Branches/main"; }

// A branch of `count` changelists of one add each, in 100 folders, stored as digests.
const fs::path& StoredBranch(int64_t count) {
  static std::map<int64_t, fs::path> made;
  auto& location = made[count];
  if (!location.empty()) return location;
  location = Root() / ("history-" + std::to_string(count));
  std::map<uint64_t, std::vector<ChangeList>> buckets;
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t id = 1000 + static_cast<uint64_t>(i);
    ChangeList cl;
    cl.Id = id;
    cl.R = RepositoryStrings::Intern("Proj");
    cl.B = BranchStrings::Intern("main");
    cl.U = UserStrings::Intern("alice");
    cl.W = WorkspaceStrings::Intern("desk");
    cl.D = "change " + std::to_string(id);
    cl.T = 639012345678901234;
    ChangeList::Operation op;
    op.Op = OpStringConverter::Verb("add");
    op.F = "/src/d" + std::to_string(i % 100) + "/file" + std::to_string(id) + ".txt";
    op.RUID = Utils::GenerateUID(*op.F);
    op.R = 1;
    op.FS = 1024;
    op.MD5 = 12345;
    cl.O->push_back(op);
    buckets[id / 1000].push_back(std::move(cl));
  }
  for (const auto& [bucket, cls] : buckets) {
    const fs::path digest =
        BranchFolder(location) / ("ChangeLists/" + std::to_string(bucket)) / "digest.json";
    fs::create_directories(digest.parent_path());
    if (!Utils::SerializeAndSaveToFile(cls, digest, nullptr, true).ok()) std::abort();
  }
  return location;
}

// Heap bytes in use, in MB: what a loaded branch holds, whatever the allocator keeps cached.
double HeapMB() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

// Prints the medians and their ratio, and gives them to the benchmark's counters.
void Report(benchmark::State& state, const std::string& what, const char* reference,
            const bench_util::PairedSeconds& t) {
  state.counters["reference_over_ours"] =
      bench_util::PrintRatio(what.c_str(), t.ours, reference, t.reference);
  state.counters["seconds"] = bench_util::Median(t.ours);
  state.counters["reference_seconds"] = bench_util::Median(t.reference);
}

void BM_LoadBranch(benchmark::State& state) {
  const int64_t count = state.range(0);
  const fs::path& location = StoredBranch(count);
  for (auto _ : state) {
    double mb = 0;
    bool complete = true;
    const auto parse = [&] {
      size_t loaded = 0;
      // The parsed digests are held until the clock stops, as the loaded branch holds its
      // changelists: both fill fresh memory, and both are freed outside the clock.
      std::vector<std::vector<ChangeList>> held;
      const auto start = Clock::now();
      for (const auto& e : fs::directory_iterator(BranchFolder(location) / "ChangeLists")) {
        auto cls = Utils::LoadAndDeserializeFromFile<std::vector<ChangeList>>(
            e.path() / "digest.json", nullptr, true);
        loaded += cls ? cls->size() : 0;
        if (cls) held.push_back(std::move(*cls));
      }
      const double s = Seconds(start);
      complete = complete && loaded == static_cast<size_t>(count);
      return s;
    };
    const auto load = [&] {
      const double before = HeapMB();
      const auto start = Clock::now();
      std::unique_ptr<Branch> branch = Load(location);
      const double s = Seconds(start);
      mb = std::max(mb, HeapMB() - before);
      complete = complete && branch->ChangeLists().size() == static_cast<size_t>(count);
      return s;
    };
    const auto t = bench_util::TimePaired(bench_util::Rounds(kRounds), load, parse);
    if (!complete) state.SkipWithError("a branch or digest was incomplete");
    Report(state, "load of " + std::to_string(count) + " changelists", "parsing the digests", t);
    state.counters["MB"] = mb;
  }
}

std::vector<FileOperation> Adds(int64_t count) {
  std::vector<FileOperation> ops;
  ops.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const std::string path =
        "/src/d" + std::to_string(i % 100) + "/new" + std::to_string(i) + ".txt";
    ops.emplace_back("Proj", "main", 7, "desk", path, Utils::GenerateUID(path), "add", 1);
  }
  return ops;
}

void BM_FileOpAdds(benchmark::State& state) {
  const int64_t count = state.range(0);
  const fs::path location = Root() / ("fileop-" + std::to_string(count));
  const fs::path reference_file = Root() / ("reference-" + std::to_string(count)) / "ops.json";
  // The reference writes what the request records: the same operations with their ids and the
  // acting user, so both files come out byte for byte the same (checked below).
  std::vector<FileOperation> numbered = Adds(count);
  for (size_t i = 0; i < numbered.size(); ++i) {
    numbered[i].SID = i + 1;
    numbered[i].U = "alice";
  }
  const auto file_text = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (auto _ : state) {
    bool ok = true;
    const auto save_once = [&] {
      // Like the request's, the save writes a new file rather than replacing one.
      fs::remove_all(reference_file.parent_path());
      const auto start = Clock::now();
      ok = Utils::SerializeAndSaveToFile(numbered, reference_file, nullptr, true).ok() && ok;
      return Seconds(start);
    };
    const auto file_op = [&] {
      fs::remove_all(location);
      auto branch = Load(location);
      FileOpRequest request("Proj", "main", Adds(count));
      const auto start = Clock::now();
      std::shared_ptr<FileOpResult> result = branch->OnFileOpRequest("alice", request);
      const double s = Seconds(start);
      ok = ok && result->IsOk() && result->FileOpsToAdd->size() == static_cast<size_t>(count);
      return s;
    };
    const auto t = bench_util::TimePaired(bench_util::Rounds(kRounds), file_op, save_once);
    if (!ok) state.SkipWithError("the request was refused or a save failed");
    if (file_text(BranchFolder(location) / "FileOps/ops.json") != file_text(reference_file)) {
      state.SkipWithError("the request saved other operations than the reference");
    }
    Report(state, "FileOp of " + std::to_string(count) + " adds", "serialise + save once", t);
  }
}

BENCHMARK(BM_LoadBranch)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_FileOpAdds)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace vscm
