// WorkspaceSession: the parts of a workspace command's road that do not need a loaded
// workspace: the workspace-name rule, the choice of a workspace from the current directory, the
// load request built from the saved login and the options, and the runner that waits for one
// request while a ProgressDisplay shows what it does. VSCM (cli/app/workspace_sessions.cpp)
// joins them to the process's workspace helper.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args/parsed_args.h"
#include "cli/workspace/progress_display.h"
#include "helper/records/load_workspace_records.h"
#include "helper/records/status_records.h"
#include "helper/records/workspace_selection_records.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// A workspace-helper command's answer: a VorlenResult or a record derived from it.
using WorkspaceResult = std::shared_ptr<const VorlenResult>;

class WorkspaceSession {
 public:
  // One workspace-helper command, run on the runner's worker thread.
  using Work = std::function<WorkspaceResult()>;
  // What the running request is doing now; none when nothing runs.
  using StatusSource = std::function<std::optional<WorkspaceStatusDetails>()>;

  // A workspace name becomes a file and a folder name under the data directory: it may not
  // hold "/", "\", ".." or ":", and must be a valid workspace name. The refusal line is
  // "Invalid workspace name: " + name; none when the name is usable.
  static std::optional<std::string> CheckWorkspaceName(std::string_view name);

  // The process's current directory; "" when it cannot be read.
  static std::string CurrentDirectory();

  // The workspace whose root holds `directory`, from the saved workspaces the helper found for
  // it (`answer`, null when it gave none): the deepest root wins; two different workspaces at
  // the same deepest root, or none at all, fail with the text for standard error.
  static bool InferWorkspace(const GetAvailableWorkspacesResult* answer, std::string_view directory,
                             std::string* name, std::string* error);

  // The load request for workspace `name`: the saved login binding, then the sign-in options.
  // Without a pinned thumbprint the server must present a trusted certificate.
  static LoadWorkspaceRequest BuildLoadRequest(const ParsedArgs& parsed, std::string_view name,
                                               bool refresh_after_load, bool auto_reconcile);

  // Runs `work` on a worker thread, drawing `status` on `display` every 100 ms until it ends and
  // once more afterwards, then closes the display and prints the result line. Never null: an
  // exception becomes a result with code Exception and its message.
  static WorkspaceResult RunWithProgress(const Work& work, const StatusSource& status,
                                         ProgressDisplay& display);

  // "Result: " and the result's text on standard error; nothing for null.
  static void PrintResult(const VorlenResult* result);
};

}  // namespace vscm
