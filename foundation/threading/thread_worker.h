// ThreadWorker: one named background thread that runs queued work items one after the other, in
// the order they were queued, so work that must not overlap for one peer is serialised without
// blocking the thread that queues it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "foundation/threading/mutex.h"

namespace vscm {

class ThreadWorker {
 public:
  using Task = std::function<void()>;

  // Starts the thread at once; `name` names it (the platform keeps the first 15 bytes).
  explicit ThreadWorker(std::string name);
  // Stops the worker if its owner has not (draining the queue first).
  ~ThreadWorker();
  ThreadWorker(const ThreadWorker&) = delete;
  ThreadWorker& operator=(const ThreadWorker&) = delete;

  // Queues `task`; false, and the task is dropped, once the worker is stopping.
  bool AddTask(Task task);
  // Lets the queued items run, then ends the thread and waits for it. Must not be called from an
  // item of this same worker.
  void Stop();

  const std::string& name() const { return name_; }

 private:
  void ThreadUpdate();

  std::string name_;
  Mutex mu_;
  std::condition_variable wake_;
  std::deque<Task> tasks_ VSCM_GUARDED_BY(mu_);
  bool stopping_ VSCM_GUARDED_BY(mu_) = false;  // set once, never cleared
  std::thread thread_;                          // last: starts after the members above exist
};

// Names the calling thread for debuggers and `top -H`; the platform keeps the first 15 bytes.
void SetCurrentThreadName(const std::string& name);

}  // namespace vscm
