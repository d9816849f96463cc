// The programs we start (external tools through ChildProcess, the sign-in browser) begin with no
// signal blocked and none ignored, whatever the starting thread blocks: the command line blocks
// SIGINT, SIGTERM and SIGHUP for the signal watcher, and a child inheriting that would never
// see Ctrl-C, SIGTERM or a closed terminal. Read from the running child's /proc status.
#include "foundation/threading/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/oidc/oidc_token_service.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;

// The value of one line ("SigBlk", "SigIgn") of /proc/<pid>/status.
std::string StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":"))
      return line.substr(line.find_first_not_of(" \t:", field.size()));
  }
  return "";
}

// For its life, blocks the watched signals in this thread, as the command line's threads have
// them, and ignores SIGPIPE, as the transport does for the process.
class SignalsAsTheCommandLineHasThem {
 public:
  SignalsAsTheCommandLineHasThem() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~SignalsAsTheCommandLineHasThem() {
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_;
  struct sigaction old_pipe_ {};
};

// A child of this process running `name`; 0 when there is none.
pid_t ChildNamed(const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    if (StatusField(pid, "PPid") == std::to_string(::getpid()) &&
        StatusField(pid, "Name") == name) {
      return pid;
    }
  }
  return 0;
}

// Both launchers start `sleep` itself (no shell, which sets its own mask) and the test reads
// what the running program got.
TEST(ChildProcessTest, ChildrenStartWithNoSignalBlockedOrIgnored) {
  struct Case {
    const char* launcher;
    std::function<bool()> start;
  };
  const Case cases[] = {
      {"external tool",
       [] {
         // Still running when let go of; reaped once it ended.
         return ChildProcess::Start("/bin/sleep", {"60"}, std::nullopt).ok();
       }},
      {"sign-in browser",
       [] {
         // The browser takes the address as its one argument.
         ::setenv("VSCM_OIDC_BROWSER", "sleep", 1);
         const bool opened = OIDCTokenService::OpenBrowserUrl("60");
         ::unsetenv("VSCM_OIDC_BROWSER");
         return opened;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.launcher);
    {
      SignalsAsTheCommandLineHasThem blocked;
      ASSERT_TRUE(c.start());
    }
    const pid_t pid = ChildNamed("sleep");
    ASSERT_GT(pid, 0);
    const uint64_t blocked = std::stoull(StatusField(pid, "SigBlk"), nullptr, 16);
    const uint64_t ignored = std::stoull(StatusField(pid, "SigIgn"), nullptr, 16);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(blocked, 0u);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      EXPECT_EQ(ignored & (uint64_t{1} << (signal - 1)), 0u) << "signal " << signal;
    }
  }
}

}  // namespace
}  // namespace vscm
