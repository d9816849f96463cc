/*
 * Keeps a merge session's checkpoints and merge outputs on disk and decides whether a resolved
 * item still matches its files. Copies go into one folder per session, and the item records the
 * path and, for outputs, an MD5 and size. The drift check captures the fingerprints again and
 * compares them with the recorded ones; an item that no longer fits goes back to Pending. Output
 * paths are not checked where they are read, so DropMergeOutputsOutsideSessionFolder has to run on
 * a stored session before its outputs are used.
 */
#include "workspace/merge/merge_item_files.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "foundation/crypto/md5_digest.h"
#include "foundation/files/file_utils.h"
#include "foundation/text/text.h"
#include "workspace/engine/workspace.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Item = MergeResolutionSessionItem;

bool BlankText(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

// With the error code form, a path that cannot be examined counts as missing instead of throwing.
// A folder is not a file here either.
bool IsExistingFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// What the drift rules look at: the item and what could be captured of its files now.
struct DriftFacts {
  // Both are references, so the facts must not outlive the item or the files object. They are
  // built for a single check.
  const Item& item;
  const MergeResolutionItemFiles& files;
  // Captured lazily, each once.
  std::optional<std::optional<FileFingerprint>> source;
  // The outer optional tells whether a capture was tried, the inner one whether it worked. A
  // failed capture is therefore remembered and not repeated by the next rule.
  std::optional<std::optional<FileFingerprint>> output;

  std::optional<FileFingerprint> Capture(const std::optional<std::string>& path) const {
    FileFingerprint f;
    if (!path || !files.TryCaptureFileFingerprint(*path, f.MD5, f.Size)) return std::nullopt;
    return f;
  }
  const std::optional<FileFingerprint>& Source() {
    // Uses the same path lookup as the merge attempt, so a file that was only moved locally is
    // still compared by its content.
    if (!source) source = Capture(files.GetMergeResolutionWorkspaceContentPath(item));
    return *source;
  }
  const std::optional<FileFingerprint>& Output() {
    if (!output) output = Capture(item.MergeOutputFile);
    return *output;
  }
  FileFingerprint RecordedSource() const {
    return {item.ResolvedSourceMD5, item.ResolvedSourceFileSize};
  }
  FileFingerprint RecordedOutput() const {
    return {item.ResolvedOutputMD5, item.ResolvedOutputFileSize};
  }
};

// The drift rules of a resolved item, in order; the first that applies decides. A rule with
// no reason ends the check without drift.
struct DriftRule {
  std::function<bool(DriftFacts&)> applies;
  const char* reason;  // null: not drifted
};

// The order matters: rules that dereference a capture stand after the rule that catches its
// absence. The entry with no reason ends the check for items without an accept step, so an item
// resolved because nothing came in is judged by its source alone.
const DriftRule kDriftRules[] = {
    {[](DriftFacts& f) { return BlankText(f.item.WorkspaceRelativePath); },
     "Workspace file path is missing. Re-merge is required."},
    {[](DriftFacts& f) { return !f.Source(); },
     "Workspace file is missing or unreadable. Re-merge is required."},
    {[](DriftFacts& f) { return f.RecordedSource().Missing(); },
     "Resolution source metadata is missing. Re-merge is required."},
    {[](DriftFacts& f) { return *f.Source() != f.RecordedSource(); },
     "Workspace file changed since this resolution. Re-merge is required."},
    {[](DriftFacts& f) { return !f.item.NeedsAcceptStep; }, nullptr},
    {[](DriftFacts& f) {
       // The blank test must come first, since the right side dereferences the path.
       return BlankText(f.item.MergeOutputFile) || !IsExistingFile(*f.item.MergeOutputFile);
     },
     "Resolution output is missing. Re-merge is required."},
    {[](DriftFacts& f) { return f.RecordedOutput().Missing(); },
     "Resolution output metadata is missing. Re-merge is required."},
    {[](DriftFacts& f) { return !f.Output(); },
     "Resolution output cannot be validated. Re-merge is required."},
    {[](DriftFacts& f) { return *f.Output() != f.RecordedOutput(); },
     "Resolution output changed since this resolution. Re-merge is required."},
};

// Structural choices whose result no longer depends on the file's content.
bool IsContentFreeStructuralChoice(MergeResolutionStructuralResolution r) {
  // With None nothing has been chosen yet, and MergeContent rests on merged content, so both still
  // need the drift check.
  return r != MergeResolutionStructuralResolution::None &&
         r != MergeResolutionStructuralResolution::MergeContent;
}

}  // namespace

std::string MergeResolutionItemFiles::CheckpointDirectory(const Guid& session_id) const {
  // A Guid always prints in its 36-character form, so it is a safe folder name.
  return ws_.Paths().MetadataFolder + "/merge-sessions/checkpoints/" + session_id.ToString();
}

std::string MergeResolutionItemFiles::ExtensionOf(std::string_view workspace_name) {
  // The folder part is cut off first, so a dot in a folder name is not taken for an extension.
  // "src/a.tar.gz" gives ".gz", while "src.d/README" and "src/.profile" give an empty string.
  const size_t slash = workspace_name.find_last_of("/\\");
  const std::string_view last =
      slash == std::string_view::npos ? workspace_name : workspace_name.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(last.substr(dot));
}

void MergeResolutionItemFiles::LogException(const std::string& message) const {
  DiagLogExtensions::DiagError(&LogManager::GetLogger("[workspace][" + ws_.Name() + "]"),
                               DiagTextId::Workspace_Log_Exception, {message});
}

std::optional<std::string> MergeResolutionItemFiles::WorkspaceFilePath(const Item& item) const {
  // Returns none for a blank name or one that would leave the root. A returned path need not
  // exist, so callers check for the file themselves.
  if (BlankText(item.WorkspaceRelativePath)) return std::nullopt;
  // Leading slashes are stripped so that the name is joined as a relative one: "/src/a.txt"
  // becomes "src/a.txt" under the root.
  std::string_view name = *item.WorkspaceRelativePath;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // The name comes from a stored record: it must stay under the root.
  auto joined = Utils::JoinPathUnderRoot(ws_.RootPath(), name);
  if (!joined.ok()) return std::nullopt;
  return joined->string();
}

// Creates the missing folders and replaces an existing target, so a repeated attempt overwrites
// its earlier copy. Errors are logged here, and callers only need the returned flag.
bool MergeResolutionItemFiles::CopyOver(const std::string& from, const std::string& to) const {
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  if (!ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    LogException(ec.message());
    return false;
  }
  return true;
}

bool MergeResolutionItemFiles::SaveMergeResolutionItemCheckpoint(
    const MergeResolutionSession& session, Item& item) {
  const std::optional<std::string> path = WorkspaceFilePath(item);
  if (!path || !IsExistingFile(*path)) return false;
  // The name is built from the item id alone, so an item has one checkpoint per session and saving
  // again replaces it.
  const std::string target = CheckpointDirectory(session.SessionId) + "/" + item.ItemId.ToString() +
                             ExtensionOf(*item.WorkspaceRelativePath);
  if (!CopyOver(*path, target)) return false;
  // Recorded only after the copy succeeded, so a failed save leaves any earlier reference as it
  // was.
  item.CheckpointRef = target;
  return true;
}

// Copies the checkpoint over the workspace file, which discards what was written there since. The
// item is not changed and keeps its reference.
bool MergeResolutionItemFiles::RestoreMergeResolutionItemCheckpoint(const Item& item) {
  if (BlankText(item.CheckpointRef)) return false;
  const std::optional<std::string> path = WorkspaceFilePath(item);
  if (!path || !IsExistingFile(*item.CheckpointRef)) return false;
  // The reference comes from the stored sessions: only a checkpoint of ours is copied into
  // the workspace, never another file an edited sessions.json might name.
  if (!IsInsideFolder(ws_.Paths().MetadataFolder + "/merge-sessions/checkpoints",
                      *item.CheckpointRef)) {
    LogException("the checkpoint '" + *item.CheckpointRef + "' lies outside the session folders");
    return false;
  }
  return CopyOver(*item.CheckpointRef, *path);
}

bool MergeResolutionItemFiles::IsInsideFolder(const std::string& folder, const std::string& path) {
  // Both paths are normalised and compared part by part, so "a/b" holds "a/b/c" but neither "a/bc"
  // nor "a/b/../x". Pass the folder without a trailing slash: it would add an empty last part that
  // paths inside do not match.
  const fs::path root = fs::path(folder).lexically_normal();
  const fs::path normal = fs::path(path).lexically_normal();
  // Both end iterators are given, so a path shorter than the folder stops the comparison instead
  // of running past its end.
  const auto [end, unused] = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
  return end == root.end();
}

// Returns true when at least one item was changed, which tells the caller that the session record
// differs from the stored one.
bool MergeResolutionItemFiles::DropMergeOutputsOutsideSessionFolder(
    MergeResolutionSession& session) const {
  if (!session.Items) return false;
  const std::string folder = CheckpointDirectory(session.SessionId);
  bool dropped = false;
  for (auto& item : *session.Items) {
    if (!item || BlankText(item->MergeOutputFile)) continue;
    if (IsInsideFolder(folder, *item->MergeOutputFile)) continue;
    // A reset would delete it and an apply copy it into the workspace: the item has no output.
    LogManager::GetLogger("[workspace][" + ws_.Name() + "]")
        .Warn("Ignoring the merge output '" + *item->MergeOutputFile + "' of item " +
              item->ItemId.ToString() + ": it lies outside the session's folder");
    // Only the reference goes; the file is left alone. A resolved item that still needs its accept
    // step then fails the drift rule for a missing output.
    item->MergeOutputFile.reset();
    dropped = true;
  }
  return dropped;
}

bool MergeResolutionItemFiles::StoreMergeResolutionItemOutput(const Guid& session_id, Item& item,
                                                              const std::string& source_path) {
  if (session_id.IsEmpty() || source_path.empty() || !IsExistingFile(source_path)) return false;
  std::string ext = ExtensionOf(item.WorkspaceRelativePath.value_or(""));
  // A name without an extension, such as "README", gives an output ending in ".merged.tmp".
  if (ext.empty()) ext = ".tmp";
  const std::string target =
      CheckpointDirectory(session_id) + "/outputs/" + item.ItemId.ToString() + ".merged" + ext;
  if (!CopyOver(source_path, target)) return false;
  item.MergeOutputFile = target;
  // The fingerprint is taken from the stored copy, because that is the file later checks will
  // read.
  return SetResolvedOutputFingerprint(item, target);
}

std::optional<std::string> MergeResolutionItemFiles::GetMergeResolutionWorkspaceContentPath(
    const Item& item) const {
  const std::optional<std::string> path = WorkspaceFilePath(item);
  if (!path) return std::nullopt;
  // The item's own path wins whenever a file is there; local moves are searched only when it is
  // missing.
  if (IsExistingFile(*path)) return path;
  const WorkspaceFile* file = ws_.Index().GetWorkspaceFileByWUID(item.WUID);
  RepositoryLink* link =
      file && file->Directory() ? file->Directory()->GetRepositoryLink() : nullptr;
  // Without a better place the item's own path is returned although no file is there. Capturing
  // its fingerprint then fails, and callers handle that as a missing file.
  if (link == nullptr) return path;
  // A file moved away locally has its content at the move's destination.
  for (const Workspace::FileOpPtr& op : ws_.GetAllLocalFileOpsForWUID(item.WUID)) {
    // A local move is looked for among the delete operations: the UID in the operation's data
    // leads to the destination, and a UID of 0 names none.
    if (op->Op != "delete" || !op->MD || op->MD->UID == 0) continue;
    const WorkspaceFile* destination = link->GetWorkspaceFileByRUID(op->MD->UID);
    if (destination == nullptr) continue;
    // Drops the leading slash before joining. The name must not be empty, as substr would throw.
    auto moved = Utils::JoinPathUnderRoot(ws_.RootPath(), destination->Name().substr(1));
    // A destination without a file on disk is passed over, and the next operation gets its turn.
    if (moved.ok() && IsExistingFile(moved->string())) return moved->string();
  }
  return path;
}

bool MergeResolutionItemFiles::TryCaptureFileFingerprint(const std::string& path, UInt128& md5,
                                                         int64_t& size) const {
  // Callers may pass an item's own fields, so both are zeroed first; a failure then cannot leave
  // the values of an earlier capture behind.
  md5 = 0;
  size = 0;
  if (path.empty() || !IsExistingFile(path)) return false;
  std::error_code ec;
  const auto length = fs::file_size(path, ec);
  if (ec) {
    LogException(ec.message());
    return false;
  }
  const UInt128 digest = Utils::CalculateMD5(path);
  // An unreadable file gives a digest of 0; only an empty file may honestly have no digest.
  if (digest == 0 && length != 0) {
    LogException("cannot read '" + path + "'");
    return false;
  }
  // Both values are set together, after the last check that can fail.
  md5 = digest;
  size = static_cast<int64_t>(length);
  return true;
}

void MergeResolutionItemFiles::ClearResolvedItemFingerprints(Item& item) {
  item.ResolvedSourceMD5 = 0;
  item.ResolvedSourceFileSize = 0;
  item.ResolvedOutputMD5 = 0;
  item.ResolvedOutputFileSize = 0;
}

bool MergeResolutionItemFiles::SetResolvedOutputFingerprint(Item& item, const std::string& path) {
  // Returns before the capture, so an empty path leaves the recorded fingerprint as it was.
  if (path.empty()) return false;
  const bool captured =
      TryCaptureFileFingerprint(path, item.ResolvedOutputMD5, item.ResolvedOutputFileSize);
  return captured;  // a failed capture left both at 0
}

bool MergeResolutionItemFiles::IsResolvedItemMetadataDrifted(const Item& item,
                                                             std::string& reason) const {
  // Cleared on every call, so a caller can pass the same string again without seeing an old
  // reason.
  reason.clear();
  // Only a resolved item can drift; other states have no result to protect.
  if (item.Status != MergeResolutionItemStatus::Resolved) return false;
  DriftFacts facts{item, *this, std::nullopt, std::nullopt};
  // An item that passes every rule falls out of the loop and counts as unchanged.
  for (const DriftRule& rule : kDriftRules) {
    if (!rule.applies(facts)) continue;
    if (rule.reason == nullptr) return false;
    reason = rule.reason;
    return true;
  }
  return false;
}

void MergeResolutionItemFiles::ResetResolvedItemForDrift(Item& item, const std::string& reason) {
  // Pending lets the item be advanced again, since AdvanceMergeResolutionItem refuses a resolved
  // one. The structural choice, the target revision and the checkpoint reference are kept.
  item.Status = MergeResolutionItemStatus::Pending;
  item.StrategyUsed = MergeResolutionStrategy::ManualCompare;
  item.NeedsAcceptStep = false;
  item.MergeOutputFile.reset();
  item.LastErrorCode = ResultCode::FailedParameterValidation;
  // The drift reason is kept as the last error, so the item itself tells why its resolution was
  // withdrawn.
  item.LastErrorMessage = reason;
  // The workspace may have moved to another revision since the item was resolved, so the number is
  // read again.
  item.CurrentRevision = ws_.Index().GetCurrentFileRevisionNumberByWUID(item.WUID);
  ClearResolvedItemFingerprints(item);
}

MergeResolutionRequiredAction MergeResolutionItemFiles::GetMergeResolutionRequiredAction(
    const MergeResolutionSession& session, const Guid& item_id) {
  if (item_id.IsEmpty() || session.ActivePlanSnapshotId.IsEmpty() || !session.PlanSnapshots) {
    return MergeResolutionRequiredAction::None;
  }
  // Only the active snapshot counts; entries for the same item in other snapshots are skipped.
  for (const auto& snapshot : *session.PlanSnapshots) {
    if (!snapshot || snapshot->SnapshotId != session.ActivePlanSnapshotId || !snapshot->Items) {
      continue;
    }
    for (const auto& plan_item : *snapshot->Items) {
      if (plan_item && plan_item->SessionItemId == item_id) return plan_item->RequiredAction;
    }
  }
  // The same answer as for an item whose plan says None, so callers cannot tell the two apart.
  return MergeResolutionRequiredAction::None;
}

bool MergeResolutionItemFiles::ValidateSessionResolvedItemsForDrift(
    MergeResolutionSession& session) {
  if (!session.Items || session.Items->empty()) return false;
  bool withdrawn = false;
  for (auto& item : *session.Items) {
    if (!item) continue;
    const MergeResolutionRequiredAction action =
        GetMergeResolutionRequiredAction(session, item->ItemId);
    // Such an item calls for no merge, so changes to its content do not undo its resolution.
    if (action == MergeResolutionRequiredAction::AutomaticNoOp) continue;
    // Both conditions are needed: an item settled by merging content is still checked, even when
    // its plan asked for a structural decision.
    if (action == MergeResolutionRequiredAction::ManualStructuralResolution &&
        IsContentFreeStructuralChoice(item->StructuralResolution)) {
      continue;
    }
    std::string reason;
    if (IsResolvedItemMetadataDrifted(*item, reason)) {
      ResetResolvedItemForDrift(*item, reason);
      withdrawn = true;
    }
  }
  // True means that at least one item was reset in memory. Nothing is saved here, so the caller
  // has to store the session.
  return withdrawn;
}

}  // namespace vscm
