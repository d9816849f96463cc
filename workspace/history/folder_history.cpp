/*
 * Maps each directory to the changelists that touched files below it, kept in memory and mirrored
 * in a file. UpdateFromChangeLists resolves each operation's RUID through the link and climbs from
 * the file's directory through its parents. One mutex guards the map and the recorded file time,
 * and queries hand out copies.
 */
#include "workspace/history/folder_history.h"

#include <filesystem>

#include "contracts/refresh_cache.h"
#include "foundation/files/file_persistence.h"
#include "workspace/index/workspace_file.h"
#include "workspace/links/repository_link.h"

namespace vscm {

void FolderHistory::Load(bool enabled, const LogManager::AotLog* logger) {
  MutexLock lock(mu_);
  map_.clear();
  if (!enabled || !std::filesystem::exists(path_)) return;
  auto loaded = Utils::TryLoadFromFile<Map>(path_, nullptr, /*fallback=*/false);
  if (!loaded.ok()) {
    if (logger) logger->Error("Failed to load '" + path_ + "': " + loaded.status().message());
    return;
  }
  if (loaded->has_value()) map_ = std::move(**loaded);
  file_time_ = LastWriteTimeTicks(path_);
}

Status FolderHistory::Save(bool enabled) {
  if (!enabled) return Status::Ok();
  MutexLock lock(mu_);
  Status saved = Utils::SerializeAndSaveToFile(map_, path_, nullptr, /*safe=*/false);
  file_time_ = LastWriteTimeTicks(path_);
  return saved;
}

void FolderHistory::UpdateFromChangeLists(const RepositoryLink& link,
                                          const std::vector<const ChangeList*>& change_lists) {
  MutexLock lock(mu_);
  // Each changelist is processed once and its id appended last, so "already listed" is
  // "listed last": the walk stays linear in the length of the history.
  auto add = [this](uint64_t wuid, uint64_t id) VSCM_REQUIRES(mu_) {
    std::vector<uint64_t>& list = map_[wuid];
    if (!list.empty() && list.back() == id) return false;
    list.push_back(id);
    return true;
  };
  for (const ChangeList* cl : change_lists) {
    if (!cl->O) continue;
    for (const ChangeList::Operation& op : *cl->O) {
      // The link must already know the file when this runs: an operation whose RUID it cannot
      // resolve adds nothing to the history.
      const WorkspaceFile* file = link.GetWorkspaceFileByRUID(op.RUID);
      if (!file) continue;
      if (!file->Directory()) {
        add(0, cl->Id);
        continue;
      }
      // The add in the loop condition both records the id and ends the climb. If changelist 9
      // touches a/b/x and a/c/y, the first file lists 9 under b and a; the second lists it under c
      // and stops at a, whose parents the first climb already covered.
      for (const WorkspaceDirectory* d = file->Directory(); d && add(d->WUID(), cl->Id);
           d = d->Parent()) {
      }
    }
  }
}

std::vector<uint64_t> FolderHistory::GetChangeListHistoryForDirectory(uint64_t wuid) const {
  MutexLock lock(mu_);
  auto it = map_.find(wuid);
  return it == map_.end() ? std::vector<uint64_t>() : it->second;
}

FolderHistory::Map FolderHistory::Snapshot() const {
  MutexLock lock(mu_);
  return map_;
}

std::optional<int64_t> FolderHistory::FileTime() const {
  MutexLock lock(mu_);
  return file_time_;
}

}  // namespace vscm
