// ForEachIndexInParallel: runs f(0) ... f(count - 1) on up to `max_threads` threads (the calling
// thread among them) and returns when every call has returned. For independent pieces of work
// such as loading many repositories; the calls take indexes in rising order, so the work
// starts in order even though it ends in any order. The first exception that a call throws stops
// the calls not yet started and is thrown again here, once every thread has ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vscm {

// Threads for work that is part reading files, part parsing: the machine's cores, at most 8.
inline size_t DefaultParallelism() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

template <class F>
void ForEachIndexInParallel(size_t count, size_t max_threads, F&& f) {
  std::atomic<size_t> next{0};
  std::mutex error_mu;
  std::exception_ptr error;
  auto run = [&]() noexcept {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        f(i);
      } catch (...) {
        std::lock_guard lock(error_mu);
        if (!error) error = std::current_exception();
        next.store(count);
      }
    }
  };
  const size_t helpers = std::min(count, std::max<size_t>(max_threads, 1)) - (count > 0 ? 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) threads.emplace_back(run);
  run();
  for (auto& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace vscm
