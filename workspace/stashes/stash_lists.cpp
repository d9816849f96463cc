#include "workspace/stashes/stash_lists.h"

#include <filesystem>

#include "contracts/refresh_cache.h"
#include "foundation/files/file_persistence.h"

namespace vscm {

void StashLists::LoadOne(File& file, bool enabled, const LogManager::AotLog* logger) {
  file.map = Map();
  if (!enabled || file.path.empty() || !std::filesystem::exists(file.path)) return;
  auto loaded = Utils::TryLoadFromFile<Map>(file.path, nullptr, /*fallback=*/false);
  if (!loaded.ok()) {
    if (logger) logger->Error("Failed to load '" + file.path + "': " + loaded.status().message());
    return;
  }
  if (loaded->has_value()) file.map = std::move(**loaded);
  file.time = LastWriteTimeTicks(file.path);
}

Status StashLists::SaveOne(File& file, bool enabled) {
  if (!enabled || file.path.empty()) return Status::Ok();
  Status saved = Utils::SerializeAndSaveToFile(file.map, file.path, nullptr, /*safe=*/false);
  file.time = LastWriteTimeTicks(file.path);
  return saved;
}

void StashLists::Load(bool enabled, const LogManager::AotLog* logger) {
  std::lock_guard lock(mu_);
  LoadOne(local_, enabled, logger);
  LoadOne(remote_, enabled, logger);
}

Status StashLists::SaveLocal(bool enabled) {
  std::lock_guard lock(mu_);
  return SaveOne(local_, enabled);
}

Status StashLists::SaveRemote(bool enabled) {
  std::lock_guard lock(mu_);
  return SaveOne(remote_, enabled);
}

StashLists::Map StashLists::Local() const {
  std::lock_guard lock(mu_);
  return local_.map;
}

StashLists::Map StashLists::Remote() const {
  std::lock_guard lock(mu_);
  return remote_.map;
}

void StashLists::SetLocal(Map map) {
  std::lock_guard lock(mu_);
  local_.map = std::move(map);
}

void StashLists::SetRemote(Map map) {
  std::lock_guard lock(mu_);
  remote_.map = std::move(map);
}

std::optional<int64_t> StashLists::LocalFileTime() const {
  std::lock_guard lock(mu_);
  return local_.time;
}

std::optional<int64_t> StashLists::RemoteFileTime() const {
  std::lock_guard lock(mu_);
  return remote_.time;
}

}  // namespace vscm
