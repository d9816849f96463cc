// Event: a flag that threads wait on. Set wakes the waiters; a manual-reset event stays set until
// Reset, an auto-reset event lets one wait through and clears itself as it does.
#pragma once

#include <chrono>
#include <condition_variable>

#include "foundation/threading/mutex.h"

namespace vscm {

class Event {
 public:
  enum class Mode { kManualReset, kAutoReset };

  explicit Event(Mode mode) : mode_(mode) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Until the event is set.
  void Wait();
  // Until the event is set or `timeout` passed; whether it was set.
  bool WaitFor(std::chrono::nanoseconds timeout);

 private:
  const Mode mode_;
  Mutex mu_;
  std::condition_variable cv_;
  bool set_ VSCM_GUARDED_BY(mu_) = false;
};

}  // namespace vscm
