// InterruptWatcher: the process's Ctrl-C and termination signals, taken on a thread of its own
// with sigtimedwait, so that no work ever runs inside a signal handler. The handler decides per
// signal whether the process goes on or the signal takes its default course (the process ends).
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "foundation/threading/mutex.h"

namespace vscm {

class InterruptWatcher {
 public:
  enum class Action { kSwallow, kDefault };
  // Runs on the watcher's thread; may take locks but must not wait on the main thread.
  using Handler = std::function<Action(int signal)>;

  // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread; threads started afterwards inherit
  // the mask, so only the watcher receives them. Call before any other thread starts.
  static void BlockSignals();

  InterruptWatcher() = default;
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  // Replaces the handler; without one every signal takes its default course.
  void SetHandler(Handler handler);
  // Starts the thread once; later calls do nothing.
  void Start();

 private:
  void Run();

  Mutex mu_;
  Handler handler_ VSCM_GUARDED_BY(mu_);
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vscm
