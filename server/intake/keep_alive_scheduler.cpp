/*
 * One thread pings the connections of pending requests from a queue of due times. Start appends an
 * entry; Run takes those that are due, sends outside the lock and appends the ones to be pinged
 * again. The queue holds weak references, so it does not keep a finished context alive. mu_ guards
 * the queue and the stop flag.
 */
#include "server/intake/keep_alive_scheduler.h"

#include <pthread.h>

#include <algorithm>

#include "foundation/net/ping.h"

namespace vscm {

// thread_ is declared last, so the mutex, queue and flag that Run uses exist before the thread
// starts.
KeepAliveScheduler::KeepAliveScheduler(std::chrono::milliseconds period)
    : period_(period), thread_([this] { Run(); }) {}

KeepAliveScheduler::~KeepAliveScheduler() { Stop(); }

void KeepAliveScheduler::Stop() {
  {
    MutexLock lock(mu_);
    stop_ = true;
    entries_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void KeepAliveScheduler::Start(const std::shared_ptr<RequestContext>& context) {
  if (!context || context->IsInternal || !context->Session()) return;
  bool was_empty;
  {
    MutexLock lock(mu_);
    if (stop_) return;
    was_empty = entries_.empty();
    entries_.push_back({context, std::chrono::steady_clock::now() + period_});
  }
  // Later entries never fall due before the first, so only an idle thread needs waking.
  if (was_empty) cv_.notify_all();
}

void KeepAliveScheduler::Run() {
  pthread_setname_np(pthread_self(), "Server KeepAlive");
  MutexLock lock(mu_);
  while (!stop_) {
    if (entries_.empty()) {
      cv_.wait(lock.native(), [&]() VSCM_REQUIRES(mu_) { return stop_ || !entries_.empty(); });
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (entries_.front().Due > now) {
      const auto due = entries_.front().Due;
      cv_.wait_until(lock.native(), due, [&]() VSCM_REQUIRES(mu_) { return stop_; });
      continue;
    }
    std::vector<std::shared_ptr<RequestContext>> due;
    while (!entries_.empty() && entries_.front().Due <= now) {
      auto context = entries_.front().Context.lock();
      entries_.pop_front();
      if (context && !context->HasResult()) due.push_back(std::move(context));
    }
    lock.Unlock();
    std::vector<Entry> again;
    for (const auto& context : due) {
      auto connection = context->Connection();
      if (!connection || connection->Terminated() || connection->Faulted() ||
          !connection->Connected() || context->HasResult()) {
        continue;  // this request's keep-alive ends
      }
      // The next due time counts from now, not from the old one: an entry due at 3.0 s but handled
      // at 3.2 s is next due at 6.2 s. A failed send ends the pings.
      if (connection->SendCommand(Ping())) again.push_back({context, now + period_});
    }
    // Lets go of the contexts before relocking, so one whose last reference is dropped here is
    // destroyed outside mu_.
    due.clear();
    lock.Lock();
    for (Entry& e : again) entries_.push_back(std::move(e));
  }
}

}  // namespace vscm
