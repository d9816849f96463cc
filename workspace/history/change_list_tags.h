// The changelist tags ("ChangelistTags.json"): for each tag name found in changelist
// descriptions ("#name" or "#name value"), the ids of the changelists that carry it, each once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"
#include "protocol/model/change_list.h"

namespace vscm {

class ChangeListTags {
 public:
  using Map = std::map<std::string, std::vector<uint64_t>>;

  explicit ChangeListTags(std::string path) : path_(std::move(path)) {}

  // Reads the file when `enabled` and present. False when that gave nothing (no file, an
  // unreadable one, or an empty map): the caller then rebuilds from the changelists.
  bool Load(bool enabled, const LogManager::AotLog* logger);
  Status Save(bool enabled);

  void UpdateFromChangeLists(const std::vector<const ChangeList*>& change_lists);
  // Empties the index and fills it from `all`.
  void Rebuild(const std::vector<const ChangeList*>& all);
  std::vector<uint64_t> GetChangeListsForTag(const std::string& tag) const;
  Map Snapshot() const;

 private:
  const std::string path_;
  mutable Mutex mu_;  // ChangelistTagsLock
  Map map_ VSCM_GUARDED_BY(mu_);
  std::optional<int64_t> file_time_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
