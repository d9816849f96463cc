/*
 * Runs posted tasks on a fixed set of threads fed from one queue. Stop lets the threads empty the
 * queue before they end, and a later Post runs its task in place.
 */
#include "server/intake/result_sender.h"

#include <pthread.h>

namespace vscm {

ResultSender::ResultSender(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

ResultSender::~ResultSender() { Stop(); }

void ResultSender::Post(std::function<void()> task) {
  {
    MutexLock lock(mu_);
    if (!stopping_) {
      tasks_.push_back(std::move(task));
      cv_.notify_one();
      return;
    }
  }
  // Reached only when stopping, with mu_ already released; an exception from the task goes to the
  // caller here, whereas Run swallows it.
  task();
}

void ResultSender::Stop() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void ResultSender::Run() {
  pthread_setname_np(pthread_self(), "Server Results");
  MutexLock lock(mu_);
  for (;;) {
    cv_.wait(lock.native(), [this]() VSCM_REQUIRES(mu_) { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping with nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.Unlock();
    try {
      task();
    } catch (...) {
      // A send that fails leaves its connection to its reader; the sender goes on.
    }
    lock.Lock();
  }
}

}  // namespace vscm
