// Block transfer and file digest speed on local disk, each beside the system tool that does the
// same work (cp -r, md5sum) so the ratio can be read off directly. The data lives under a
// temporary folder that is removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/crypto/md5_digest.h"
#include "foundation/files/file_stream_combiner.h"
#include "foundation/files/file_stream_splitter.h"
#include "tests/foundation/files/file_stream_test_util.h"

extern char** environ;

namespace vscm {
namespace {

namespace fs = std::filesystem;
constexpr int64_t MiB = 1024 * 1024;

bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// 2 GiB of mixed files (large, medium, small and many tiny ones) and a 1 GiB file, made once.
struct Data {
  fs::path dir;
  fs::path tree;
  std::vector<std::string> files;
  int64_t tree_bytes = 0;
  fs::path big;

  Data() {
    std::string pattern = (fs::temp_directory_path() / "vscm-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    tree = dir / "tree";
    auto add = [&](const std::string& name, int64_t size) {
      testing_util::WritePatternFile(tree / name, size, files.size() + 1);
      files.push_back(name);
      tree_bytes += size;
    };
    for (int i = 0; i < 4; ++i) add("large/l" + std::to_string(i), 256 * MiB);
    for (int i = 0; i < 24; ++i) add("medium/m" + std::to_string(i), 30 * MiB + i);
    for (int i = 0; i < 400; ++i)
      add("small/" + std::to_string(i % 20) + "/s" + std::to_string(i), 512 * 1024 + i);
    for (int i = 0; i < 4000; ++i)
      add("tiny/" + std::to_string(i % 50) + "/t" + std::to_string(i), 1 + i * 13 % 4000);
    big = dir / "big";
    testing_util::WritePatternFile(big, 1024 * MiB, 99);
  }
  ~Data() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Data& TheData() {
  static Data data;
  return data;
}

void SplitCombine(benchmark::State& state) {
  Data& d = TheData();
  const fs::path out = d.dir / "out";
  for (auto _ : state) {
    FileStreamCombiner combiner;
    combiner.Initialize(out, state.range(0) != 0, nullptr);
    const auto split = testing_util::Pump(d.tree, d.files, combiner, FileStreamCombiner::BlockSize,
                                          static_cast<int>(FileStreamCombiner::MaxBlocksAhead));
    combiner.Finish();
    if (split.state != FileTransferState::Finished ||
        combiner.State() != FileTransferState::Finished) {
      state.SkipWithError("split or combine failed");
    }
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * d.tree_bytes);
}

void CopyTreeWithCp(benchmark::State& state) {
  Data& d = TheData();
  const fs::path out = d.dir / "cp-out";
  for (auto _ : state) {
    if (!Run({"cp", "-r", d.tree.string(), out.string()})) state.SkipWithError("cp failed");
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * d.tree_bytes);
}

void Md5OfOneGiB(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) benchmark::DoNotOptimize(Utils::CalculateMD5(d.big));
  state.SetBytesProcessed(state.iterations() * 1024 * MiB);
}

void Md5OfOneGiBWithMd5sum(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) {
    if (!Run({"md5sum", d.big.string()})) state.SkipWithError("md5sum failed");
  }
  state.SetBytesProcessed(state.iterations() * 1024 * MiB);
}

BENCHMARK(CopyTreeWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(SplitCombine)
    ->ArgName("md5")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(Md5OfOneGiBWithMd5sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Md5OfOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace vscm
