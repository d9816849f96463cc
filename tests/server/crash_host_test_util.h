// A child process of the crash tests: a host program from the build folder, run with
// arguments, its standard output on a pipe read line by line, and killed with SIGKILL.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vscm::testing_util {

// The path of a host program beside the test binary, which CTest and a direct run both find
// through the build folder.
inline std::string CrashHostPath(const std::string& name) {
  namespace fs = std::filesystem;
  const char* build = std::getenv("VSCM_BUILD_DIR");
  if (build) return (fs::path(build) / "tests" / name).string();
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

// One run of a host with its standard output on a pipe.
class CrashHost {
 public:
  CrashHost(const std::string& path, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    spawned_ = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~CrashHost() {
    Kill();
    ::close(out_);
  }
  CrashHost(const CrashHost&) = delete;
  CrashHost& operator=(const CrashHost&) = delete;
  bool spawned() const { return spawned_; }

  // The next line, waiting at most `timeout`; none at the end of output or on time-out.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool spawned_ = false;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace vscm::testing_util
