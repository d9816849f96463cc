// Figures beside their references in one run. Each iteration times our operation and its
// reference back to back on the same input, so a busy machine slows both alike; the counters
// give both speeds and their ratio (above 1: ours is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json/json_text.h"

namespace vscm::bench {

// Boost.JSON's event parser with a handler that does nothing: the floor of any reader built on
// it. Same options as the contract reader (strict, depth 64).
struct NullJsonHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  using ec = boost::system::error_code;
  using sv = boost::json::string_view;
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t, ec&) { return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_key_part(sv, std::size_t, ec&) { return true; }
  bool on_key(sv, std::size_t, ec&) { return true; }
  bool on_string_part(sv, std::size_t, ec&) { return true; }
  bool on_string(sv, std::size_t, ec&) { return true; }
  bool on_number_part(sv, ec&) { return true; }
  bool on_int64(int64_t, sv, ec&) { return true; }
  bool on_uint64(uint64_t, sv, ec&) { return true; }
  bool on_double(double, sv, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(sv, ec&) { return false; }
  bool on_comment(sv, ec&) { return false; }
};

inline bool BareEventParse(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 64;
  boost::json::basic_parser<NullJsonHandler> parser(options);
  boost::system::error_code ec;
  const std::size_t n = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && n == text.size();
}

class PairedTimer {
 public:
  template <class F>
  void Ours(F&& f) {
    ours_ += Time(f);
  }
  template <class F>
  void Reference(F&& f) {
    reference_ += Time(f);
  }

  // Speeds in MB/s of the bytes each side handled, the ratio of the reference's time to ours,
  // and our nanoseconds per item (flat when the cost per item does not grow with the size).
  void Report(benchmark::State& state, double our_bytes, double reference_bytes,
              double items) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["MB/s"] = our_bytes * n / ours_ / 1e6;
    state.counters["ref_MB/s"] = reference_bytes * n / reference_ / 1e6;
    state.counters["ratio"] = reference_ / ours_;
    state.counters["ns/item"] = ours_ * 1e9 / (items * n);
  }

 private:
  template <class F>
  static double Time(F& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  double ours_ = 0;
  double reference_ = 0;
};

// Our write of `record` (compact or indented) beside boost::json::serialize of the same
// document.
template <class T>
void WriteBesideSerialize(benchmark::State& state, const T& record, bool indented, double items) {
  const boost::json::value doc = boost::json::parse(*Utils::SerializeJson(record));
  PairedTimer timer;
  size_t ours = 0, reference = 0;
  for (auto _ : state) {
    timer.Ours([&] {
      auto text = Utils::SerializeJson(record, indented);
      ours = text->size();
      benchmark::DoNotOptimize(text);
    });
    timer.Reference([&] {
      std::string text = boost::json::serialize(doc);
      reference = text.size();
      benchmark::DoNotOptimize(text);
    });
  }
  timer.Report(state, static_cast<double>(ours), static_cast<double>(reference), items);
}

// Our read of `text` as a T beside the bare event parser on the same text; `complete` checks
// what was read.
template <class T, class Complete>
void ReadBesideBareParser(benchmark::State& state, const std::string& text, double items,
                          Complete complete) {
  PairedTimer timer;
  for (auto _ : state) {
    // What was read is freed inside the timing: a reader's result goes away once used, and the
    // reference keeps nothing that could be freed later.
    timer.Ours([&] {
      Result<std::optional<T>> r = Utils::DeserializeJson<T>(text);
      if (!r.ok() || !r->has_value() || !complete(**r)) state.SkipWithError("read failed");
      benchmark::DoNotOptimize(r);
    });
    timer.Reference([&] {
      if (!BareEventParse(text)) state.SkipWithError("parse failed");
    });
  }
  timer.Report(state, static_cast<double>(text.size()), static_cast<double>(text.size()), items);
}

}  // namespace vscm::bench
