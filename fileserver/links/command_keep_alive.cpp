/*
 * Runs a timer thread that pings one connection until the destructor stops it, the connection ends
 * or a send fails.
 */
#include "fileserver/links/command_keep_alive.h"

#include "foundation/net/ping.h"
#include "foundation/threading/thread_worker.h"

namespace vscm {

CommandKeepAlive::CommandKeepAlive(const std::shared_ptr<TcpConnection>& connection,
                                   std::chrono::milliseconds period) {
  if (!connection || connection->Terminated() || !connection->Connected()) return;
  // The thread holds only a weak reference, so it does not keep the connection alive between
  // pings.
  std::weak_ptr<TcpConnection> weak = connection;
  thread_ = std::thread([this, weak, period] {
    SetCurrentThreadName("FS KeepAlive");
    MutexLock lock(mu_);
    // The wait yields false on a timeout, so the first ping goes out after one full period.
    while (!cv_.wait_for(lock.native(), period, [this]() VSCM_REQUIRES(mu_) { return done_; })) {
      auto c = weak.lock();
      if (!c || c->Terminated() || !c->Connected()) return;
      if (!c->SendCommand(Ping())) return;
    }
  });
}

CommandKeepAlive::~CommandKeepAlive() {
  {
    MutexLock lock(mu_);
    // Set under the lock so the thread cannot miss it between its test and its wait.
    done_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vscm
