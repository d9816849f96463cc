// Loading a workspace's history and index: one link with N changelists (each adds a file and
// edits an older one, so N files and 2N operations in 200 folders), read from its digest and,
// as the reference beside it, from its JSON batches. Reports seconds per load, the memory the
// loaded model holds (MB allocated and held after the first load) and the digest's ratio to the
// batches; and the two formats' reading alone, without building the model.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "cli/startup.h"
#include "foundation/crypto/uid.h"
#include "workspace/history/change_list_batches.h"
#include "workspace/history/change_list_digest.h"
#include "workspace/links/repository_link_set.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

// Bytes the allocator has handed out and not taken back, in MB.
double AllocatedMB() { return static_cast<double>(mallinfo2().uordblks) / 1e6; }

// One workspace's model over `base`, as the workspace builds it.
struct Model {
  explicit Model(const std::string& base)
      : revisions(FileRevisions::Files{base + "/m/oodf.json", base + "/m/FilesDeleted.json",
                                       base + "/m/Revisions.json",
                                       base + "/m/LastAccessTimes.json"}),
        index(base + "/root", revisions, nullptr),
        history(base + "/m/FolderHistory.json"),
        tags(base + "/m/ChangelistTags.json"),
        links(RepositoryLinkSet::Settings{base + "/m", false, false}, index, history, tags,
              nullptr) {
    RepositoryMap map("bench");
    RepositoryMap::Entry entry;
    entry.Repository = "Game";
    entry.Branch = "main";
    entry.WorkspacePath = "";
    map.Entries.push_back(entry);
    links.LoadRepositoryLinks(map);
  }
  RepositoryLink& Link() { return *links.Links().front(); }

  FileRevisions revisions;
  WorkspaceIndex index;
  FolderHistory history;
  ChangeListTags tags;
  RepositoryLinkSet links;
};

std::string FileName(int64_t i) {
  return "/content/set" + std::to_string(i % 200) + "/part" + std::to_string(i % 7) + "/asset_" +
         std::to_string(i) + ".uasset";
}

// The stored history of N changelists, made once per N under the temporary folder.
std::map<int64_t, std::string> made_histories;

const std::string& History(int64_t n) {
  auto& made = made_histories;
  if (auto it = made.find(n); it != made.end()) return it->second;
  RegisterProcessComponents();
  const std::string base =
      (fs::temp_directory_path() /
       ("vscm-bench-history-" + std::to_string(::getpid()) + "-" + std::to_string(n)))
          .string();
  fs::remove_all(base);
  Model model(base);
  std::vector<uint32_t> revision(static_cast<size_t>(n), 0);
  std::vector<const ChangeList*> all;
  for (int64_t i = 0; i < n; ++i) {
    auto cl = std::make_unique<ChangeList>();
    cl->Id = 1000 + static_cast<uint64_t>(i);
    cl->R = RepositoryStrings::Intern("Game");
    cl->B = BranchStrings::Intern("main");
    cl->U = UserStrings::Intern(i % 3 ? "alice" : "bob");
    cl->W = WorkspaceStrings::Intern(i % 3 ? "alice-desk" : "bob-laptop");
    cl->T = 639'000'000'000'000'000ull + static_cast<uint64_t>(i) * 10'000'000ull;
    cl->D = "Change " + std::to_string(i) + (i % 50 == 0 ? " #milestone" : "");
    auto op = [&](int64_t file, const char* verb) {
      ChangeList::Operation o;
      o.Op = OpStringConverter::Verb(verb);
      o.F = FileName(file);
      o.RUID = Utils::GenerateUID(*o.F);
      o.R = ++revision[static_cast<size_t>(file)];
      o.FS = 1000 + file;
      o.MD5 = (UInt128{o.RUID} << 64) | o.R;
      return o;
    };
    cl->O->push_back(op(i, "add"));
    if (i > 0) cl->O->push_back(op(i / 2, "edit"));
    all.push_back(model.links.AddRepositoryChangeList(model.Link(), std::move(cl)));
  }
  for (const auto& batch : SplitIntoBatches(all)) (void)SaveChangeListBatch(model.Link(), batch);
  (void)SaveDigestBin(model.Link().DigestFile(), model.Link(), nullptr);
  return made[n] = base;
}

std::map<int64_t, double> json_seconds;  // the reference, by N

template <bool kDigest>
void BM_LoadHistory(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string& base = History(n);
  double mb = 0, seconds = 0;
  bool first = true;
  for (auto _ : state) {
    const double before = AllocatedMB();
    const auto started = std::chrono::steady_clock::now();
    auto model = std::make_unique<Model>(base);
    if (kDigest) {
      if (!model->links.PopulateChangeListsAndFilesForRepositoryLinkFromBinaryDigest(
              model->Link())) {
        state.SkipWithError("the digest was refused");
        return;
      }
    } else {
      model->links.PopulateChangeListsAndFilesForRepositoryLinkFromJson(model->Link());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (first) mb = AllocatedMB() - before;
    first = false;
    if (model->index.FileCount() != static_cast<size_t>(n)) {
      state.SkipWithError("files missing");
      return;
    }
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
  seconds /= static_cast<double>(state.iterations());
  state.counters["seconds"] = seconds;
  state.counters["MB"] = mb;
  state.counters["changelists"] = static_cast<double>(n);
  if (!kDigest) json_seconds[n] = seconds;
  if (kDigest && json_seconds.count(n)) state.counters["vs_json"] = seconds / json_seconds[n];
}

// The batches first: they are the reference the digest is compared with.
BENCHMARK(BM_LoadHistory<false>)
    ->Name("LoadHistoryFromBatches")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_LoadHistory<true>)
    ->Name("LoadHistoryFromDigest")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Reading alone: the digest decoded and checked, the batches parsed.
void BM_ReadDigestOnly(benchmark::State& state) {
  const std::string& base = History(state.range(0));
  Model model(base);
  for (auto _ : state) {
    auto digest = ReadDigestBin(model.Link().DigestFile(), model.Link());
    if (!digest.ok()) return state.SkipWithError("the digest was refused");
    benchmark::DoNotOptimize(digest);
  }
}

void BM_ReadBatchesOnly(benchmark::State& state) {
  const std::string& base = History(state.range(0));
  Model model(base);
  for (auto _ : state) {
    int64_t count = ReadChangeListBatches(model.Link(), nullptr, [](ChangeList&&) {});
    benchmark::DoNotOptimize(count);
  }
}

BENCHMARK(BM_ReadBatchesOnly)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDigestOnly)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The stored histories go with the process.
struct RemoveHistories {
  ~RemoveHistories() {
    std::error_code ec;
    for (const auto& [n, base] : made_histories) fs::remove_all(base, ec);
  }
} remove_histories;

}  // namespace
}  // namespace vscm
