// The contract writer and reader on a record holding 1,000 to 100,000 small nested records,
// each beside its reference on the same text: Boost.JSON's bare event parser (the floor of a
// reader built on it) for reading, boost::json::serialize of the same document for writing.
#include <benchmark/benchmark.h>

#include "bench/json_bench_util.h"
#include "foundation/json/json_text.h"
#include "foundation/json/record_contract.h"

namespace vscm {
namespace {

// Mixes optional strings, signed and unsigned integers, an id, a time and a flag, so one item
// takes the contract through several kinds of value.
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

// Every field derives from the index alone, so equal counts give equal records and runs can be
// compared.
BenchRecord Sample(int items) {
  // Google Benchmark may enter a benchmark function several times, and each entry calls this; the
  // static initializer registers the contract once. The set is static too, because its address is
  // handed to the registry and must outlive this call.
  static const bool registered = [] {
    static ContractSet set("BenchJsonContext", false);
    set.Add<BenchRecord>();
    AotJsonMetadata::RegisterContext(&set);
    return true;
  }();
  (void)registered;
  BenchRecord r;
  r.Title = "benchmark";
  const DateTime base = *DateTime::FromParts(2026, 3, 1, 14, 5, 9, 1234567, DateTimeKind::Utc);
  for (int i = 0; i < items; ++i) {
    BenchItem item;
    item.Name = "file_" + std::to_string(i) + ".bin";
    // Folders repeat every 97 items: item 97 has the same Path as item 0, while Name stays
    // distinct.
    item.Path = "//depot/project/assets/textures/" + std::to_string(i % 97) + "/";
    item.Kind = i % 7;
    // Unsigned multiplication wraps modulo 2^64, and the odd factor keeps the values distinct.
    // Item 0 already exceeds the int64_t maximum, so Uid needs the full unsigned range.
    item.Uid = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
    item.Size = int64_t{i} * 4096 + 17;
    // The index's low byte goes first and its next byte last: 300 (0x12C) gives 0x2C and 0x01. Ids
    // therefore repeat from item 65,536 on.
    item.Id.bytes[0] = static_cast<uint8_t>(i);
    item.Id.bytes[15] = static_cast<uint8_t>(i >> 8);
    item.When = DateTime{base.ticks + int64_t{i} * 10'000'000, DateTimeKind::Utc};
    item.Flag = (i & 1) != 0;
    r.Items.push_back(std::move(item));
  }
  return r;
}

void BM_ContractWriteVsSerialize(benchmark::State& state) {
  bench::WriteBesideSerialize(state, Sample(static_cast<int>(state.range(0))), false,
                              static_cast<double>(state.range(0)));
}
void BM_ContractWriteIndentedVsSerialize(benchmark::State& state) {
  // Only our side indents; the reference text stays compact, so the ratio includes the cost of the
  // extra whitespace.
  bench::WriteBesideSerialize(state, Sample(static_cast<int>(state.range(0))), true,
                              static_cast<double>(state.range(0)));
}
BENCHMARK(BM_ContractWriteVsSerialize)->Arg(1'000)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_ContractWriteIndentedVsSerialize)->Arg(1'000)->Arg(10'000)->Arg(100'000);

void BM_ContractReadVsBareParser(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // The text is written once, before the timed loop. The check compares the item count, not the
  // field values.
  bench::ReadBesideBareParser<BenchRecord>(
      state, *Utils::SerializeJson(Sample(static_cast<int>(n))), static_cast<double>(n),
      [n](const BenchRecord& r) { return r.Items.size() == n; });
}
BENCHMARK(BM_ContractReadVsBareParser)->Arg(1'000)->Arg(10'000)->Arg(100'000);

}  // namespace
}  // namespace vscm
