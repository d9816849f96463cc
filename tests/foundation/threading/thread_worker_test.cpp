/*
 * Checks a worker that runs queued items in order on one thread: no overlap, nested queueing,
 * draining on Stop and surviving an item that throws.
 */
#include "foundation/threading/thread_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace vscm {
namespace {

TEST(ThreadWorker, RunsItemsOneAtATimeInQueueOrder) {
  ThreadWorker worker("Test worker");
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  // Three threads queue one after the other, each after the previous has queued.
  for (int i = 0; i < 3; ++i) {
    // Joining each thread before the next starts fixes the queue order as 0, 1, 2.
    std::thread([&, i] {
      worker.AddTask([&, i] {
        if (++running > 1) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        --running;
      });
    }).join();
  }
  // Stop returns once the queue is drained, so the results can be read without the lock.
  worker.Stop();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(overlapped);
}

TEST(ThreadWorker, ItemQueuedFromAnItemRunsAfterIt) {
  ThreadWorker worker("Test worker");
  std::vector<std::string> order;
  std::promise<void> done;
  worker.AddTask([&] {
    worker.AddTask([&] {
      order.push_back("second");
      done.set_value();
    });
    // Gives the nested item time to run too early, which would put "second" in front.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    order.push_back("first");
  });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(ThreadWorker, StopDrainsTheQueueThenRefusesWork) {
  ThreadWorker worker("Test worker");
  std::atomic<int> ran{0};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // Holds the worker on its first item, so the five after it are still queued when Stop is called.
  worker.AddTask([open] { open.wait(); });
  for (int i = 0; i < 5; ++i) worker.AddTask([&] { ++ran; });
  std::thread stopper([&] { worker.Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate.set_value();
  stopper.join();
  EXPECT_EQ(ran, 5);
  EXPECT_FALSE(worker.AddTask([&] { ++ran; }));
  EXPECT_EQ(ran, 5);
}

TEST(ThreadWorker, ThrowingItemDoesNotEndTheWorker) {
  ThreadWorker worker("Test worker");
  std::promise<void> after;
  worker.AddTask([] { throw std::runtime_error("item failed"); });
  worker.AddTask([&] { after.set_value(); });
  // The time limit makes a worker that died fail the test instead of hanging it.
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace vscm
