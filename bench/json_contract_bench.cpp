// Throughput of the contract writer and reader on a record holding 100,000 small nested records,
// beside Boost.JSON's own document parser on the same text.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

#include "foundation/json/json_text.h"
#include "foundation/json/record_contract.h"

namespace vscm {
namespace {

struct BenchItem {
  std::optional<std::string> Name;
  std::optional<std::string> Path;
  int32_t Kind = 0;
  uint64_t Uid = 0;
  int64_t Size = 0;
  Guid Id;
  DateTime When;
  bool Flag = false;
  VSCM_NESTED_RECORD(BenchItem);
};

struct BenchRecord : Record {
  std::optional<std::string> Title;
  std::vector<BenchItem> Items;
  VSCM_RECORD(BenchRecord);
};

VSCM_DEFINE_CONTRACT(BenchItem, "VorlenSCM.BenchItem", "VorlenSCM") {
  c.Member("Name", &BenchItem::Name);
  c.Member("Path", &BenchItem::Path);
  c.Member("Kind", &BenchItem::Kind);
  c.Member("Uid", &BenchItem::Uid);
  c.Member("Size", &BenchItem::Size);
  c.Member("Id", &BenchItem::Id);
  c.Member("When", &BenchItem::When);
  c.Member("Flag", &BenchItem::Flag);
}

VSCM_DEFINE_CONTRACT(BenchRecord, "VorlenSCM.BenchRecord", "VorlenSCM") {
  c.Member("Title", &BenchRecord::Title);
  c.Member("Items", &BenchRecord::Items);
}

const BenchRecord& Sample() {
  static const BenchRecord record = [] {
    static ContractSet set("BenchJsonContext", false);
    set.Add<BenchRecord>();
    AotJsonMetadata::RegisterContext(&set);
    BenchRecord r;
    r.Title = "benchmark";
    const DateTime base = *DateTime::FromParts(2026, 3, 1, 14, 5, 9, 1234567, DateTimeKind::Utc);
    for (int i = 0; i < 100'000; ++i) {
      BenchItem item;
      item.Name = "file_" + std::to_string(i) + ".bin";
      item.Path = "//depot/project/assets/textures/" + std::to_string(i % 97) + "/";
      item.Kind = i % 7;
      item.Uid = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
      item.Size = int64_t{i} * 4096 + 17;
      item.Id.bytes[0] = static_cast<uint8_t>(i);
      item.Id.bytes[15] = static_cast<uint8_t>(i >> 8);
      item.When = DateTime{base.ticks + int64_t{i} * 10'000'000, DateTimeKind::Utc};
      item.Flag = (i & 1) != 0;
      r.Items.push_back(std::move(item));
    }
    return r;
  }();
  return record;
}

void BM_ContractWrite(benchmark::State& state) {
  const BenchRecord& r = Sample();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = Utils::SerializeJson(r);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ContractWrite)->Unit(benchmark::kMillisecond);

void BM_ContractRead(benchmark::State& state) {
  const std::string text = *Utils::SerializeJson(Sample());
  for (auto _ : state) {
    auto r = Utils::DeserializeJson<BenchRecord>(text);
    if (!r.ok() || (*r)->Items.size() != 100'000) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ContractRead)->Unit(benchmark::kMillisecond);

void BM_BoostJsonParse(benchmark::State& state) {
  const std::string text = *Utils::SerializeJson(Sample());
  for (auto _ : state) {
    auto v = boost::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_BoostJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vscm
