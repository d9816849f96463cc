// ChildProcess: a program started with posix_spawn and an argument vector, never through a
// shell, so no argument is ever parsed or expanded. The executable is a path and is never
// searched for: callers resolve bare names themselves. A child that is still running when its
// owner lets go of it keeps running; it is reaped later, so no zombie is left behind. A child
// starts with no signal blocked and every signal at its default action, whatever the starting
// thread blocks or this process ignores, so that Ctrl-C, SIGTERM and a closed terminal reach it.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/values/result.h"

namespace vscm {

// Sets the attributes so that the child starts with an empty signal mask and the default
// action for every signal; the error number of a step that failed, else 0.
int ResetSignalsForChild(posix_spawnattr_t& attributes);

class ChildProcess {
 public:
  // Starts `executable` with argv[0] = `executable` followed by `arguments`, in
  // `working_folder` when one is given (else the current folder), with this process's
  // environment. Fails with the reason when the program cannot be started.
  static Result<ChildProcess> Start(const std::string& executable,
                                    const std::vector<std::string>& arguments,
                                    const std::optional<std::string>& working_folder);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t Pid() const { return pid_; }
  // The exit code once the program ended (128 + signal when a signal ended it); none while it
  // runs. Never blocks.
  std::optional<int> TryGetExitCode();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  void Release();

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace vscm
