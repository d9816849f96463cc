// Reading and writing one stored changelist with 100,000 operations, in the indented form the
// server and the workspaces store: bytes per second and operations per second, beside the
// engine's own benchmark (json_contract_bench).
#include <benchmark/benchmark.h>

#include "cli/startup.h"
#include "foundation/json/json_text.h"
#include "protocol/model/change_list.h"

namespace vscm {
namespace {

constexpr int kOperations = 100'000;

const ChangeList& Sample() {
  static const ChangeList cl = [] {
    RegisterProcessComponents();
    ChangeList c;
    c.R = RepositoryStrings::Intern("Game");
    c.B = BranchStrings::Intern("main");
    c.U = UserStrings::Intern("alice");
    c.W = WorkspaceStrings::Intern("alice-desk");
    c.D = "Import of the texture library";
    c.T = 639'012'345'678'901'234ull;
    c.Id = 123'456;
    const char* verbs[] = {"add", "edit", "delete", "edit"};
    for (int i = 0; i < kOperations; ++i) {
      ChangeList::Operation op;
      op.Op = OpStringConverter::Verb(verbs[i % 4]);
      op.F = "/assets/textures/set" + std::to_string(i % 97) + "/tex_" + std::to_string(i) + ".png";
      op.RUID = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
      op.R = static_cast<uint32_t>(1 + i % 9);
      if (i % 4 != 2) {
        op.FS = int64_t{i} * 4096 + 17;
        op.MD5 = (UInt128{op.RUID} << 64) | UInt128{~op.RUID};
      }
      if (i % 50 == 0) {
        op.MS = ChangeList::MoveInformation{"main", "/old/tex_" + std::to_string(i) + ".png",
                                            op.RUID ^ 0xFFFF, 3};
      }
      c.O->push_back(std::move(op));
    }
    return c;
  }();
  return cl;
}

void BM_ChangeListWrite(benchmark::State& state) {
  const ChangeList& cl = Sample();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = Utils::SerializeJson(cl, /*indented=*/true);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kOperations);
}
BENCHMARK(BM_ChangeListWrite)->Unit(benchmark::kMillisecond);

void BM_ChangeListRead(benchmark::State& state) {
  const std::string text = *Utils::SerializeJson(Sample(), /*indented=*/true);
  for (auto _ : state) {
    auto r = Utils::DeserializeJson<ChangeList>(text);
    if (!r.ok() || (*r)->O->size() != kOperations) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kOperations);
}
BENCHMARK(BM_ChangeListRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vscm
