// WorkerStateGate: lets threads other than the server's worker read the state that only the
// worker changes (users, groups, rules, repositories, maps) while the worker sits between
// requests. The worker holds the gate for as long as it works; a reader never waits for it:
// TryEnterRead fails while the worker holds the gate (or is about to), and the reader then
// queues its request on the worker as before. Readers cannot keep the worker out: once it asks
// for the gate no new reader gets in.
#pragma once

#include <atomic>
#include <cstdint>

namespace vscm {

class WorkerStateGate {
 public:
  WorkerStateGate() = default;
  WorkerStateGate(const WorkerStateGate&) = delete;
  WorkerStateGate& operator=(const WorkerStateGate&) = delete;

  // Readers (any thread): true when the state may be read until ExitRead; false at once
  // otherwise.
  bool TryEnterRead();
  void ExitRead();

  // The worker: waits until the readers inside have left, then keeps every new reader out until
  // ReleaseForReaders.
  void HoldForWorker();
  void ReleaseForReaders();

  // A reader's stay inside the gate, for a scope.
  class Reading {
   public:
    explicit Reading(WorkerStateGate& gate) : gate_(gate), inside_(gate.TryEnterRead()) {}
    ~Reading() {
      if (inside_) gate_.ExitRead();
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    bool inside() const { return inside_; }

   private:
    WorkerStateGate& gate_;
    const bool inside_;
  };

 private:
  static constexpr uint32_t kWorker = 0x80000000u;
  // kWorker while the worker holds (or waits for) the gate, plus the count of readers inside.
  std::atomic<uint32_t> word_{0};
};

}  // namespace vscm
