/*
 * Holds the workspace's change lists in memory and shares their stored file with other processes.
 * Edits change the lists and note what they touched in two sets: ids of lists created, removed or
 * edited, and files that moved. Before a write, a file whose stamp differs from the last known one
 * is read again, and only the noted changes are replayed on it. A successful save records the new
 * stamp and empties both sets. Most edits stay in memory until Save, while creating a list saves
 * at once.
 */
#include "workspace/metadata/workspace_change_list_store.h"

#include <algorithm>

#include "contracts/user_data_files.h"
#include "foundation/values/date_time.h"

namespace vscm {

void WorkspaceChangeListStore::Load(const LogManager::AotLog* logger) {
  MutexLock lock(mu_);
  cls_.clear();
  changed_cls_.clear();
  changed_files_.clear();
  auto loaded = LoadWorkspaceChangeLists(path_);
  if (!loaded.ok()) {
    if (logger) {
      logger->Error("Failed to load the workspace change lists '" + path_ +
                    "': " + loaded.status().message());
    }
  } else if (loaded->has_value()) {
    cls_ = std::move(**loaded);
  }
  stamp_ = StoredFileStamp::Of(path_);
  // The list with id 0 must exist, since a merge moves leftover files to it. When the file lacks
  // it or could not be read, it is made, marked as changed and saved right away.
  const bool has_default =
      std::any_of(cls_.begin(), cls_.end(), [](const WorkspaceCL& cl) { return cl.Id == 0; });
  if (!has_default) {
    cls_.push_back(MakeWorkspaceCL(0, std::string(kDefaultDescription)));
    changed_cls_.insert(0);
    Status saved = SaveLocked();
    if (!saved.ok() && logger) logger->Error(saved.message());
  }
}

Status WorkspaceChangeListStore::Save() {
  MutexLock lock(mu_);
  return SaveLocked();
}

// Merges first, then writes only when this process has changes or no file exists. With saving
// switched off it does nothing and the change sets keep growing. They are cleared only after a
// successful write, so a failed save is repeated in full by the next one.
Status WorkspaceChangeListStore::SaveLocked() {
  if (!save_) return Status::Ok();
  MergeSavedByOthersLocked();
  // Nothing of this process's own to add: the file already holds what a write would put there.
  if (changed_cls_.empty() && changed_files_.empty()) {
    if (std::optional<StoredFileStamp> stamp = StoredFileStamp::Of(path_)) {
      stamp_ = stamp;
      return Status::Ok();
    }
  }
  WorkspaceCLList copy;
  copy.reserve(cls_.size());
  for (const WorkspaceCL& cl : cls_) copy.push_back(cl.CloneMe());
  VSCM_RETURN_IF_ERROR(SaveWorkspaceChangeLists(copy, path_));
  stamp_ = StoredFileStamp::Of(path_);
  changed_cls_.clear();
  changed_files_.clear();
  return Status::Ok();
}

// Starts from the other process's lists and replays this process's changes in two passes: first
// whole lists, then single files. The order matters, because a file can only be put in a list that
// the first pass has already added.
void WorkspaceChangeListStore::MergeSavedByOthersLocked() {
  const std::optional<StoredFileStamp> stamp = StoredFileStamp::Of(path_);
  // Without a file, or with the stamp last seen, there is nothing to merge and the lists in memory
  // stand.
  if (!stamp || stamp == stamp_) return;
  auto loaded = LoadWorkspaceChangeLists(path_);
  // A file that does not read was moved aside by the loader; this process's list is written.
  if (!loaded.ok() || !loaded->has_value()) return;
  WorkspaceCLList merged = std::move(**loaded);
  const auto find = [](WorkspaceCLList& list, uint64_t id) {
    return std::find_if(list.begin(), list.end(),
                        [id](const WorkspaceCL& cl) { return cl.Id == id; });
  };
  for (uint64_t id : changed_cls_) {
    const auto ours = find(cls_, id);
    const auto theirs = find(merged, id);
    if (ours == cls_.end()) {
      if (theirs == merged.end()) continue;
      // Removed here: files that only the other process put in it go to the default list.
      const std::vector<uint64_t> left = theirs->GetCopyOfAllFileWUIDs();
      merged.erase(theirs);
      // Looked up after the erase, which moves the elements behind it. When list 0 itself was
      // removed there is no fallback.
      const auto fallback = find(merged, 0);
      for (uint64_t wuid : left) {
        // Files changed here are left out, as the second pass decides their place.
        if (fallback != merged.end() && !changed_files_.contains(wuid)) fallback->AddFile(wuid);
      }
      continue;
    }
    // This process's description and bindings; the files follow below, one by one.
    WorkspaceCL kept = ours->CloneMe();
    // Starts from the other side's files so that its additions survive. If we added file 1 to a
    // list holding 2, and the other process added 3, theirs is {2, 3} and the second pass adds 1.
    // A list the other side lacks starts empty.
    kept.FilesByWUID = theirs != merged.end() ? theirs->FilesByWUID : NullableList<uint64_t>();
    if (theirs != merged.end()) {
      *theirs = std::move(kept);
    } else {
      merged.push_back(std::move(kept));
    }
  }
  for (uint64_t wuid : changed_files_) {
    // Taken out everywhere first, so a file moved here from list 1 to list 2 does not stay in 1. A
    // file that no list holds here ends up in none.
    for (WorkspaceCL& cl : merged) cl.RemoveFile(wuid);
    for (const WorkspaceCL& cl : cls_) {
      if (!cl.Contains(wuid)) continue;
      if (const auto there = find(merged, cl.Id); there != merged.end()) there->AddFile(wuid);
      break;
    }
  }
  cls_ = std::move(merged);
}

WorkspaceCL WorkspaceChangeListStore::MakeWorkspaceCL(
    uint64_t id, std::optional<std::string> description) const {
  WorkspaceCL cl;
  cl.Id = id;
  cl.Description = std::move(description);
  cl.User = user_;
  cl.Timestamp = DateTime::UtcNow().ticks;
  cl.Date = DateTime::Now().ToInvariantString();
  return cl;
}

WorkspaceCL WorkspaceChangeListStore::CreateWorkspaceCL(std::optional<uint64_t> id,
                                                        std::optional<std::string> description,
                                                        std::optional<std::string> user) {
  WorkspaceCL cl = MakeWorkspaceCL(id.value_or(0), std::move(description));
  if (user) cl.User = std::move(user);
  MutexLock lock(mu_);
  cls_.push_back(cl);
  // The result of the save below is ignored, but after a failure this mark remains and the next
  // Save writes the list.
  changed_cls_.insert(cl.Id);
  (void)SaveLocked();
  return cl;
}

WorkspaceCLList WorkspaceChangeListStore::Snapshot() const {
  MutexLock lock(mu_);
  return cls_;
}

std::optional<WorkspaceCL> WorkspaceChangeListStore::Find(uint64_t id) const {
  MutexLock lock(mu_);
  for (const WorkspaceCL& cl : cls_) {
    if (cl.Id == id) return cl;
  }
  return std::nullopt;
}

std::optional<WorkspaceCL> WorkspaceChangeListStore::FindContainingFile(uint64_t wuid) const {
  MutexLock lock(mu_);
  for (const WorkspaceCL& cl : cls_) {
    if (cl.Contains(wuid)) return cl;
  }
  return std::nullopt;
}

// An empty `binding` matches the lists that have none. Of several matches the lowest timestamp
// wins, and on a tie the one that comes first: timestamps 30, 10, 10 give the second list.
std::optional<WorkspaceCL> WorkspaceChangeListStore::FindWithStashBinding(
    const std::optional<std::string>& binding) const {
  MutexLock lock(mu_);
  const WorkspaceCL* oldest = nullptr;
  for (const WorkspaceCL& cl : cls_) {
    if (cl.StashBinding != binding) continue;
    if (oldest == nullptr || cl.Timestamp < oldest->Timestamp) oldest = &cl;
  }
  return oldest ? std::optional<WorkspaceCL>(*oldest) : std::nullopt;
}

// The pointer leads into `cls_`, so it holds only under the lock and until a list is added,
// removed or merged.
WorkspaceCL* WorkspaceChangeListStore::FindLocked(uint64_t id) {
  for (WorkspaceCL& cl : cls_) {
    if (cl.Id == id) return &cl;
  }
  return nullptr;
}

std::optional<WorkspaceCL> WorkspaceChangeListStore::Remove(uint64_t id) {
  MutexLock lock(mu_);
  auto it =
      std::find_if(cls_.begin(), cls_.end(), [id](const WorkspaceCL& cl) { return cl.Id == id; });
  if (it == cls_.end()) return std::nullopt;
  WorkspaceCL removed = std::move(*it);
  cls_.erase(it);
  changed_cls_.insert(id);
  // Without these marks a merge would move the removed list's files to the default list; with
  // them, they leave every list.
  for (uint64_t wuid : removed.GetCopyOfAllFileWUIDs()) changed_files_.insert(wuid);
  return removed;
}

void WorkspaceChangeListStore::RemoveFileFromAll(uint64_t wuid) {
  MutexLock lock(mu_);
  for (WorkspaceCL& cl : cls_) {
    if (!cl.Contains(wuid)) continue;
    cl.RemoveFile(wuid);
    changed_files_.insert(wuid);
  }
}

bool WorkspaceChangeListStore::AddFile(uint64_t id, uint64_t wuid) {
  MutexLock lock(mu_);
  WorkspaceCL* cl = FindLocked(id);
  if (cl == nullptr) return false;
  // A file already in the list is no change but still gives true. Other lists keep the file, so a
  // move needs RemoveFileFromAll first.
  if (!cl->Contains(wuid)) {
    cl->AddFile(wuid);
    changed_files_.insert(wuid);
  }
  return true;
}

bool WorkspaceChangeListStore::SetDescription(uint64_t id, std::optional<std::string> description) {
  MutexLock lock(mu_);
  WorkspaceCL* cl = FindLocked(id);
  if (cl == nullptr) return false;
  cl->Description = std::move(description);
  changed_cls_.insert(id);
  return true;
}

// `change` runs under the lock and works on the stored list itself, not on a copy.
bool WorkspaceChangeListStore::Update(uint64_t id,
                                      const std::function<void(WorkspaceCL& cl)>& change) {
  MutexLock lock(mu_);
  WorkspaceCL* cl = FindLocked(id);
  if (cl == nullptr) return false;
  change(*cl);
  changed_cls_.insert(id);
  return true;
}

bool WorkspaceChangeListStore::SetStashBinding(uint64_t id, std::optional<std::string> binding) {
  MutexLock lock(mu_);
  WorkspaceCL* cl = FindLocked(id);
  if (cl == nullptr) return false;
  cl->StashBinding = std::move(binding);
  changed_cls_.insert(id);
  return true;
}

bool WorkspaceChangeListStore::RemoveFilesWhere(const std::function<bool(uint64_t wuid)>& drop) {
  MutexLock lock(mu_);
  bool any = false;
  for (WorkspaceCL& cl : cls_) {
    // Walks a copy of the ids, since RemoveFile alters the list during the loop. `drop` is called
    // with the lock held.
    for (uint64_t wuid : cl.GetCopyOfAllFileWUIDs()) {
      if (!drop(wuid)) continue;
      cl.RemoveFile(wuid);
      changed_files_.insert(wuid);
      any = true;
    }
  }
  return any;
}

// A file that vanished or appeared since the last load or save counts as changed too, as a missing
// stamp equals only another missing one.
bool WorkspaceChangeListStore::ChangedOnDisk() const {
  MutexLock lock(mu_);
  return StoredFileStamp::Of(path_) != stamp_;
}

}  // namespace vscm
