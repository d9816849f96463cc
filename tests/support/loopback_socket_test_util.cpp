/*
 * Opens the sockets with plain POSIX calls. A failure is not thrown but recorded for ok(), so
 * callers check that before relying on the port.
 */
#include "tests/support/loopback_socket_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vscm::testing {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

}  // namespace

LoopbackSocket LoopbackSocket::Listening() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  // Binding port 0 lets the kernel choose; getsockname then overwrites addr with the port chosen.
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  listen(fd, 1) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  return LoopbackSocket(fd, ntohs(addr.sin_port), ok);
}

LoopbackSocket LoopbackSocket::Connected(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = Loopback(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  return LoopbackSocket(fd, port, ok);
}

LoopbackSocket::~LoopbackSocket() {
  // The descriptor is -1 after a move or a failed socket call, and there is nothing to close.
  if (fd_ >= 0) close(fd_);
}

}  // namespace vscm::testing
