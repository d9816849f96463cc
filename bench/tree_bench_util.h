// What the benchmarks over a tree of files share: wall-clock seconds, running a reference
// command (`cp -r`, `sync`) without a shell, the tree they work on (the standard data set, or a
// generated mixed tree when none is given) with its files listed.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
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

// The tree a benchmark works on, and its regular files as repository paths ("/" + the path
// relative to the root, sorted) with their sizes.
struct BenchTree {
  std::filesystem::path root;
  std::vector<std::pair<std::string, int64_t>> files;
  int64_t total = 0;  // bytes of all files

  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.first);
    return paths;
  }
};

// $VSCM_BENCH_TREE when set (bench/run-all.sh sets it to the standard data set), else a mixed
// tree of $VSCM_BENCH_MIB MiB (default 512) generated below `scratch`.
inline BenchTree OpenBenchTree(const std::filesystem::path& scratch) {
  BenchTree tree;
  if (const char* t = std::getenv("VSCM_BENCH_TREE")) {
    tree.root = t;
  } else {
    const char* m = std::getenv("VSCM_BENCH_MIB");
    tree.root = scratch / "tree";
    GenerateTree(tree.root, m ? std::atoll(m) : 512);
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root)) {
    if (!e.is_regular_file()) continue;
    tree.files.emplace_back("/" + std::filesystem::relative(e.path(), tree.root).generic_string(),
                            static_cast<int64_t>(e.file_size()));
    tree.total += tree.files.back().second;
  }
  std::sort(tree.files.begin(), tree.files.end());
  return tree;
}

}  // namespace vscm::bench_util
