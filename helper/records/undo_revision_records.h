// The records of "UndoRevision": its parameters, one entry per file of the undone revision, and
// the result, which carries the merge-resolution session opened when files need a merge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record_contract.h"
#include "helper/records/editor_views.h"
#include "protocol/model/merge_resolution.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

struct UndoRevisionParams : Record {
  std::optional<std::string> CLID;        // the revision to undo, decimal
  std::optional<std::string> TargetCLID;  // the workspace changelist to collect the undo in
  std::optional<std::string> Description;
  VSCM_RECORD(UndoRevisionParams);
};

// What the undo of a revision did with one file (the set calls its contract
// WorkspaceHelperUndoRevisionEntry). The engine's undo fills it.
struct UndoRevisionEntry {
  uint64_t RUID = 0;                     // the repository file's UID
  std::optional<std::string> File;       // its file name
  std::optional<std::string> Operation;  // the undone revision's operation on it
  bool Applied = false;                  // the undo was applied to it
  bool RequiresMergeSession = false;     // it needs a merge-resolution session
  std::optional<std::string> Action;     // the action taken
  std::optional<std::string> Reason;     // why
  VSCM_NESTED_RECORD(UndoRevisionEntry);
};

class UndoRevisionResult : public VorlenResult {
 public:
  UndoRevisionResult()
      : Entries(std::vector<UndoRevisionEntry>()),
        ChangeLists(std::vector<UEWorkspaceCL>()),
        RepositoryFileOps(std::vector<UERepositoryFileOperations>()) {}

  uint64_t SourceCLID = 0;
  uint64_t TargetCLID = 0;
  int32_t AppliedCount = 0;
  int32_t SkippedCount = 0;
  int32_t MergeSessionItemCount = 0;
  std::optional<std::vector<UndoRevisionEntry>> Entries;
  // The session opened for the files that need a merge; null when none did.
  std::optional<MergeResolutionSession> MergeSession;
  std::optional<std::vector<UEWorkspaceCL>> ChangeLists;
  std::optional<std::vector<UERepositoryFileOperations>> RepositoryFileOps;

  VSCM_RECORD(UndoRevisionResult);
};

}  // namespace vscm
