// The report of "ReconcileStatus": which files differ from what the workspace holds (modified,
// missing, extra, not at the latest revision), sorted by name, with the counts. The facts are
// taken from the file model on the worker; the report is built from that copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "helper/records/file_command_records.h"
#include "workspace/reconcile/workspace_reconciler.h"

namespace vscm {

// What the report needs of one file of the model.
struct ReconcileFileFacts {
  std::string Name;  // the workspace name
  uint32_t Flags = 0;
  uint32_t CurrentRevision = 0;  // 0 when never synced
  uint32_t LatestRevision = 0;   // the newest revision the model knows
};

// The report over `files` (in the model's order): ignored files only while a newer revision
// waits, every other file only when it is modified, missing, extra or not latest; then each
// entry the walks left alone (a link, or a case-only twin with the file it twins); sorted by
// name without regard to letter case, equal names in the given order.
ReconcileStatusResult SummarizeReconcileStatus(
    std::vector<ReconcileFileFacts> files, const WorkspaceReconciler::SkippedEntries& skipped = {});

}  // namespace vscm
