#include "foundation/net/internal/io_pool.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <csignal>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text/log_manager.h"
#include "foundation/threading/thread_worker.h"

namespace vscm::transport_internal {

namespace {

thread_local bool on_transport_thread = false;

// One io_context per thread: a readiness event is handled by the thread that saw it, with no
// hand-over between threads, which is what keeps small round trips cheap. Connections are
// spread over the threads as they are made.
class IoPool {
 public:
  IoPool() {
    // TLS writes go straight to the sockets; a peer that has gone must give an error there,
    // not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
    for (unsigned i = 0; i < n; ++i) {
      auto& lane = lanes_.emplace_back(std::make_unique<Lane>());
      lane->thread =
          std::thread([this, l = lane.get(), i] { Run(*l, "VSCM I/O " + std::to_string(i)); });
    }
  }
  ~IoPool() {
    for (auto& lane : lanes_) {
      lane->work.reset();
      lane->io.stop();
    }
    for (auto& lane : lanes_) lane->thread.join();
  }
  boost::asio::io_context& Next() {
    return lanes_[next_.fetch_add(1, std::memory_order_relaxed) % lanes_.size()]->io;
  }

 private:
  struct Lane {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        boost::asio::make_work_guard(io)};
    std::thread thread;
  };

  static void Run(Lane& lane, const std::string& name) {
    SetCurrentThreadName(name);
    on_transport_thread = true;
    // An escaping exception must not end an I/O thread: log it and keep serving.
    for (;;) {
      try {
        lane.io.run();
        return;
      } catch (const std::exception& e) {
        LogManager::GetLogger("TcpConnection").Error(std::string("I/O thread error: ") + e.what());
      } catch (...) {
        LogManager::GetLogger("TcpConnection").Error("I/O thread error");
      }
    }
  }

  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<size_t> next_{0};
};

}  // namespace

bool OnTransportThread() { return on_transport_thread; }

boost::asio::io_context& TransportIoContext() {
  static IoPool pool;
  return pool.Next();
}

}  // namespace vscm::transport_internal
