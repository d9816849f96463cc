// Marks a descriptor close-on-exec, so that a program this process starts (a browser, a compare
// tool) never inherits a socket or a file of ours. Asio opens its sockets without the mark.
#pragma once

#include <fcntl.h>

namespace vscm {

inline void SetCloseOnExec(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags != -1 && (flags & FD_CLOEXEC) == 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace vscm
