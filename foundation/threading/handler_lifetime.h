// HandlerLifetime: what an object shares with the handlers it gives to threads it does not own
// (a connection's I/O threads), which may still call one after the object is gone. A handler
// does its work through Run(), which does nothing once the owner called End(); End() waits for
// the work under way, so the owner may go once it returns.
#pragma once

#include <utility>

#include "foundation/threading/mutex.h"

namespace vscm {

class HandlerLifetime {
 public:
  // Runs `work` unless End() was called; whether it ran. Runs of several threads overlap.
  template <class F>
  bool Run(F&& work) {
    ReaderMutexLock lock(mu_);
    if (!alive_) return false;
    std::forward<F>(work)();
    return true;
  }
  // Stops every later Run and waits for those under way; never from within one.
  void End() {
    WriterMutexLock lock(mu_);
    alive_ = false;
  }

 private:
  SharedMutex mu_;
  bool alive_ VSCM_GUARDED_BY(mu_) = true;
};

}  // namespace vscm
