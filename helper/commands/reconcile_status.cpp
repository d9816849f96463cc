#include "helper/commands/reconcile_status.h"

#include <algorithm>

#include "workspace/index/workspace_file_flags.h"

namespace vscm {

namespace {

// Ordinal comparison without regard to case, folding ASCII letters to upper case as the
// editors' own ordering does.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  const auto fold = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
    return fold(static_cast<unsigned char>(x)) < fold(static_cast<unsigned char>(y));
  });
}

}  // namespace

ReconcileStatusResult SummarizeReconcileStatus(std::vector<ReconcileFileFacts> files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const ReconcileFileFacts& a, const ReconcileFileFacts& b) {
                     return LessIgnoringCase(a.Name, b.Name);
                   });
  ReconcileStatusResult result;
  for (const ReconcileFileFacts& file : files) {
    const auto has = [&](WorkspaceFileFlag flag) { return (file.Flags & FlagBit(flag)) != 0; };
    const bool not_latest = has(WorkspaceFileFlag::NewRevisionAvailable);
    const bool modified = has(WorkspaceFileFlag::HintModified);
    const bool missing = has(WorkspaceFileFlag::HintMissing);
    const bool extra = has(WorkspaceFileFlag::HintExtra);
    // An ignored file shows only while a newer revision of it waits on the server.
    if (has(WorkspaceFileFlag::Ignore) && !has(WorkspaceFileFlag::IgnoreException) && !not_latest) {
      continue;
    }
    if (!modified && !missing && !extra && !not_latest) continue;
    result.ModifiedCount += modified ? 1 : 0;
    result.MissingCount += missing ? 1 : 0;
    result.ExtraCount += extra ? 1 : 0;
    result.NotLatestCount += not_latest ? 1 : 0;
    ReconcileStatusResult::FileStatus status;
    status.File = file.Name;
    status.Modified = modified;
    status.Missing = missing;
    status.Extra = extra;
    status.NotLatest = not_latest;
    status.CurrentRevision = file.CurrentRevision;
    status.LatestRevision = file.LatestRevision;
    result.Files->push_back(std::move(status));
  }
  return result;
}

}  // namespace vscm
