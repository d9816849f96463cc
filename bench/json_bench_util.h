// Figures beside their references in one run. Each iteration times our operation and its
// reference back to back on the same input, so a busy machine slows both alike; the counters
// give both speeds and their ratio (above 1: ours is faster).
#pragma once

#include <benchmark/benchmark.h>

#include <boost/json/basic_parser_impl.hpp>
#include <chrono>
#include <cstdint>
#include <string_view>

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

}  // namespace vscm::bench
