// What the crash-test child processes print: whole lines written straight to standard output,
// unbuffered, so that every line the parent reads was written before the kill.
#pragma once

#include <unistd.h>

#include <string>

namespace vscm::testing_util {

inline void WriteLine(const std::string& line) {
  std::string out = line + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace vscm::testing_util
