/*
 * Reduces each file's flag word to four yes/no facts, which decide whether the file gets a row,
 * which counters rise and what the row says. Skipped links and twins then get rows of their own,
 * outside those four counters, and one sort at the end merges all the rows by name. The work uses
 * nothing but its arguments, so no workspace state is read here.
 */
#include "helper/commands/reconcile_status.h"

#include <algorithm>

#include "workspace/index/workspace_file_flags.h"

namespace vscm {

namespace {

// Ordinal comparison without regard to case, folding ASCII letters to upper case as the
// editors' own ordering does.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  // Comparing unsigned bytes puts non-ASCII text after ASCII whatever the sign of char. Folding up
  // rather than down matters for '_' (95): "ab" sorts before "a_b" because 'B' is 66.
  const auto fold = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
    return fold(static_cast<unsigned char>(x)) < fold(static_cast<unsigned char>(y));
  });
}

}  // namespace

ReconcileStatusResult SummarizeReconcileStatus(std::vector<ReconcileFileFacts> files,
                                               const WorkspaceReconciler::SkippedEntries& skipped) {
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
    // A file that is both modified and behind the server raises two counters but gives one row, so
    // the counters need not add up to the number of rows.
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
  for (const std::string& link : skipped.links) {
    ReconcileStatusResult::FileStatus status;
    status.File = link;
    status.Link = true;
    result.Files->push_back(std::move(status));
  }
  for (const auto& [second, first] : skipped.twins) {
    ReconcileStatusResult::FileStatus status;
    status.File = second;
    status.TwinOf = first;
    result.Files->push_back(std::move(status));
  }
  result.SkippedLinkCount = static_cast<int32_t>(skipped.links.size());
  result.CaseOnlyTwinCount = static_cast<int32_t>(skipped.twins.size());
  // Names that differ only in ASCII case compare equal, and stability then keeps file rows ahead
  // of link rows and link rows ahead of twin rows.
  std::stable_sort(
      result.Files->begin(), result.Files->end(),
      [](const ReconcileStatusResult::FileStatus& a, const ReconcileStatusResult::FileStatus& b) {
        return LessIgnoringCase(a.File.value_or(""), b.File.value_or(""));
      });
  return result;
}

}  // namespace vscm
