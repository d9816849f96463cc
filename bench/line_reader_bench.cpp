// How fast the hosts read their standard input, beside `wc -l` reading the same bytes from a
// pipe in the same run: "x_ref" is the reference's time over ours (the median of the rounds,
// which alternate the two), so 1.0 is as fast and 0.5 half as fast.
//   LineReading: the line reader alone on 128 MiB of lines (64 of 1 MiB, 65,536 of 1 KiB) that
//     `cat` writes into a pipe.
//   HostRefusesAHundredMegabyteLine: the Release `vscm host-workspace` given a 100 MB line and a
//     "hello" after it, from its start until it ended, having refused the one and answered the
//     other; "seconds" is its time, whose goal is below 2.
// The data goes to $VSCM_BENCH_SCRATCH (else the temporary folder) and is removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/console/line_reader.h"
#include "tests/cli/cli_test_util.h"

extern char** environ;

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kLongLineBytes = 100'000'000;

// The input files, made once.
struct Data {
  fs::path dir;
  fs::path lines;  // the mixed lines
  size_t line_count = 0;
  fs::path long_line;  // the 100 MB line, then a "hello"
  std::string error;

  Data() {
#ifdef VSCM_BINARY_DIR
    ::setenv("VSCM_BUILD_DIR", VSCM_BINARY_DIR, 0);
#endif
    const char* scratch = std::getenv("VSCM_BENCH_SCRATCH");
    dir = fs::path(scratch != nullptr ? scratch : fs::temp_directory_path().string()) /
          ("vscm_line_reader_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    lines = dir / "lines.txt";
    {
      std::ofstream out(lines, std::ios::binary);
      const std::string big(kMiB - 1, 'b');
      const std::string small(1023, 's');
      for (int i = 0; i < 64; ++i) out << big << '\n';
      for (int i = 0; i < 65536; ++i) out << small << '\n';
      line_count = 64 + 65536;
      if (!out) error = "cannot write " + lines.string();
    }
    long_line = dir / "long.txt";
    {
      std::ofstream out(long_line, std::ios::binary);
      const std::string head = R"({"Command":"hello","Payload":")";
      out << head << std::string(kLongLineBytes - head.size() - 2, 'x') << "\"}\n"
          << R"({"Command":"hello"})" << '\n';
      if (!out) error = "cannot write " + long_line.string();
    }
    ::setenv("VORLEN_SCM_APPDATA", (dir / "appdata").c_str(), 1);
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

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts `args` (searched on PATH) with standard input and output on the given descriptors (-1
// for /dev/null); -1 when it cannot start.
pid_t Spawn(std::vector<std::string> args, int in, int out) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool Reaped(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// `cat file | <reader>`: the reader gets the pipe's reading end; true when both ended well.
template <class Reader>
bool FromCat(const fs::path& file, Reader reader) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  const pid_t cat = Spawn({"cat", file.string()}, -1, pipe_fds[1]);
  ::close(pipe_fds[1]);
  const bool read = reader(pipe_fds[0]);
  ::close(pipe_fds[0]);
  return Reaped(cat) && read;
}

// The reference: `cat file | wc -l`.
double WcSeconds(const fs::path& file) {
  const auto start = Clock::now();
  const bool ok = FromCat(file, [](int fd) { return Reaped(Spawn({"wc", "-l"}, fd, -1)); });
  return ok ? Seconds(start) : 0;
}

// Median of the reference's time over ours, alternating which runs first.
template <class Ours>
void Paired(benchmark::State& state, const fs::path& file, Ours ours) {
  std::vector<double> ratios;
  double our_sum = 0;
  double ref_sum = 0;
  int round = 0;
  for (auto _ : state) {
    double ref = 0;
    double mine = 0;
    if (round++ % 2 == 0) {
      ref = WcSeconds(file);
      mine = ours();
    } else {
      mine = ours();
      ref = WcSeconds(file);
    }
    if (ref <= 0 || mine <= 0) {
      state.SkipWithError("a run failed");
      return;
    }
    state.SetIterationTime(mine);
    ratios.push_back(ref / mine);
    our_sum += mine;
    ref_sum += ref;
  }
  std::sort(ratios.begin(), ratios.end());
  const auto rounds = static_cast<double>(ratios.size());
  state.counters["ours_ms"] = 1000 * our_sum / rounds;
  state.counters["ref_ms"] = 1000 * ref_sum / rounds;
  state.counters["x_ref"] = ratios[ratios.size() / 2];
  state.counters["x_ref_min"] = ratios.front();
}

void LineReading(benchmark::State& state) {
  Data& data = TheData();
  if (!data.error.empty()) return state.SkipWithError(data.error.c_str());
  Paired(state, data.lines, [&] {
    const auto start = Clock::now();
    size_t count = 0;
    const bool ok = FromCat(data.lines, [&](int fd) {
      LineReader reader(fd);
      while (reader.Next().kind == LineReader::Kind::kLine) ++count;
      return true;
    });
    return ok && count == data.line_count ? Seconds(start) : 0;
  });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(data.lines)));
}

void HostRefusesAHundredMegabyteLine(benchmark::State& state) {
  Data& data = TheData();
  if (!data.error.empty()) return state.SkipWithError(data.error.c_str());
  const std::string refusal = R"({"Code":2214592512,"Msg":")" + LineReader::TooLongText() +
                              R"("})" + "\n" + R"({"Msg":"Hello there!"})" + "\n";
  double worst = 0;
  Paired(state, data.long_line, [&] {
    const fs::path replies = data.dir / "replies.txt";
    const int out = ::open(replies.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const auto start = Clock::now();
    const bool ok = FromCat(data.long_line, [&](int fd) {
      return Reaped(Spawn({testing_util::VscmProgram(), "host-workspace"}, fd, out));
    });
    const double seconds = Seconds(start);
    ::close(out);
    std::ifstream in(replies);
    const std::string answered((std::istreambuf_iterator<char>(in)), {});
    if (!ok || answered != refusal) return 0.0;
    worst = std::max(worst, seconds);
    return seconds;
  });
  state.counters["worst_s"] = worst;
}

BENCHMARK(LineReading)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(HostRefusesAHundredMegabyteLine)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace
}  // namespace vscm
