// LoopbackSocket: a plain TCP socket on 127.0.0.1 for tests that need to hold a port or open a
// connection that never speaks. Closed when destroyed. FreeLoopbackPort: a port for a server
// that binds it later, which no other test takes meanwhile.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

namespace port_internal {

// The ports handed out, [first, end): below the kernel's range of ephemeral ports, so that
// neither the local port of an outgoing connection nor a listener on port 0 takes one before its
// server binds it. None on a machine whose ephemeral range starts too low to leave room.
inline std::optional<std::pair<int, int>> ReservedRange() {
  int low = 32768, high = 60999;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  const int first = std::max(10000, low - 12000);
  if (low - first < 2000) return std::nullopt;
  return std::make_pair(first, low);
}

// Binds `port` on 127.0.0.1 (0: one the kernel picks) and answers the port bound, or 0.
inline int BindOnce(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  return ok ? ntohs(addr.sin_port) : 0;
}

}  // namespace port_internal

// A port on 127.0.0.1 for a server that the test, or a child it starts, binds later. Each one is
// claimed by a lock on a file in the temporary folder, held until this process ends (closed on
// exec, so no child keeps it), so no two test processes, nor two calls, get the same port while
// they run; one that something else holds is skipped.
inline uint16_t FreeLoopbackPort() {
  static std::mutex mu;
  static std::vector<int> held;  // the lock files, open for the rest of the process
  std::lock_guard lock(mu);
  const auto range = port_internal::ReservedRange();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vscm-test-ports";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const int count = range ? range->second - range->first : 0;
  std::mt19937 random(
      static_cast<unsigned>(::getpid()) ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const int start = count > 0 ? static_cast<int>(random() % static_cast<unsigned>(count)) : 0;
  for (int i = 0; i < count; ++i) {
    const int port = range->first + (start + i) % count;
    const std::string name = (folder / std::to_string(port)).string();
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || port_internal::BindOnce(port) != port) {
      ::close(fd);
      continue;
    }
    held.push_back(fd);
    return static_cast<uint16_t>(port);
  }
  // No room below the ephemeral range, or all of it taken: one that is free a moment ago.
  return static_cast<uint16_t>(port_internal::BindOnce(0));
}

}  // namespace vscm::testing
