// KeepAliveScheduler: sends a Ping on the connection of every pending request at a fixed period
// (3 s), so that a client waiting for a slow answer never reaches its silence time-out. One
// thread serves every request; a request stops being pinged once its result is set or its
// connection is gone, terminated, faulted or not connected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

#include "foundation/threading/mutex.h"
#include "server/intake/request_context.h"

namespace vscm {

class KeepAliveScheduler {
 public:
  static constexpr std::chrono::milliseconds kDefaultPeriod{3000};

  explicit KeepAliveScheduler(std::chrono::milliseconds period = kDefaultPeriod);
  // Stops and joins the thread.
  ~KeepAliveScheduler();
  KeepAliveScheduler(const KeepAliveScheduler&) = delete;
  KeepAliveScheduler& operator=(const KeepAliveScheduler&) = delete;

  // First Ping one period from now. Nothing for internal contexts or those without connection.
  void Start(const std::shared_ptr<RequestContext>& context);
  void Stop();

 private:
  struct Entry {
    std::weak_ptr<RequestContext> Context;
    std::chrono::steady_clock::time_point Due;
  };
  void Run();

  const std::chrono::milliseconds period_;
  Mutex mu_;
  std::condition_variable cv_;
  // In the order they fall due (the period is fixed, so appending keeps the order).
  std::deque<Entry> entries_ VSCM_GUARDED_BY(mu_);
  bool stop_ VSCM_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace vscm
