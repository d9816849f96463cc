// Branch storage and pending operations at scale, each beside a reference of the same size in
// the same run:
// - loading a branch of 10,000 and 100,000 stored changelists (one digest per 1,000), against
//   reading and parsing the same digest files alone; "MB" is the heap the loaded branch
//   holds;
// - one FileOp request of 10,000 and 100,000 adds (validation, ids, the JSON texts and the
//   atomic save of ops.json), against serialising the same operations and saving them once.
// "x_reference" is the time over the reference of the same size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "cli/startup.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/log_manager.h"
#include "server/branches/branch.h"
#include "tests/server/branches/standalone_branch.h"

namespace vscm {
namespace {
namespace fs = std::filesystem;

const fs::path& Root() {
  static const fs::path root = [] {
    RegisterProcessComponents();
    fs::path r = fs::temp_directory_path() / ("vscm-bench-branch-" + std::to_string(::getpid()));
    fs::create_directories(r);
    (void)LogManager::Configure((r / "bench.log").string(), /*console_echo=*/false);
    std::atexit([] { fs::remove_all(Root()); });
    return r;
  }();
  return root;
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

std::map<std::string, double>& References() {
  static std::map<std::string, double> r;
  return r;
}

void Report(benchmark::State& state, const std::string& kind, double total, bool reference) {
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["seconds"] = mean;
  const std::string key = kind + std::to_string(state.range(0));
  if (reference) {
    References()[key] = mean;
  } else if (References().count(key) && References()[key] > 0) {
    state.counters["x_reference"] = mean / References()[key];
  }
}

template <class F>
double Timed(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ParseDigests(benchmark::State& state) {
  const fs::path& location = StoredBranch(state.range(0));
  double total = 0;
  for (auto _ : state) {
    size_t loaded = 0;
    const double s = Timed([&] {
      for (const auto& e : fs::directory_iterator(BranchFolder(location) / "ChangeLists")) {
        auto cls = Utils::LoadAndDeserializeFromFile<std::vector<ChangeList>>(
            e.path() / "digest.json", nullptr, true);
        loaded += cls ? cls->size() : 0;
      }
    });
    if (loaded != static_cast<size_t>(state.range(0))) state.SkipWithError("digests incomplete");
    state.SetIterationTime(s);
    total += s;
  }
  Report(state, "load", total, true);
}

void BM_LoadBranch(benchmark::State& state) {
  const fs::path& location = StoredBranch(state.range(0));
  double total = 0, mb = 0;
  for (auto _ : state) {
    const double before = HeapMB();
    std::unique_ptr<Branch> branch;
    const double s = Timed([&] { branch = Load(location); });
    mb = std::max(mb, HeapMB() - before);
    if (branch->ChangeLists().size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("branch incomplete");
    }
    state.SetIterationTime(s);
    total += s;
  }
  state.counters["MB"] = mb;
  Report(state, "load", total, false);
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

void BM_SaveOpsOnce(benchmark::State& state) {
  const fs::path file = Root() / "reference/ops.json";
  fs::create_directories(file.parent_path());
  std::vector<FileOperation> ops = Adds(state.range(0));
  for (size_t i = 0; i < ops.size(); ++i) ops[i].SID = i + 1;
  double total = 0;
  for (auto _ : state) {
    const double s = Timed([&] {
      if (!Utils::SerializeAndSaveToFile(ops, file, nullptr, true).ok()) std::abort();
    });
    state.SetIterationTime(s);
    total += s;
  }
  Report(state, "fileop", total, true);
}

void BM_FileOpAdds(benchmark::State& state) {
  const fs::path location = Root() / ("fileop-" + std::to_string(state.range(0)));
  double total = 0;
  for (auto _ : state) {
    fs::remove_all(location);
    auto branch = Load(location);
    FileOpRequest request("Proj", "main", Adds(state.range(0)));
    std::shared_ptr<FileOpResult> result;
    const double s = Timed([&] { result = branch->OnFileOpRequest("alice", request); });
    if (!result->IsOk() || result->FileOpsToAdd->size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("request refused");
    }
    state.SetIterationTime(s);
    total += s;
  }
  Report(state, "fileop", total, false);
}

BENCHMARK(BM_ParseDigests)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LoadBranch)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_SaveOpsOnce)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_FileOpAdds)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace vscm
