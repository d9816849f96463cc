// The folder history ("FolderHistory.json"): for each directory WUID (0 is the workspace root)
// the ids of the changelists that touched a file anywhere below it, in the order they were
// processed, each once. A directory's first entry is the earliest changelist below it.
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

class RepositoryLink;

class FolderHistory {
 public:
  using Map = std::map<uint64_t, std::vector<uint64_t>>;

  explicit FolderHistory(std::string path) : path_(std::move(path)) {}

  // Reads the file when `enabled` and present; otherwise, and when it cannot be read (it is
  // moved aside then), starts empty.
  void Load(bool enabled, const LogManager::AotLog* logger);
  // Writes the file in place when `enabled` and records its last-write time.
  Status Save(bool enabled);

  // Adds each changelist's id to the directories of the files it touched, walking up to the
  // root and stopping at a directory that already lists it.
  void UpdateFromChangeLists(const RepositoryLink& link,
                             const std::vector<const ChangeList*>& change_lists);
  // A copy of the directory's list; empty when none.
  std::vector<uint64_t> GetChangeListHistoryForDirectory(uint64_t wuid) const;
  Map Snapshot() const;
  std::optional<int64_t> FileTime() const;

 private:
  const std::string path_;
  mutable Mutex mu_;  // FolderHistoryLock; a link's files lock may be taken inside
  Map map_ VSCM_GUARDED_BY(mu_);
  std::optional<int64_t> file_time_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
