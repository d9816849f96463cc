// LoopbackSocket: a plain TCP socket on 127.0.0.1 for tests that need to hold a port or open a
// connection that never speaks. Closed when destroyed.
#pragma once

#include <cstdint>

namespace vscm::testing {

class LoopbackSocket {
 public:
  // Listening on a free port, which it holds until destroyed.
  static LoopbackSocket Listening();
  // Connected to `port`; ok() tells whether the connection was accepted.
  static LoopbackSocket Connected(uint16_t port);

  LoopbackSocket(LoopbackSocket&& other) noexcept
      : fd_(other.fd_), port_(other.port_), ok_(other.ok_) {
    other.fd_ = -1;
  }
  LoopbackSocket& operator=(LoopbackSocket&&) = delete;
  ~LoopbackSocket();

  uint16_t port() const { return port_; }
  bool ok() const { return ok_; }

 private:
  LoopbackSocket(int fd, uint16_t port, bool ok) : fd_(fd), port_(port), ok_(ok) {}
  int fd_;
  uint16_t port_;
  bool ok_;
};

// A port that was free a moment ago.
inline uint16_t FreeLoopbackPort() { return LoopbackSocket::Listening().port(); }

}  // namespace vscm::testing
