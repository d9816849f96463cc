// Workspace::UndoRevisionResult: what the undo of a submitted changelist did, one entry per
// operation it handled, and the merge-resolution session it opened for the files that moved on
// since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/model/merge_resolution.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/engine/workspace.h"

namespace vscm {

class Workspace::UndoRevisionResult : public VorlenResult {
 public:
  // What happened to one file of the undone changelist.
  struct Entry {
    // From the changelist's operation.
    uint64_t RUID = 0;
    std::optional<std::string> File;
    std::optional<std::string> Operation;
    // Reversed in the workspace.
    bool Applied = false;
    // Left to the merge-resolution session.
    bool RequiresMergeSession = false;
    // "move", "delete", "restore+add", "edit+restore" or "reverse-cherry-pick".
    std::optional<std::string> Action;
    // Why it needs the session; none for an applied entry.
    std::optional<std::string> Reason;
  };

  UndoRevisionResult() : VorlenResult(ResultCode::Ok) {}

  uint64_t SourceCLID = 0;  // the undone changelist
  uint64_t TargetCLID = 0;  // the workspace changelist that received the undo
  int32_t AppliedCount = 0;
  int32_t SkippedCount = 0;
  int32_t MergeSessionItemCount = 0;
  std::vector<Entry> Entries;
  // The session opened for the files that need a merge; none when none did.
  std::optional<MergeResolutionSession> MergeSession;
};

}  // namespace vscm
