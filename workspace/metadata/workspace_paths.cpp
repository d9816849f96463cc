#include "workspace/metadata/workspace_paths.h"

#include <algorithm>
#include <filesystem>

#include "protocol/results/validation.h"

namespace vscm {
namespace {

// One path segment taken from a stored record: not empty, not "." or "..", no separator or NUL.
bool IsSingleSegment(std::string_view s) {
  return !s.empty() && s != "." && s != ".." &&
         s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<std::string> WorkspacePaths::MetadataFolderOf(std::string_view data_dir,
                                                     std::string_view name) {
  if (!Validation::IsValidWorkspaceName(std::string(name))) {
    return Status(ResultCode::InvalidParameters,
                  "invalid workspace name '" + std::string(name) + "'");
  }
  return std::string(data_dir) + "workspaces/" + std::string(name);
}

Result<WorkspacePaths> WorkspacePaths::Build(std::string_view data_dir, std::string_view name,
                                             std::string_view user, std::string_view server_guid) {
  WorkspacePaths p;
  VSCM_ASSIGN_OR_RETURN(p.MetadataFolder, MetadataFolderOf(data_dir, name));
  if ((!user.empty() && !IsSingleSegment(user)) ||
      (!server_guid.empty() && !IsSingleSegment(server_guid))) {
    return Status(ResultCode::InvalidParameters,
                  "the workspace's user and server GUID must be plain names");
  }
  const std::string& m = p.MetadataFolder;
  p.TempFolder = m + "/Tmp";
  p.ReposFolder = m + "/Repos";
  p.LocksFolder = m + "/Locks";
  p.DescriptionFile = m + ".json";
  p.FilesNotAtLatestFile = m + "/oodf.json";
  p.RevisionsFile = m + "/Revisions.json";
  p.FilesDeletedFile = m + "/FilesDeleted.json";
  p.LastAccessTimesFile = m + "/LastAccessTimes.json";
  p.SubmittedFilesFile = m + "/Submitted.json";
  p.IndexSnapshotFile = m + "/IndexSnapshot.bin";
  p.FolderHistoryFile = m + "/FolderHistory.json";
  p.WorkspaceCLsFile = m + "/workspacecls/cls.json";
  p.ChangelistTagsFile = m + "/ChangelistTags.json";
  p.WorkspaceCLAttachmentMetadataFolder = m + "/workspacecls/attachments";
  p.WorkspaceCLAttachmentFilesFolder = m + "/metadata/workspacecl-attachments";
  p.ResetFile = m + "/" + std::string(name) + ".reset.json";
  // Without a user or a server GUID there is no stash folder to share.
  if (user.empty() || server_guid.empty()) return p;
  p.StashFolder =
      std::string(data_dir) + "stashes/" + std::string(user) + "/" + std::string(server_guid);
  const std::string& s = p.StashFolder;
  p.StashAttachmentMetadataFolder = s + "/attachments/metadata";
  p.StashAttachmentFilesFolder = s + "/attachments/files";
  p.LocalStashesFile = s + "/LocalStashChangeLists.json";
  p.RemoteStashesFile = s + "/RemoteStashChangeLists.json";
  return p;
}

std::string NormalizeWorkspaceRootPath(std::string_view path) {
  // Separators first: on this platform a backslash is no separator, so making "C:\a" or
  // "\srv\a" absolute before converting would bury it under the current folder.
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(text, ec);
  if (!ec) text = full.string();
  const size_t last = text.find_last_not_of('/');
  if (last == std::string::npos) return text.empty() ? text : "/";  // the root keeps its "/"
  text.erase(last + 1);
  return text;
}

}  // namespace vscm
