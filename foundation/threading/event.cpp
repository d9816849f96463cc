/*
 * Keeps the state in a flag under the mutex; waits test that flag, so a Set that comes before the
 * wait is not lost.
 */
#include "foundation/threading/event.h"

namespace vscm {

void Event::Set() {
  {
    MutexLock lock(mu_);
    set_ = true;
  }
  if (mode_ == Mode::kAutoReset) {
    cv_.notify_one();
  } else {
    cv_.notify_all();
  }
}

void Event::Reset() {
  MutexLock lock(mu_);
  set_ = false;
}

void Event::Wait() {
  MutexLock lock(mu_);
  cv_.wait(lock.native(), [this]() VSCM_REQUIRES(mu_) { return set_; });
  // Cleared under the lock that saw it set, so no second waiter passes.
  if (mode_ == Mode::kAutoReset) set_ = false;
}

bool Event::WaitFor(std::chrono::nanoseconds timeout) {
  MutexLock lock(mu_);
  const bool set =
      cv_.wait_for(lock.native(), timeout, [this]() VSCM_REQUIRES(mu_) { return set_; });
  if (set && mode_ == Mode::kAutoReset) set_ = false;
  return set;
}

}  // namespace vscm
