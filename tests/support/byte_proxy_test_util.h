// ByteProxy: a loopback TCP forwarder in front of a data listener that can stop forwarding or
// cut its connections at a byte count, for tests of peers that stall or vanish mid-transfer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include "foundation/threading/mutex.h"

namespace vscm::testing {

// Forwards TCP connections from its own loopback port to `target_port`, byte for byte (the TLS
// passes through untouched). After `stall_after` bytes from a client, or `stall_replies_after`
// bytes to it, it stops reading and forwards nothing more either way; after `cut_after` bytes
// from a client, or `cut_after_from_target` bytes to it, it closes both sides. All count per
// connection and are off at -1.
class ByteProxy {
 public:
  explicit ByteProxy(int target_port) : target_port_(target_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ByteProxy() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    MutexLock lock(mu_);
    for (std::thread& t : pumps_) t.join();
  }
  ByteProxy(const ByteProxy&) = delete;
  ByteProxy& operator=(const ByteProxy&) = delete;

  int port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  std::atomic<int64_t> stall_after{-1};
  std::atomic<int64_t> stall_replies_after{-1};
  // The stalls apply to this many connections, in the order they came (all at -1).
  std::atomic<int> stall_connections{-1};
  // Each new connection waits this long before it forwards anything (off at 0): a transfer
  // through it lasts at least that long, however fast the machine.
  std::atomic<int> hold_ms{0};
  std::atomic<int64_t> cut_after{-1};
  std::atomic<int64_t> cut_after_from_target{-1};
  // Called once per connection when it is cut, before the sockets close; may be empty.
  std::function<void()> on_cut;
  // Once set, stalled connections forward again, and none stalls any more.
  std::atomic<bool> release_stalls{false};
  // Connections that reached their stall or cut point.
  std::atomic<int> stalled{0};
  std::atomic<int> cut{0};
  // The bytes forwarded to a client so far on the connection that forwarded to one last.
  std::atomic<int64_t> last_from_target{0};

 private:
  void Accept() {
    while (!stop_) {
      const int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(target_port_));
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      MutexLock lock(mu_);
      const int index = accepted_++;
      pumps_.emplace_back([this, client, server, index] { Pump(client, server, index); });
    }
  }
  void Pump(int client, int server, int index) {
    const int stalling = stall_connections.load();
    const bool may_stall = stalling < 0 || index < stalling;
    int64_t from_client = 0;
    int64_t from_target = 0;
    bool stalled = false;
    if (const int ms = hold_ms.load(); ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    char buffer[16384];
    while (!stop_) {
      pollfd p[2] = {{client, static_cast<short>(stalled ? 0 : POLLIN), 0},
                     {server, static_cast<short>(stalled ? 0 : POLLIN), 0}};
      if (::poll(p, 2, 50) < 0) break;
      if (stalled && release_stalls) stalled = false;
      if (stalled) continue;
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          ended = true;
          break;
        }
        int64_t& counted = i == 0 ? from_client : from_target;
        counted += n;
        const int64_t cut_at = i == 0 ? cut_after.load() : cut_after_from_target.load();
        if (cut_at >= 0 && counted >= cut_at) {
          ++cut;
          if (on_cut) on_cut();
          ended = true;
          break;
        }
        if (!SendAll(i == 0 ? server : client, buffer, static_cast<size_t>(n))) ended = true;
        if (i == 1) last_from_target = from_target;
        const int64_t stall_at = stall_after.load();
        const int64_t stall_replies_at = stall_replies_after.load();
        if (!stalled && may_stall && !release_stalls &&
            ((stall_at >= 0 && from_client >= stall_at) ||
             (stall_replies_at >= 0 && from_target >= stall_replies_at))) {
          stalled = true;
          ++this->stalled;
        }
      }
      if (ended) break;
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
    ::close(client);
    ::close(server);
  }
  static bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  Mutex mu_;
  std::list<std::thread> pumps_ VSCM_GUARDED_BY(mu_);
  int accepted_ VSCM_GUARDED_BY(mu_) = 0;
};

}  // namespace vscm::testing
