/*
 * Keeps one folder's children, state flags and counters, and passes file flag changes up the
 * parent chain. Each directory has its own lock, and the upward walks hold one at a time, so a
 * reader may briefly see a child updated before its ancestors. Child lists are handed out as
 * copies, so callers can iterate without the lock.
 */
#include "workspace/index/workspace_directory.h"

#include <algorithm>

#include "foundation/crypto/uid.h"
#include "workspace/links/repository_link.h"

namespace vscm {

WorkspaceDirectory::WorkspaceDirectory(std::string segment, WorkspaceDirectory* parent,
                                       uint64_t wuid)
    : segment_(std::move(segment)),
      parent_(parent),
      wuid_(wuid),
      depth_(parent ? static_cast<uint16_t>(parent->depth_ + 1) : 0) {
  // A starting value, one more than the parent's; SetLinkDepth can replace it.
  if (parent) link_depth_ = static_cast<uint16_t>(parent->link_depth_ + 1);
}

std::string WorkspaceDirectory::Name() const {
  if (depth_ == 0) return "";
  if (depth_ == 1) return "/" + segment_;
  std::vector<const std::string*> segments;
  segments.reserve(depth_);
  // Segments are gathered from this folder upwards and joined in reverse. The depth test leaves
  // out the root, whose segment is a disk path. The stored name length only sizes the buffer, so
  // the result does not depend on it.
  for (const WorkspaceDirectory* d = this; d && d->depth_ > 0; d = d->parent_) {
    segments.push_back(&d->segment_);
  }
  std::string name;
  name.reserve(static_cast<size_t>(std::max(name_length_, 0)));
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    name += '/';
    name += **it;
  }
  return name;
}

void WorkspaceDirectory::AddSubDirectory(WorkspaceDirectory* directory) {
  sub_directories_.push_back(directory);
}

void WorkspaceDirectory::AddFile(WorkspaceFile* file) { files_.push_back(file); }

void WorkspaceDirectory::RemoveFile(const WorkspaceFile* file) {
  // Erasing keeps the order of the other children; a pointer that is not in the list changes
  // nothing.
  auto it = std::find(files_.begin(), files_.end(), file);
  if (it != files_.end()) files_.erase(it);
}

void WorkspaceDirectory::RemoveSubDirectory(const WorkspaceDirectory* directory) {
  auto it = std::find(sub_directories_.begin(), sub_directories_.end(), directory);
  if (it != sub_directories_.end()) sub_directories_.erase(it);
}

size_t WorkspaceDirectory::GetFileCount() const {
  MutexLock lock(mu_);
  return files_.size();
}

std::vector<WorkspaceFile*> WorkspaceDirectory::GetFiles() const {
  MutexLock lock(mu_);
  return files_;
}

std::vector<WorkspaceDirectory*> WorkspaceDirectory::GetSubDirectories() const {
  MutexLock lock(mu_);
  return sub_directories_;
}

void WorkspaceDirectory::SetRepositoryLink(RepositoryLink* link) {
  link_ = link;
  if (!link) return;
  // Hashes the repository name that the link gives for this folder's workspace name. The root has
  // WUID 0 and is left out.
  if (wuid_ != 0) ruid_ = Utils::GenerateUID(link->WorkspaceNameToRepositoryName(Name()));
  if (link->Faulted()) SetRepoLinkFaulted(true);
}

int32_t WorkspaceDirectory::ChangeCount() const {
  MutexLock lock(mu_);
  return change_count_;
}

int32_t WorkspaceDirectory::Counter(WorkspaceFileFlag flag) const {
  MutexLock lock(mu_);
  return counters_[static_cast<int>(flag)];
}

void WorkspaceDirectory::CountFlag(WorkspaceFileFlag flag, bool value) {
  const int32_t delta = value ? 1 : -1;
  // A file flag set in "/a/b" adds 1 to the counters of "/a/b", "/a" and the root; clearing it
  // takes the same 1 away.
  for (WorkspaceDirectory* d = this; d; d = d->parent_) {
    MutexLock lock(d->mu_);
    d->counters_[static_cast<int>(flag)] += delta;
    ++d->change_count_;
  }
}

void WorkspaceDirectory::SetDirty() {
  for (WorkspaceDirectory* d = this; d; d = d->parent_) {
    MutexLock lock(d->mu_);
    ++d->change_count_;
  }
}

void WorkspaceDirectory::SetOwnFlag(int32_t& flag, bool value) {
  MutexLock lock(mu_);
  // The flag is one of this object's members, passed by reference so that it is read only under
  // the lock. Returning on an equal value keeps it at 0 or 1 and leaves the change count alone.
  if (flag == (value ? 1 : 0)) return;
  flag += value ? 1 : -1;
  ++change_count_;
}

void WorkspaceDirectory::SetIgnore(bool value) { SetOwnFlag(ignore_flag_, value); }
void WorkspaceDirectory::SetRepoLinkFaulted(bool value) {
  SetOwnFlag(repo_link_faulted_flag_, value);
}

int32_t WorkspaceDirectory::IgnoreFlag() const {
  MutexLock lock(mu_);
  return ignore_flag_;
}

int32_t WorkspaceDirectory::RepoLinkFaultedFlag() const {
  MutexLock lock(mu_);
  return repo_link_faulted_flag_;
}

}  // namespace vscm
