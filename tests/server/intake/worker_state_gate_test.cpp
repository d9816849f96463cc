// The gate between the worker and the readers at the intake, with real threads.
#include "server/intake/worker_state_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vscm {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WorkerStateGateTest, ReadersGetInOnlyWhileTheWorkerIsOut) {
  WorkerStateGate gate;
  {
    WorkerStateGate::Reading first(gate);
    WorkerStateGate::Reading second(gate);
    EXPECT_TRUE(first.inside());
    EXPECT_TRUE(second.inside());
  }
  gate.HoldForWorker();
  {
    WorkerStateGate::Reading refused(gate);
    EXPECT_FALSE(refused.inside());
  }
  gate.ReleaseForReaders();
  WorkerStateGate::Reading again(gate);
  EXPECT_TRUE(again.inside());
}

// The worker waits for the reader inside, and a reader never sees the worker's half-done work:
// each reader checks that the two halves of a pair the worker writes are equal.
TEST(WorkerStateGateTest, WorkerAndReadersNeverOverlap) {
  WorkerStateGate gate;
  int first = 0, second = 0;  // written by the worker inside the gate only
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        WorkerStateGate::Reading reading(gate);
        if (!reading.inside()) continue;
        const int a = first;
        std::this_thread::yield();
        if (second != a) ++torn;
        ++reads;
      }
    });
  }
  // Readers that keep coming cannot keep the worker out.
  for (int i = 0; i < 2000; ++i) {
    gate.HoldForWorker();
    ++first;
    std::this_thread::yield();
    ++second;
    gate.ReleaseForReaders();
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (reads.load() == 0 && Clock::now() < deadline) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace vscm
