/*
 * Keeps the two stash maps in memory and moves them to and from their files, with one mutex over
 * both maps and their file times. The Set and Update methods change memory only, and a later Save
 * writes the map out. Loading and saving go through LoadOne and SaveOne, which note the file's
 * write time so that LocalChangedOnDisk can compare it later.
 */
#include "workspace/stashes/stash_lists.h"

#include <filesystem>

#include "contracts/refresh_cache.h"
#include "foundation/files/file_persistence.h"

namespace vscm {

void StashLists::LoadOne(File& file, bool enabled, const LogManager::AotLog* logger) {
  // Cleared first, so each early return below leaves an empty map and not the entries of an
  // earlier load.
  file.map = Map();
  if (!enabled || file.path.empty()) return;
  // An absent file is remembered as absent, so that one another workspace writes later is
  // noticed too.
  file.watched = true;
  file.time = LastWriteTimeTicks(file.path);
  if (!std::filesystem::exists(file.path)) return;
  auto loaded = Utils::TryLoadFromFile<Map>(file.path, nullptr, /*fallback=*/true);
  // Taken again because the load may have moved an unreadable file aside, which changes what is on
  // disk.
  file.time = LastWriteTimeTicks(file.path);
  if (!loaded.ok()) {
    if (logger) logger->Error("Failed to load '" + file.path + "': " + loaded.status().message());
    return;
  }
  if (loaded->has_value()) file.map = std::move(**loaded);
}

// When disabled or without a path this reports Ok, writes nothing and leaves the recorded time
// alone.
Status StashLists::SaveOne(File& file, bool enabled) {
  if (!enabled || file.path.empty()) return Status::Ok();
  // Every workspace of the user on this server reads these lists, also while another writes
  // them: a reader sees the old list or the new one, never half of one.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file.path).parent_path(), ec);
  Status saved = Utils::SerializeAndSaveToFile(file.map, file.path, nullptr, /*safe=*/true);
  file.watched = true;
  // Read after the write, so this object's own save does not look like a change by another
  // process.
  file.time = LastWriteTimeTicks(file.path);
  return saved;
}

void StashLists::Load(bool enabled, const LogManager::AotLog* logger) {
  MutexLock lock(mu_);
  LoadOne(local_, enabled, logger);
  LoadOne(remote_, enabled, logger);
}

void StashLists::LoadLocal(bool enabled, const LogManager::AotLog* logger) {
  MutexLock lock(mu_);
  LoadOne(local_, enabled, logger);
}

Status StashLists::SaveLocal(bool enabled) {
  MutexLock lock(mu_);
  return SaveOne(local_, enabled);
}

Status StashLists::SaveRemote(bool enabled) {
  MutexLock lock(mu_);
  return SaveOne(remote_, enabled);
}

StashLists::Map StashLists::Local() const {
  MutexLock lock(mu_);
  return local_.map;
}

StashLists::Map StashLists::Remote() const {
  MutexLock lock(mu_);
  return remote_.map;
}

void StashLists::SetLocal(Map map) {
  MutexLock lock(mu_);
  local_.map = std::move(map);
}

void StashLists::SetRemote(Map map) {
  MutexLock lock(mu_);
  remote_.map = std::move(map);
}

// Reading with Local and writing back with SetLocal takes the lock twice, and a change made in
// between would be lost. This holds it throughout.
void StashLists::UpdateLocal(const std::function<void(Map&)>& change) {
  MutexLock lock(mu_);
  change(local_.map);
}

void StashLists::UpdateRemote(const std::function<void(Map&)>& change) {
  MutexLock lock(mu_);
  change(remote_.map);
}

bool StashLists::LocalChangedOnDisk() const {
  MutexLock lock(mu_);
  if (local_.path.empty() || !local_.watched) return false;
  // A file absent at the load has the time none. Once another workspace writes it, the time has a
  // value, the two differ and the change is seen.
  return LastWriteTimeTicks(local_.path) != local_.time;
}

std::optional<int64_t> StashLists::LocalFileTime() const {
  MutexLock lock(mu_);
  return local_.time;
}

std::optional<int64_t> StashLists::RemoteFileTime() const {
  MutexLock lock(mu_);
  return remote_.time;
}

}  // namespace vscm
