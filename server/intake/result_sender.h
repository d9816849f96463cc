// ResultSender: a few threads that write the results that have a step after their send (a
// refused login or a logout closes its connection once the answer is out), so that such a send
// may wait for its peer without holding up the thread that set the result. Other results go out
// without waiting from the thread that set them. A connection has at most one result
// outstanding, so results of one connection never overtake each other.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/threading/mutex.h"

namespace vscm {

class ResultSender {
 public:
  static constexpr int kDefaultThreads = 4;

  explicit ResultSender(int threads = kDefaultThreads);
  // Stop.
  ~ResultSender();
  ResultSender(const ResultSender&) = delete;
  ResultSender& operator=(const ResultSender&) = delete;

  // Runs `task` on a sender thread; after Stop, at once on the caller's thread.
  void Post(std::function<void()> task);
  // Runs what is queued, then joins the threads. Calling it again does nothing.
  void Stop();

 private:
  void Run();

  Mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_ VSCM_GUARDED_BY(mu_);
  bool stopping_ VSCM_GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace vscm
