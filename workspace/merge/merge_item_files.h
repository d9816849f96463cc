// MergeResolutionItemFiles: the files a merge-resolution item owns in its session's checkpoint
// folder (the copy of the workspace file taken at planning, the stored merge output), the
// fingerprints (MD5 and size) recorded when an item is resolved, and the drift rules that
// withdraw a resolution whose inputs changed since. Reached through the session store; runs on
// the workspace's worker and borrows the workspace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/json_writer.h"  // UInt128
#include "foundation/values/guid.h"
#include "protocol/model/merge_resolution.h"

namespace vscm {

class Workspace;

// A file's MD5 and size; both 0 means none was recorded.
struct FileFingerprint {
  UInt128 MD5 = 0;
  int64_t Size = 0;
  bool Missing() const { return MD5 == 0 && Size == 0; }
  friend bool operator==(const FileFingerprint&, const FileFingerprint&) = default;
};

class MergeResolutionItemFiles {
 public:
  explicit MergeResolutionItemFiles(Workspace& workspace) : ws_(workspace) {}
  MergeResolutionItemFiles(const MergeResolutionItemFiles&) = delete;
  MergeResolutionItemFiles& operator=(const MergeResolutionItemFiles&) = delete;

  // "<meta>/merge-sessions/checkpoints/<session id>".
  std::string CheckpointDirectory(const Guid& session_id) const;
  // The extension of a workspace name with its dot; empty when it has none.
  static std::string ExtensionOf(std::string_view workspace_name);

  // Copies the workspace file to "<checkpoint folder>/<ItemId><ext>" and points CheckpointRef
  // at it. False (logged) when the item has no path, the file is not there or the copy fails.
  bool SaveMergeResolutionItemCheckpoint(const MergeResolutionSession& session,
                                         MergeResolutionSessionItem& item);
  // Copies the checkpoint back over the workspace file.
  bool RestoreMergeResolutionItemCheckpoint(const MergeResolutionSessionItem& item);
  // Copies `source_path` to "outputs/<ItemId>.merged<ext>" (".tmp" without an extension),
  // points MergeOutputFile at it and records the output fingerprint.
  bool StoreMergeResolutionItemOutput(const Guid& session_id, MergeResolutionSessionItem& item,
                                      const std::string& source_path);
  // Where the content the item's resolution stands for lies: the workspace file, or the
  // destination of a local move when the file itself was moved away. None without a path.
  std::optional<std::string> GetMergeResolutionWorkspaceContentPath(
      const MergeResolutionSessionItem& item) const;

  // The file's MD5 and size; false (both 0) for a blank path, a missing file or a read error.
  bool TryCaptureFileFingerprint(const std::string& path, UInt128& md5, int64_t& size) const;
  static void ClearResolvedItemFingerprints(MergeResolutionSessionItem& item);
  bool SetResolvedOutputFingerprint(MergeResolutionSessionItem& item, const std::string& path);

  // Whether a resolved item's recorded inputs no longer hold, and why.
  bool IsResolvedItemMetadataDrifted(const MergeResolutionSessionItem& item,
                                     std::string& reason) const;
  // Withdraws the resolution: back to Pending with the reason as its error.
  void ResetResolvedItemForDrift(MergeResolutionSessionItem& item, const std::string& reason);
  // The item's action in the session's active plan; None when the plan has no such item.
  static MergeResolutionRequiredAction GetMergeResolutionRequiredAction(
      const MergeResolutionSession& session, const Guid& item_id);
  // Withdraws every drifted resolution the plan lets drift; true when any was withdrawn.
  bool ValidateSessionResolvedItemsForDrift(MergeResolutionSession& session);

  // The workspace file an item names, joined under the root; none for a blank or unsafe name.
  std::optional<std::string> WorkspaceFilePath(const MergeResolutionSessionItem& item) const;

  // Copies `from` over `to`, creating `to`'s folder; false (logged) on an error.
  bool CopyOver(const std::string& from, const std::string& to) const;

  // Whether `path`, once normalised, lies in `folder` (whole segments compared).
  static bool IsInsideFolder(const std::string& folder, const std::string& path);
  // Forgets (WARN) every item output the stored session names outside its own checkpoint
  // folder, so that no reset deletes it and no apply reads it; true when any was forgotten.
  bool DropMergeOutputsOutsideSessionFolder(MergeResolutionSession& session) const;

 private:
  void LogException(const std::string& message) const;

  Workspace& ws_;
};

}  // namespace vscm
