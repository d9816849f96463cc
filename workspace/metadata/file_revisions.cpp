#include "workspace/metadata/file_revisions.h"

#include <filesystem>

#include "foundation/files/file_persistence.h"

namespace vscm {
namespace {

// Reads one file into `into` when asked for and present, recording its stamp.
template <class T>
void LoadOne(bool wanted, const std::string& path, FileRevisions::Stored<T>& into,
             const LogManager::AotLog* logger) {
  into.entries.clear();
  into.changed.clear();
  into.stamp.reset();
  if (!wanted) return;
  // The backup stands in for a file that a save interrupted between its two renames.
  if (!std::filesystem::exists(path) && !std::filesystem::exists(path + ".backup")) return;
  const std::optional<StoredFileStamp> stamp = StoredFileStamp::Of(path);
  auto loaded = Utils::TryLoadFromFile<T>(path, nullptr, /*fallback=*/true);
  if (!loaded.ok()) {
    // Moved aside by the loader; the workspace starts this structure afresh.
    if (logger) logger->Error("Failed to load '" + path + "': " + loaded.status().message());
    return;
  }
  if (loaded->has_value()) into.entries = std::move(**loaded);
  into.stamp = stamp;
}

// What another process saved since this one last read or wrote the file becomes the base, and
// this process's own changes go on top of it: an entry it changed stands as it has it (a
// removed one stays removed), every other entry as the other process saved it.
template <class T>
void MergeSavedByOthers(const std::string& path, FileRevisions::Stored<T>& stored) {
  const std::optional<StoredFileStamp> stamp = StoredFileStamp::Of(path);
  if (!stamp || stamp == stored.stamp) return;
  auto loaded = Utils::TryLoadFromFile<T>(path, nullptr, /*fallback=*/false);
  // A file that does not read was moved aside by the loader; this process's copy is written.
  if (!loaded.ok() || !loaded->has_value()) return;
  T merged = std::move(**loaded);
  for (uint64_t wuid : stored.changed) {
    merged.erase(wuid);
    if (auto it = stored.entries.find(wuid); it != stored.entries.end()) merged.insert(*it);
  }
  stored.entries = std::move(merged);
}

template <class T>
Status SaveOne(const std::string& path, FileRevisions::Stored<T>& stored) {
  MergeSavedByOthers(path, stored);
  // Nothing of this process's own to add: the file already holds what a write would put there,
  // so it is not written (and flushed) again. A file that is gone is written anew.
  if (stored.changed.empty()) {
    const std::optional<StoredFileStamp> stamp = StoredFileStamp::Of(path);
    if (stamp || stored.entries.empty()) {
      stored.stamp = stamp;
      return Status::Ok();
    }
  }
  // Atomic: losing the have-revisions would make every file look never synced.
  VSCM_RETURN_IF_ERROR(Utils::SerializeAndSaveToFile(stored.entries, path, nullptr, /*safe=*/true));
  stored.stamp = StoredFileStamp::Of(path);
  stored.changed.clear();
  return Status::Ok();
}

// Sets or removes one entry, remembering the file as changed by this process when it was.
template <class T, class V>
void Put(FileRevisions::Stored<T>& stored, uint64_t wuid, const V& value) {
  auto [it, added] = stored.entries.try_emplace(wuid, value);
  if (!added && it->second == value) return;
  it->second = value;
  stored.changed.insert(wuid);
}

template <class T>
bool Remove(FileRevisions::Stored<T>& stored, uint64_t wuid) {
  if (stored.entries.erase(wuid) == 0) return false;
  stored.changed.insert(wuid);
  return true;
}

}  // namespace

void FileRevisions::Load(const LoadSwitches& switches, const LogManager::AotLog* logger) {
  MutexLock lock(revisions_mu_);
  MutexLock not_at_latest_lock(files_not_at_latest_mu_);
  LoadOne(switches.FilesNotAtLatest, files_.FilesNotAtLatest, files_not_at_latest_, logger);
  LoadOne(switches.FilesDeleted, files_.FilesDeleted, files_deleted_, logger);
  LoadOne(switches.Revisions, files_.Revisions, revisions_, logger);
  LoadOne(switches.LastAccessTimes, files_.LastAccessTimes, last_access_times_, logger);
}

Status FileRevisions::Save() {
  MutexLock lock(revisions_mu_);
  return SaveLocked();
}

Status FileRevisions::SaveLocked() {
  {
    MutexLock lock(files_not_at_latest_mu_);
    VSCM_RETURN_IF_ERROR(SaveOne(files_.FilesNotAtLatest, files_not_at_latest_));
    VSCM_RETURN_IF_ERROR(SaveOne(files_.FilesDeleted, files_deleted_));
  }
  VSCM_RETURN_IF_ERROR(SaveOne(files_.Revisions, revisions_));
  return SaveOne(files_.LastAccessTimes, last_access_times_);
}

Status FileRevisions::SaveIfDirty(bool write) {
  MutexLock lock(revisions_mu_);
  if (pending_access_time_changes_ <= 0) return Status::Ok();
  pending_access_time_changes_ = 0;
  return write ? SaveLocked() : Status::Ok();
}

uint32_t FileRevisions::GetRevision(uint64_t wuid) const {
  MutexLock lock(revisions_mu_);
  auto it = revisions_.entries.find(wuid);
  return it == revisions_.entries.end() ? 0 : it->second;
}

void FileRevisions::SetRevision(uint64_t wuid, uint32_t revision) {
  MutexLock lock(revisions_mu_);
  Put(revisions_, wuid, revision);
}

int64_t FileRevisions::GetLastAccessTime(uint64_t wuid) const {
  MutexLock lock(revisions_mu_);
  auto it = last_access_times_.entries.find(wuid);
  return it == last_access_times_.entries.end() ? 0 : it->second;
}

void FileRevisions::SetLastAccessTime(uint64_t wuid, int64_t ticks) {
  MutexLock lock(revisions_mu_);
  Put(last_access_times_, wuid, ticks);
  ++pending_access_time_changes_;
}

std::set<uint64_t> FileRevisions::GetFilesNotAtLatest() const {
  MutexLock lock(files_not_at_latest_mu_);
  return files_not_at_latest_.entries;
}

bool FileRevisions::IsDeleted(uint64_t wuid) const {
  MutexLock lock(revisions_mu_);
  return files_deleted_.entries.contains(wuid);
}

int32_t FileRevisions::PendingAccessTimeChanges() const {
  MutexLock lock(revisions_mu_);
  return pending_access_time_changes_;
}

void FileRevisions::SetDeleted(uint64_t wuid, bool deleted) {
  MutexLock lock(revisions_mu_);
  if (deleted) {
    Put(files_deleted_, wuid, wuid);
  } else {
    Remove(files_deleted_, wuid);
  }
}

bool FileRevisions::AddFileNotAtLatest(uint64_t wuid) {
  MutexLock lock(files_not_at_latest_mu_);
  if (!files_not_at_latest_.entries.insert(wuid).second) return false;
  files_not_at_latest_.changed.insert(wuid);
  return true;
}

bool FileRevisions::RemoveFileNotAtLatest(uint64_t wuid) {
  MutexLock lock(files_not_at_latest_mu_);
  return Remove(files_not_at_latest_, wuid);
}

}  // namespace vscm
