// What the benchmarks over a tree of files share: wall-clock seconds, running a reference
// command (`cp -r`, `sync`) without a shell, and the generated mixed tree used when no data set
// is given.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fileserver/transfer/transfer_test_util.h"

extern char** environ;

namespace vscm::bench_util {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the program with its arguments (looked up on PATH) and waits; true when it exited 0.
inline bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A mixed tree of `mib` MiB: many small files, some medium ones and a few large ones.
inline void GenerateTree(const std::filesystem::path& root, int64_t mib) {
  const int64_t total = mib * 1024 * 1024;
  int64_t made = 0;
  for (int i = 0; made < total; ++i) {
    const int64_t size = i % 10 == 9 ? 64 * 1024 * 1024 : (i % 3 == 0 ? 4096 : 512 * 1024);
    const int64_t n = std::min(size, total - made);
    testing_util::WriteBytes(root / ("d" + std::to_string(i % 16)) / ("f" + std::to_string(i)), n,
                             static_cast<uint8_t>(i));
    made += n;
  }
}

}  // namespace vscm::bench_util
