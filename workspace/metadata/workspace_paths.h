// WorkspacePaths: where a workspace keeps its state under the per-user data directory. The
// metadata folder is "<data>workspaces/<name>"; the description sits beside it as
// "<name>.json"; stashes are shared by every workspace of one user on one server under
// "<data>stashes/<user>/<server GUID>".
#pragma once

#include <string>
#include <string_view>

#include "foundation/values/result.h"

namespace vscm {

struct WorkspacePaths {
  std::string MetadataFolder;
  std::string TempFolder;
  std::string ReposFolder;
  std::string LocksFolder;
  std::string DescriptionFile;
  std::string FilesNotAtLatestFile;
  std::string RevisionsFile;
  std::string FilesDeletedFile;
  std::string LastAccessTimesFile;
  std::string SubmittedFilesFile;
  std::string IndexSnapshotFile;
  std::string FolderHistoryFile;
  std::string WorkspaceCLsFile;
  std::string ChangelistTagsFile;
  std::string WorkspaceCLAttachmentMetadataFolder;
  std::string WorkspaceCLAttachmentFilesFolder;
  std::string ResetFile;
  std::string StashFolder;
  std::string StashAttachmentMetadataFolder;
  std::string StashAttachmentFilesFolder;
  std::string LocalStashesFile;
  std::string RemoteStashesFile;

  // The paths of workspace `name` under `data_dir` (ending in "/"). The name must be a valid
  // workspace name, and user and server GUID, each a folder name of the stash root, must not
  // be "." or ".." nor hold a separator: otherwise InvalidParameters. When either is empty the
  // stash paths stay empty.
  static Result<WorkspacePaths> Build(std::string_view data_dir, std::string_view name,
                                      std::string_view user, std::string_view server_guid);
  // The metadata folder alone, for a workspace that is not loaded.
  static Result<std::string> MetadataFolderOf(std::string_view data_dir, std::string_view name);
};

// The root folder of a workspace as the engine keeps it: backslashes become "/", the path is
// made absolute, and trailing "/" go, unless the path is the file-system root itself.
std::string NormalizeWorkspaceRootPath(std::string_view path);

}  // namespace vscm
