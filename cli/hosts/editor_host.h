// EditorHost: the line protocol of `host-workspace`. An editor plug-in writes one HostCommand per
// line; the host answers the few commands it knows itself and hands every other one to the
// process's workspace helper, replying with one line of compact JSON. Bad input is answered,
// never fatal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/text/log_manager.h"

namespace vscm {

class WorkspaceHelper;

class EditorHost {
 public:
  // What one input line gave: the reply to write (none for no reply) and whether the host ends.
  struct LineOutcome {
    std::optional<std::string> reply;
    bool end = false;
  };

  // Both borrowed; they outlive the host.
  EditorHost(WorkspaceHelper& helper, const LogManager::AotLog& log) : helper_(helper), log_(log) {}

  // One line as read, without its line end; none at the end of input.
  LineOutcome TryProcessHostWorkspaceInputLine(const std::optional<std::string>& line);

  // Reads standard input until its end or an "exit" or "stop" line, writing and flushing each
  // reply on standard output; the exit code (0).
  int Run();
  // The reply to a line above the bound, which was skipped unread.
  std::string RefuseLongLine();

 private:
  // The compact JSON answer to one command.
  std::string Dispatch(const std::string& command, const std::optional<std::string>& payload);

  WorkspaceHelper& helper_;
  const LogManager::AotLog& log_;
};

}  // namespace vscm
