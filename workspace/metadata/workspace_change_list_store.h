// WorkspaceChangeListStore: the workspace's changelists ("workspacecls/cls.json"), always
// holding the default changelist (id 0). The file is saved atomically, since losing it loses
// which files the user grouped for which submission; a file that does not read is moved aside
// (kept for the user) and the workspace starts with the default changelist alone.
//
// Several processes may have one workspace loaded. A save never writes an old copy over what
// another process saved since this one last read or wrote the file: the file is read again
// and this process's own changes (changelists made, removed, described or bound, files moved
// between changelists) go on top of it. Callers save under the workspace's work mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"
#include "protocol/model/workspace_cl.h"
#include "workspace/metadata/stored_file_stamp.h"

namespace vscm {

class WorkspaceChangeListStore {
 public:
  // The description of the default changelist.
  static constexpr std::string_view kDefaultDescription = "<default change list>";

  // `save` gates every write (the workspace's SaveMetadata switch); `user` becomes the owner
  // of the changelists this store creates.
  WorkspaceChangeListStore(std::string path, std::string user, bool save)
      : path_(std::move(path)), user_(std::move(user)), save_(save) {}

  // Reads the file (a missing one reads as empty) and records its stamp; then adds and saves
  // the default changelist when the list has none. `logger` may be null.
  void Load(const LogManager::AotLog* logger);
  // When saving is on: merges what another process saved since (see above), writes a copy of
  // the list and records the file's stamp. The merged list becomes this process's own. Nothing
  // is written when this process changed nothing since it last read or wrote the file and the
  // file is there.
  Status Save();

  // A new changelist with that id (0 when none), description, user (none: the store's), and
  // the current time; appended to the list, which is then saved.
  WorkspaceCL CreateWorkspaceCL(std::optional<uint64_t> id, std::optional<std::string> description,
                                std::optional<std::string> user = std::nullopt);

  WorkspaceCLList Snapshot() const;
  std::optional<WorkspaceCL> Find(uint64_t id) const;
  // The first changelist whose file list holds the WUID; none when no list does.
  std::optional<WorkspaceCL> FindContainingFile(uint64_t wuid) const;
  // Among the changelists with exactly that binding (two nulls are equal), the oldest by
  // Timestamp; the first in list order on a tie.
  std::optional<WorkspaceCL> FindWithStashBinding(const std::optional<std::string>& binding) const;

  // The edits below change the list in memory only; the caller saves once it is done.
  // Takes the first changelist with that id out of the list; none when there is none.
  std::optional<WorkspaceCL> Remove(uint64_t id);
  // Removes the WUID from every changelist, so that it can join exactly one.
  void RemoveFileFromAll(uint64_t wuid);
  // Appends the WUID to the first changelist with that id unless it holds it already; false
  // when no changelist has that id.
  bool AddFile(uint64_t id, uint64_t wuid);
  // Binds the changelist to stashes of that binding; false for an unknown id.
  bool SetStashBinding(uint64_t id, std::optional<std::string> binding);
  // False when no changelist has that id.
  bool SetDescription(uint64_t id, std::optional<std::string> description);
  // Applies `change` to the changelist with that id under the list's lock; false when none has
  // it. `change` must not call back into the store.
  bool Update(uint64_t id, const std::function<void(WorkspaceCL& cl)>& change);
  // Drops from every changelist the WUIDs for which `drop` holds; true when any went. `drop`
  // runs under the list's lock and must not call back into the store.
  bool RemoveFilesWhere(const std::function<bool(uint64_t wuid)>& drop);

  // The file's stamp differs from the one recorded at the last load or save: another process
  // changed it.
  bool ChangedOnDisk() const;

 private:
  Status SaveLocked() VSCM_REQUIRES(mu_);
  void MergeSavedByOthersLocked() VSCM_REQUIRES(mu_);
  // Created now, by the workspace's user; the date is the local time as display text.
  WorkspaceCL MakeWorkspaceCL(uint64_t id, std::optional<std::string> description) const;
  WorkspaceCL* FindLocked(uint64_t id) VSCM_REQUIRES(mu_);

  const std::string path_;
  const std::string user_;
  const bool save_;
  mutable Mutex mu_;  // WorkspaceCLsLock: the list, the changes and the stamp
  WorkspaceCLList cls_ VSCM_GUARDED_BY(mu_);
  // What this process changed since it last read or wrote the file: changelists by id, and
  // files whose changelist changed.
  std::set<uint64_t> changed_cls_ VSCM_GUARDED_BY(mu_);
  std::set<uint64_t> changed_files_ VSCM_GUARDED_BY(mu_);
  std::optional<StoredFileStamp> stamp_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
