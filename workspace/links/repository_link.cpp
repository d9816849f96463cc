/*
 * Ties a repository branch to a workspace folder: it loads or creates the link's stored
 * description, translates workspace names into repository names, and finds files by repository
 * UID. Init must come first, since it sets the folder that Save writes to and the path the
 * translation cuts off. The RUID map has its own lock and only points to files it does not own.
 */
#include "workspace/links/repository_link.h"

#include "foundation/crypto/uid.h"
#include "foundation/files/file_persistence.h"
#include "workspace/index/workspace_file.h"

namespace vscm {

uint64_t RepositoryLink::ComputeUID(std::string_view repository, std::string_view branch,
                                    std::string_view workspace_path) {
  std::string text;
  text.reserve(repository.size() + branch.size() + workspace_path.size() + 2);
  // The result names the link's folder and its description file, so changing this text would leave
  // stored descriptions unfound.
  text.append(repository).append("/").append(branch).append("/").append(workspace_path);
  return Utils::GenerateUID(text);
}

void RepositoryLink::Init(std::string repository, std::string branch, std::string workspace_path,
                          const std::string& metadata_root, bool save,
                          const LogManager::AotLog* logger) {
  repository_ = std::move(repository);
  branch_ = std::move(branch);
  workspace_path_ = std::move(workspace_path);
  // Computed from the members, as the parameters have been moved from.
  const uint64_t uid = ComputeUID(repository_, branch_, workspace_path_);
  folder_ = metadata_root + "/Repos/" + std::to_string(uid);
  change_lists_folder_ = folder_ + "/changelists";
  file_ops_folder_ = folder_ + "/fileops";
  auto stored = Utils::LoadAndDeserializeFromFile<RepositoryLinkDesc>(
      folder_ + "/" + std::to_string(uid) + ".json", nullptr, /*fallback=*/false);
  // A description that is missing or carries another UID is replaced by a fresh one. A failed save
  // is only logged.
  if (stored && stored->UID == uid) {
    desc_ = std::move(*stored);
    return;
  }
  desc_ = RepositoryLinkDesc();
  desc_.UID = uid;
  desc_.Repository = repository_;
  desc_.Branch = branch_;
  desc_.WorkspacePath = workspace_path_;
  if (save && !Save() && logger) {
    logger->Error("Failed to save the description of repository link " + std::to_string(uid));
  }
}

bool RepositoryLink::Save() {
  return Utils::SerializeAndSaveToFile(desc_, folder_ + "/" + std::to_string(desc_.UID) + ".json",
                                       nullptr, /*safe=*/false)
      .ok();
}

std::string RepositoryLink::WorkspaceNameToRepositoryName(std::string_view workspace_name) const {
  if (workspace_name.size() < workspace_path_.size()) return std::string();
  // Cuts by length without comparing, so the name must lie in the link's folder: under "/Game",
  // "/Game/a.txt" becomes "/a.txt".
  return std::string(workspace_name.substr(workspace_path_.size()));
}

bool RepositoryLink::IsPathPrefix(std::string_view prefix, std::string_view path) {
  if (prefix.empty()) return true;
  if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  // The match must end at a segment: "/lib" covers "/lib" and "/lib/x", not "/library".
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

bool RepositoryLink::DoesFileBelongToASubRepository(std::string_view name) const {
  for (const RepositoryLink* sub : sub_links_) {
    // `name` is relative to this link, so the sub-link's folder is taken relative to it too.
    if (IsPathPrefix(WorkspaceNameToRepositoryName(sub->workspace_path_), name)) return true;
  }
  return false;
}

WorkspaceFile* RepositoryLink::GetWorkspaceFileByRUID(uint64_t ruid) const {
  MutexLock lock(files_mu_);
  auto it = files_by_ruid_.find(ruid);
  return it == files_by_ruid_.end() ? nullptr : it->second;
}

bool RepositoryLink::AddWorkspaceFile(WorkspaceFile* file) {
  MutexLock lock(files_mu_);
  // The first file under a RUID stays; a second is refused with false.
  return files_by_ruid_.emplace(file->RUID(), file).second;
}

void RepositoryLink::RemoveWorkspaceFile(const WorkspaceFile& file) {
  MutexLock lock(files_mu_);
  auto it = files_by_ruid_.find(file.RUID());
  // The address check keeps an entry that belongs to another file with the same RUID.
  if (it != files_by_ruid_.end() && it->second == &file) files_by_ruid_.erase(it);
}

void RepositoryLink::ReserveFiles(size_t more) {
  MutexLock lock(files_mu_);
  files_by_ruid_.reserve(files_by_ruid_.size() + more);
}

size_t RepositoryLink::FileCount() const {
  MutexLock lock(files_mu_);
  return files_by_ruid_.size();
}

}  // namespace vscm
