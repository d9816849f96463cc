// StashLists: the local and remote stash maps (stash GUID -> StashChangeList), kept in
// "LocalStashChangeLists.json" and "RemoteStashChangeLists.json" under the stash root that every
// workspace of one user on one server shares. Each file's last-write time is recorded when the
// workspace reads or writes it, so another process's change can be told from its own.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/json/dictionary.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"
#include "protocol/model/stash_change_list.h"

namespace vscm {

class StashLists {
 public:
  using Map = Dictionary<std::string, StashChangeList>;

  // Empty paths (a workspace without user or server GUID) keep the maps in memory only.
  StashLists(std::string local_file, std::string remote_file)
      : local_{std::move(local_file), {}, std::nullopt, false},
        remote_{std::move(remote_file), {}, std::nullopt, false} {}

  // Reads both files when `enabled` and present; otherwise, and for a file that cannot be
  // read (moved aside then), that map starts empty.
  void Load(bool enabled, const LogManager::AotLog* logger);
  // The local list alone, as another process left it.
  void LoadLocal(bool enabled, const LogManager::AotLog* logger);
  Status SaveLocal(bool enabled);
  Status SaveRemote(bool enabled);

  Map Local() const;
  Map Remote() const;
  void SetLocal(Map map);
  void SetRemote(Map map);
  // Changes a map in place under the lock; `change` must not call back into this object.
  void UpdateLocal(const std::function<void(Map&)>& change);
  void UpdateRemote(const std::function<void(Map&)>& change);
  // True when the local list file's last-write time is not the one this object last read or
  // wrote (a file never read nor written counts as unchanged).
  bool LocalChangedOnDisk() const;
  std::optional<int64_t> LocalFileTime() const;
  std::optional<int64_t> RemoteFileTime() const;

 private:
  struct File {
    std::string path;
    Map map;
    std::optional<int64_t> time;  // none while the file is absent
    bool watched = false;         // the time above was taken
  };
  void LoadOne(File& file, bool enabled, const LogManager::AotLog* logger);
  Status SaveOne(File& file, bool enabled);

  mutable Mutex mu_;  // both maps and their file times
  File local_ VSCM_GUARDED_BY(mu_);
  File remote_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
