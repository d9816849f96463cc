/*
 * Keeps an in-memory index from tag name to changelist ids and mirrors it in a file. Load replaces
 * the map with the file's content, and a false result leaves the map empty for Rebuild to fill;
 * UpdateFromChangeLists appends to whatever is already there. Queries return copies, so callers
 * hold nothing that points into the map once mu_ is released.
 */
#include "workspace/history/change_list_tags.h"

#include <filesystem>

#include "contracts/refresh_cache.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/tags.h"

namespace vscm {

bool ChangeListTags::Load(bool enabled, const LogManager::AotLog* logger) {
  MutexLock lock(mu_);
  map_.clear();
  if (!enabled || !std::filesystem::exists(path_)) return false;
  auto loaded = Utils::TryLoadFromFile<Map>(path_, nullptr, /*fallback=*/false);
  if (!loaded.ok()) {
    if (logger) logger->Error("Failed to load '" + path_ + "': " + loaded.status().message());
    return false;
  }
  // A load can succeed without a value; the map then stays empty and the return below yields
  // false.
  if (loaded->has_value()) map_ = std::move(**loaded);
  file_time_ = LastWriteTimeTicks(path_);
  return !map_.empty();
}

Status ChangeListTags::Save(bool enabled) {
  if (!enabled) return Status::Ok();
  MutexLock lock(mu_);
  Status saved = Utils::SerializeAndSaveToFile(map_, path_, nullptr, /*safe=*/false);
  file_time_ = LastWriteTimeTicks(path_);
  return saved;
}

void ChangeListTags::UpdateFromChangeLists(const std::vector<const ChangeList*>& change_lists) {
  MutexLock lock(mu_);
  for (const ChangeList* cl : change_lists) {
    if (!cl->D) continue;
    const std::optional<Utils::TagMap> tags = Utils::EvaluateTags(*cl->D);
    if (!tags) continue;
    for (const auto& [name, value] : *tags) {
      std::vector<uint64_t>& ids = map_[name];
      // Tag names are unique per description, so an id already listed is the last one.
      if (ids.empty() || ids.back() != cl->Id) ids.push_back(cl->Id);
    }
  }
}

void ChangeListTags::Rebuild(const std::vector<const ChangeList*>& all) {
  {
    // The inner scope releases mu_ before UpdateFromChangeLists takes it again, so a reader in
    // between can see an empty index.
    MutexLock lock(mu_);
    map_.clear();
  }
  UpdateFromChangeLists(all);
}

std::vector<uint64_t> ChangeListTags::GetChangeListsForTag(const std::string& tag) const {
  MutexLock lock(mu_);
  auto it = map_.find(tag);
  return it == map_.end() ? std::vector<uint64_t>() : it->second;
}

ChangeListTags::Map ChangeListTags::Snapshot() const {
  MutexLock lock(mu_);
  return map_;
}

}  // namespace vscm
