/*
 * Runs one shared io_context on a fixed set of threads, started by the first TransportIoContext
 * call and stopped during static destruction. Handlers may run on different threads at once, so
 * work that needs an order must arrange it itself.
 */
#include "foundation/internal/io_pool.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_manager.h"
#include "foundation/thread_worker.h"

namespace vscm::transport_internal {

namespace {

class IoPool {
 public:
  IoPool() : work_(boost::asio::make_work_guard(io_)) {
    // An unknown core count is reported as 0 and becomes 2 threads; 64 cores give 16.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this, i] { Run("VSCM I/O " + std::to_string(i)); });
    }
  }
  ~IoPool() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  void Run(const std::string& name) {
    SetCurrentThreadName(name);
    // An escaping exception must not end an I/O thread: log it and keep serving.
    for (;;) {
      try {
        // After a handler throws, run() may be called again without restart(); it returns normally
        // only once the pool stops.
        io_.run();
        return;
      } catch (const std::exception& e) {
        LogManager::GetLogger("TcpConnection").Error(std::string("I/O thread error: ") + e.what());
      } catch (...) {
        LogManager::GetLogger("TcpConnection").Error("I/O thread error");
      }
    }
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace

boost::asio::io_context& TransportIoContext() {
  static IoPool pool;
  return pool.io();
}

}  // namespace vscm::transport_internal
