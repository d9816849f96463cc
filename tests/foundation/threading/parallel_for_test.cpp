/*
 * Checks that ForEachIndexInParallel runs its body once for each index below the count before it
 * returns, and that an exception from the body reaches the caller and keeps later indexes from
 * starting.
 */
#include "foundation/threading/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vscm {
namespace {

TEST(ParallelForTest, EveryIndexRunsOnceWhateverTheThreadCount) {
  for (size_t count : {0u, 1u, 7u, 100u}) {
    // Zero threads must still do all the work, and 16 threads on one or seven indexes must not
    // repeat any.
    for (size_t threads : {0u, 1u, 3u, 16u}) {
      SCOPED_TRACE(std::to_string(count) + " on " + std::to_string(threads));
      std::vector<std::atomic<int>> runs(count);
      ForEachIndexInParallel(count, threads, [&](size_t i) { runs[i].fetch_add(1); });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    }
  }
}

TEST(ParallelForTest, TheFirstExceptionIsThrownToTheCallerAndStopsTheRest) {
  std::atomic<size_t> ran{0};
  std::atomic<bool> thrown{false};
  EXPECT_THROW(ForEachIndexInParallel(10000, 4,
                                      [&](size_t i) {
                                        ran.fetch_add(1);
                                        if (i == 3) {
                                          thrown = true;
                                          throw std::runtime_error("index 3");
                                        }
                                        // Later calls are in flight until the throw, and
                                        // slow after it.
                                        if (i < 3) return;
                                        while (!thrown) std::this_thread::yield();
                                        // Slows the other threads so the stop can take hold;
                                        // without it they might run through more than 100 of the
                                        // 10,000 indexes first.
                                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                      }),
               std::runtime_error);
  // The calls not yet started when the throw ended the loop never run.
  EXPECT_LT(ran.load(), 100u);
}

}  // namespace
}  // namespace vscm
