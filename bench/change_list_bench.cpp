// One stored changelist of 1,000 to 100,000 operations in the indented form the server and the
// workspaces store, read and written beside references on the same text: Boost.JSON's bare
// event parser for reading, boost::json::serialize of the same document for writing. Also the
// heap each operation takes once read.
//
// The operations are the files of the standard "many" data set (100,000 files of 1-8 KiB in
// folders 4 deep), whose layout comes from dataset.py in the shared benchmark folder
// ($VSCM_BENCH_SHARED, as bench/run-all.sh exports it, or ../shared/bench beside the repository);
// otherwise the benchmark makes files of the same shape.
// A quarter of the operations are deletes (no size or digest) and 2% carry a move source.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "bench/json_bench_util.h"
#include "bench/tree_bench_util.h"
#include "cli/startup.h"
#include "foundation/json/json_text.h"
#include "protocol/model/change_list.h"

namespace vscm {
namespace {

constexpr int kStandardOperations = 100'000;

struct FileEntry {
  std::string path;
  int64_t size = 0;
};

// The "many" layout of the shared data set script: path, kind and size per line.
std::vector<FileEntry> SharedLayout() {
  std::vector<FileEntry> files;
  const auto dir = bench_util::SharedBenchFolder("dataset.py");
  if (dir.empty()) return files;
  const std::string command =
      "python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); "
      "import dataset\nfor p, k, s in dataset.layout(\"many\"): "
      "print(p, s)' '" +
      dir.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return files;
  char path[512];
  long long size = 0;
  while (std::fscanf(pipe, "%511s %lld", path, &size) == 2) files.push_back({path, size});
  pclose(pipe);
  return files;
}

// The same shape made here: 6x6x6x5 folders, sizes from 1 to 8 KiB, three quarters text.
std::vector<FileEntry> MadeLayout() {
  std::mt19937_64 rng(20261218);
  std::vector<FileEntry> files;
  const char* text_ext[] = {".cpp", ".h", ".txt", ".json"};
  for (int i = 0; i < kStandardOperations; ++i) {
    const uint64_t leaf = rng() % (6 * 6 * 6 * 5);
    char path[96];
    std::snprintf(path, sizeof path, "m%02d/n%02d/o%02d/p%02d/f%06d%s",
                  static_cast<int>(leaf / 180), static_cast<int>(leaf / 30 % 6),
                  static_cast<int>(leaf / 5 % 6), static_cast<int>(leaf % 5), i,
                  rng() % 4 != 0 ? text_ext[rng() % 4] : ".dat");
    files.push_back({path, static_cast<int64_t>(1024 + rng() % 7169)});
  }
  return files;
}

const std::vector<FileEntry>& Layout() {
  static const std::vector<FileEntry> files = [] {
    auto shared = SharedLayout();
    if (shared.size() == kStandardOperations) return shared;
    return MadeLayout();
  }();
  return files;
}

ChangeList Sample(int operations) {
  static const bool registered = (RegisterProcessComponents(), true);
  (void)registered;
  ChangeList c;
  c.R = RepositoryStrings::Intern("Game");
  c.B = BranchStrings::Intern("main");
  c.U = UserStrings::Intern("alice");
  c.W = WorkspaceStrings::Intern("alice-desk");
  c.D = "Import of the standard data set";
  c.T = 639'012'345'678'901'234ull;
  c.Id = 123'456;
  const char* verbs[] = {"add", "edit", "delete", "edit"};
  c.O->reserve(static_cast<size_t>(operations));
  for (int i = 0; i < operations; ++i) {
    const FileEntry& file = Layout()[static_cast<size_t>(i)];
    ChangeList::Operation op;
    op.Op = OpStringConverter::Verb(verbs[i % 4]);
    op.F = "/" + file.path;
    op.RUID = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
    op.R = static_cast<uint32_t>(1 + i % 9);
    if (i % 4 != 2) {
      op.FS = file.size;
      op.MD5 = (UInt128{op.RUID} << 64) | UInt128{~op.RUID};
    }
    if (i % 50 == 0) {
      op.MS = ChangeList::MoveInformation{"main", "/old/" + file.path, op.RUID ^ 0xFFFF, 3};
    }
    c.O->push_back(std::move(op));
  }
  return c;
}

void BM_ChangeListWriteIndentedVsSerialize(benchmark::State& state) {
  bench::WriteBesideSerialize(state, Sample(static_cast<int>(state.range(0))), true,
                              static_cast<double>(state.range(0)));
}
BENCHMARK(BM_ChangeListWriteIndentedVsSerialize)->Arg(1'000)->Arg(10'000)->Arg(100'000);

void BM_ChangeListReadVsBareParser(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  bench::ReadBesideBareParser<ChangeList>(
      state, *Utils::SerializeJson(Sample(static_cast<int>(n)), /*indented=*/true),
      static_cast<double>(n), [n](const ChangeList& cl) { return cl.O->size() == n; });
}
BENCHMARK(BM_ChangeListReadVsBareParser)->Arg(1'000)->Arg(10'000)->Arg(100'000);

// The heap a read changelist holds, per operation, with the size of one operation record.
void BM_ChangeListMemoryPerOperation(benchmark::State& state) {
  const std::string text = *Utils::SerializeJson(Sample(kStandardOperations), true);
  double per_op = 0;
  for (auto _ : state) {
    // Small blocks and mapped ones (the operations' array) both count.
    auto heap = [] {
      const struct mallinfo2 m = mallinfo2();
      return m.uordblks + m.hblkhd;
    };
    const size_t before = heap();
    auto r = Utils::DeserializeJson<ChangeList>(text);
    const size_t after = heap();
    per_op = static_cast<double>(after - before) / kStandardOperations;
    benchmark::DoNotOptimize(r);
  }
  state.counters["heap_bytes/op"] = per_op;
  state.counters["sizeof(Operation)"] = sizeof(ChangeList::Operation);
  state.counters["layout_from_shared"] = SharedLayout().size() == kStandardOperations ? 1 : 0;
}
BENCHMARK(BM_ChangeListMemoryPerOperation)->Iterations(3);

}  // namespace
}  // namespace vscm
