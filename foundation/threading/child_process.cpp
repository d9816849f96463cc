#include "foundation/threading/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace vscm {
namespace {

// Children whose owners let go of them while they ran; reaped whenever a child is started or
// let go of, so they never linger as zombies.
std::mutex g_orphans_mu;
std::vector<pid_t> g_orphans;

void ReapOrphans() {
  std::lock_guard lock(g_orphans_mu);
  std::erase_if(g_orphans, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

int DecodeWaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

int ResetSignalsForChild(posix_spawnattr_t& attributes) {
  // The signal watcher's thread blocks SIGINT, SIGTERM and SIGHUP for every thread it starts,
  // and a child inherits both the mask and the signals this process ignores (SIGPIPE).
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  if (int rc = posix_spawnattr_setsigmask(&attributes, &none); rc != 0) return rc;
  if (int rc = posix_spawnattr_setsigdefault(&attributes, &all); rc != 0) return rc;
  return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

Result<ChildProcess> ChildProcess::Start(const std::string& executable,
                                         const std::vector<std::string>& arguments,
                                         const std::optional<std::string>& working_folder) {
  ReapOrphans();
  if (executable.empty()) return Status::Error("no executable was given");
  SpawnSetup setup;
  if (working_folder && !working_folder->empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, working_folder->c_str());
        rc != 0) {
      return Status::Error(std::strerror(rc));
    }
  }
  if (int rc = ResetSignalsForChild(setup.attributes); rc != 0) {
    return Status::Error(std::strerror(rc));
  }
  // The tool gets no share of our standard input: an interactive program reads its own window.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(executable);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes,
                             argv.data(), environ);
  if (rc != 0) return Status::Error(std::strerror(rc));
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), exit_code_(other.exit_code_) {
  other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = other.pid_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { Release(); }

void ChildProcess::Release() {
  if (pid_ > 0 && !exit_code_) {
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
      std::lock_guard lock(g_orphans_mu);
      g_orphans.push_back(pid_);
    }
  }
  pid_ = -1;
  ReapOrphans();
}

std::optional<int> ChildProcess::TryGetExitCode() {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  int status = 0;
  pid_t r = 0;
  do {
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exit_code_ = DecodeWaitStatus(status);
  } else if (r < 0) {
    exit_code_ = -1;  // not our child any more (reaped elsewhere): it has ended
  }
  return exit_code_;
}

}  // namespace vscm
