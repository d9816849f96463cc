// A forked child killed with SIGKILL in the middle of its saves, for the tests that show a
// stored file stays whole: the child saves in a loop and reports each finished save.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

namespace vscm::testing {

// Forks a child that runs `churn(out)`: it saves over and over, writing the uint32_t count of
// entries of each finished save to the descriptor `out`, and ends the process itself when it
// stops (a bound, not the case under test). After `saves` reports and then `delay`, the child
// is killed and reaped. Answers the last count it reported; none when it ended first.
inline std::optional<uint32_t> KillChildDuringSaves(const std::function<void(int out)>& churn,
                                                    int saves, std::chrono::milliseconds delay) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(fds[0]);
    churn(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::optional<uint32_t> acknowledged;
  for (int i = 0; i < saves; ++i) {
    uint32_t count = 0;
    if (::read(fds[0], &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
      acknowledged.reset();
      break;
    }
    acknowledged = count;
  }
  std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(fds[0]);
  return acknowledged;
}

}  // namespace vscm::testing
