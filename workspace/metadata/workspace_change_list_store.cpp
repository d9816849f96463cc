#include "workspace/metadata/workspace_change_list_store.h"

#include <algorithm>

#include "contracts/refresh_cache.h"
#include "contracts/user_data_files.h"
#include "foundation/values/date_time.h"

namespace vscm {

void WorkspaceChangeListStore::Load(const LogManager::AotLog* logger) {
  std::lock_guard lock(mu_);
  cls_.clear();
  auto loaded = LoadWorkspaceChangeLists(path_);
  if (!loaded.ok()) {
    if (logger) {
      logger->Error("Failed to load the workspace change lists '" + path_ +
                    "': " + loaded.status().message());
    }
  } else if (loaded->has_value()) {
    cls_ = std::move(**loaded);
  }
  file_time_ = LastWriteTimeTicks(path_);
  const bool has_default =
      std::any_of(cls_.begin(), cls_.end(), [](const WorkspaceCL& cl) { return cl.Id == 0; });
  if (!has_default) {
    cls_.push_back(MakeWorkspaceCL(0, std::string(kDefaultDescription)));
    Status saved = SaveLocked();
    if (!saved.ok() && logger) logger->Error(saved.message());
  }
}

Status WorkspaceChangeListStore::Save() {
  std::lock_guard lock(mu_);
  return SaveLocked();
}

Status WorkspaceChangeListStore::SaveLocked() {
  if (!save_) return Status::Ok();
  WorkspaceCLList copy;
  copy.reserve(cls_.size());
  for (const WorkspaceCL& cl : cls_) copy.push_back(cl.CloneMe());
  VSCM_RETURN_IF_ERROR(SaveWorkspaceChangeLists(copy, path_));
  file_time_ = LastWriteTimeTicks(path_);
  return Status::Ok();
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
                                                        std::optional<std::string> description) {
  WorkspaceCL cl = MakeWorkspaceCL(id.value_or(0), std::move(description));
  std::lock_guard lock(mu_);
  cls_.push_back(cl);
  (void)SaveLocked();
  return cl;
}

WorkspaceCLList WorkspaceChangeListStore::Snapshot() const {
  std::lock_guard lock(mu_);
  return cls_;
}

std::optional<WorkspaceCL> WorkspaceChangeListStore::Find(uint64_t id) const {
  std::lock_guard lock(mu_);
  for (const WorkspaceCL& cl : cls_) {
    if (cl.Id == id) return cl;
  }
  return std::nullopt;
}

bool WorkspaceChangeListStore::ChangedOnDisk() const {
  std::lock_guard lock(mu_);
  return LastWriteTimeTicks(path_) != file_time_;
}

}  // namespace vscm
