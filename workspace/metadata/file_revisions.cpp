#include "workspace/metadata/file_revisions.h"

#include <filesystem>

#include "contracts/refresh_cache.h"
#include "foundation/files/file_persistence.h"

namespace vscm {
namespace {

// Reads one file into `into` when asked for and present; `time` gets its last-write time.
template <class T>
void LoadOne(bool wanted, const std::string& path, T& into, std::optional<int64_t>& time,
             const LogManager::AotLog* logger) {
  into.clear();
  if (!wanted) return;
  // The backup stands in for a file that a save interrupted between its two renames.
  if (!std::filesystem::exists(path) && !std::filesystem::exists(path + ".backup")) return;
  auto loaded = Utils::TryLoadFromFile<T>(path, nullptr, /*fallback=*/true);
  if (!loaded.ok()) {
    // Moved aside by the loader; the workspace starts this structure afresh.
    if (logger) logger->Error("Failed to load '" + path + "': " + loaded.status().message());
    return;
  }
  if (loaded->has_value()) into = std::move(**loaded);
  time = LastWriteTimeTicks(path);
}

template <class T>
Status SaveOne(const T& value, const std::string& path, std::optional<int64_t>& time) {
  // Atomic: losing the have-revisions would make every file look never synced.
  VSCM_RETURN_IF_ERROR(Utils::SerializeAndSaveToFile(value, path, nullptr, /*safe=*/true));
  time = LastWriteTimeTicks(path);
  return Status::Ok();
}

}  // namespace

void FileRevisions::Load(const LoadSwitches& switches, const LogManager::AotLog* logger) {
  std::scoped_lock lock(revisions_mu_, files_not_at_latest_mu_);
  LoadOne(switches.FilesNotAtLatest, files_.FilesNotAtLatest, files_not_at_latest_,
          files_not_at_latest_file_time_, logger);
  LoadOne(switches.FilesDeleted, files_.FilesDeleted, files_deleted_, files_deleted_file_time_,
          logger);
  LoadOne(switches.Revisions, files_.Revisions, revisions_, revisions_file_time_, logger);
  LoadOne(switches.LastAccessTimes, files_.LastAccessTimes, last_access_times_,
          last_access_times_file_time_, logger);
}

Status FileRevisions::Save() {
  std::lock_guard lock(revisions_mu_);
  return SaveLocked();
}

Status FileRevisions::SaveLocked() {
  {
    std::lock_guard lock(files_not_at_latest_mu_);
    VSCM_RETURN_IF_ERROR(
        SaveOne(files_not_at_latest_, files_.FilesNotAtLatest, files_not_at_latest_file_time_));
    VSCM_RETURN_IF_ERROR(SaveOne(files_deleted_, files_.FilesDeleted, files_deleted_file_time_));
  }
  VSCM_RETURN_IF_ERROR(SaveOne(revisions_, files_.Revisions, revisions_file_time_));
  return SaveOne(last_access_times_, files_.LastAccessTimes, last_access_times_file_time_);
}

Status FileRevisions::SaveIfDirty(bool write) {
  std::lock_guard lock(revisions_mu_);
  if (pending_access_time_changes_ <= 0) return Status::Ok();
  pending_access_time_changes_ = 0;
  return write ? SaveLocked() : Status::Ok();
}

uint32_t FileRevisions::GetRevision(uint64_t wuid) const {
  std::lock_guard lock(revisions_mu_);
  auto it = revisions_.find(wuid);
  return it == revisions_.end() ? 0 : it->second;
}

void FileRevisions::SetRevision(uint64_t wuid, uint32_t revision) {
  std::lock_guard lock(revisions_mu_);
  revisions_[wuid] = revision;
}

int64_t FileRevisions::GetLastAccessTime(uint64_t wuid) const {
  std::lock_guard lock(revisions_mu_);
  auto it = last_access_times_.find(wuid);
  return it == last_access_times_.end() ? 0 : it->second;
}

void FileRevisions::SetLastAccessTime(uint64_t wuid, int64_t ticks) {
  std::lock_guard lock(revisions_mu_);
  last_access_times_[wuid] = ticks;
  ++pending_access_time_changes_;
}

std::set<uint64_t> FileRevisions::GetFilesNotAtLatest() const {
  std::lock_guard lock(files_not_at_latest_mu_);
  return files_not_at_latest_;
}

bool FileRevisions::IsDeleted(uint64_t wuid) const {
  std::lock_guard lock(revisions_mu_);
  return files_deleted_.contains(wuid);
}

int32_t FileRevisions::PendingAccessTimeChanges() const {
  std::lock_guard lock(revisions_mu_);
  return pending_access_time_changes_;
}

std::optional<int64_t> FileRevisions::RevisionsFileTime() const {
  std::lock_guard lock(revisions_mu_);
  return revisions_file_time_;
}

void FileRevisions::SetDeleted(uint64_t wuid, bool deleted) {
  std::lock_guard lock(revisions_mu_);
  if (deleted) {
    files_deleted_.emplace(wuid, wuid);
  } else {
    files_deleted_.erase(wuid);
  }
}

bool FileRevisions::AddFileNotAtLatest(uint64_t wuid) {
  std::lock_guard lock(files_not_at_latest_mu_);
  return files_not_at_latest_.insert(wuid).second;
}

bool FileRevisions::RemoveFileNotAtLatest(uint64_t wuid) {
  std::lock_guard lock(files_not_at_latest_mu_);
  return files_not_at_latest_.erase(wuid) != 0;
}

}  // namespace vscm
