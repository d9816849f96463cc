// CommandKeepAlive: while a command from the central server is being handled, an empty Ping
// goes back on its connection every period, so the server's wait for the answer does not run
// out. It starts nothing on a connection that is closed or not yet established, and stops by
// itself once the connection is no longer usable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "foundation/net/tcp_connection.h"
#include "foundation/threading/mutex.h"

namespace vscm {

class CommandKeepAlive {
 public:
  static constexpr std::chrono::milliseconds kDefaultPeriod{3000};

  explicit CommandKeepAlive(const std::shared_ptr<TcpConnection>& connection,
                            std::chrono::milliseconds period = kDefaultPeriod);
  // Stops the pings and waits for the timer thread.
  ~CommandKeepAlive();
  CommandKeepAlive(const CommandKeepAlive&) = delete;
  CommandKeepAlive& operator=(const CommandKeepAlive&) = delete;

  bool Running() const { return thread_.joinable(); }

 private:
  Mutex mu_;
  std::condition_variable cv_;
  bool done_ VSCM_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace vscm
