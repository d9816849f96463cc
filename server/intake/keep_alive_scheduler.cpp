#include "server/intake/keep_alive_scheduler.h"

#include <pthread.h>

#include <algorithm>

#include "foundation/net/ping.h"

namespace vscm {

KeepAliveScheduler::KeepAliveScheduler(std::chrono::milliseconds period)
    : period_(period), thread_([this] { Run(); }) {}

KeepAliveScheduler::~KeepAliveScheduler() { Stop(); }

void KeepAliveScheduler::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    entries_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void KeepAliveScheduler::Start(const std::shared_ptr<RequestContext>& context) {
  if (!context || context->IsInternal || !context->Session()) return;
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    entries_.push_back({context, std::chrono::steady_clock::now() + period_});
  }
  cv_.notify_all();
}

void KeepAliveScheduler::Run() {
  pthread_setname_np(pthread_self(), "Server KeepAlive");
  std::unique_lock lock(mu_);
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<RequestContext>> due;
    auto next = now + std::chrono::hours(1);
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto context = it->Context.lock();
      if (!context || context->HasResult()) {
        it = entries_.erase(it);
        continue;
      }
      if (it->Due <= now) {
        due.push_back(context);
        it->Due = now + period_;
      }
      next = std::min(next, it->Due);
      ++it;
    }
    lock.unlock();
    std::vector<RequestContext*> ended;
    for (const auto& context : due) {
      auto connection = context->Connection();
      if (!connection || connection->Terminated() || connection->Faulted() ||
          !connection->Connected() || !connection->SendCommand(Ping())) {
        ended.push_back(context.get());
      }
    }
    due.clear();
    lock.lock();
    if (!ended.empty()) {
      std::erase_if(entries_, [&](const Entry& e) {
        auto c = e.Context.lock();
        return !c || std::find(ended.begin(), ended.end(), c.get()) != ended.end();
      });
    }
    cv_.wait_until(lock, next,
                   [&] { return stop_ || (!entries_.empty() && entries_.back().Due < next); });
  }
}

}  // namespace vscm
