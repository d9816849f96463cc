/*
 * Packs the worker's claim (the top bit) and the count of readers into one atomic word, so that
 * with two readers inside HoldForWorker sees 0x80000002 and sleeps until the last ExitRead has
 * brought the word down to 0x80000000.
 */
#include "server/intake/worker_state_gate.h"

namespace vscm {

bool WorkerStateGate::TryEnterRead() {
  const uint32_t before = word_.fetch_add(1, std::memory_order_acquire);
  if ((before & kWorker) == 0) return true;
  ExitRead();
  return false;
}

void WorkerStateGate::ExitRead() {
  const uint32_t before = word_.fetch_sub(1, std::memory_order_release);
  // The last reader out wakes a worker that waits for the gate.
  if (before == (kWorker | 1u)) word_.notify_one();
}

void WorkerStateGate::HoldForWorker() {
  uint32_t now = word_.fetch_or(kWorker, std::memory_order_acquire) | kWorker;
  while (now != kWorker) {
    word_.wait(now, std::memory_order_acquire);
    now = word_.load(std::memory_order_acquire);
  }
}

void WorkerStateGate::ReleaseForReaders() { word_.fetch_and(~kWorker, std::memory_order_release); }

}  // namespace vscm
