// WorkspaceDirectory: one folder of the workspace's in-memory tree. Besides its children it
// keeps, for each counted file flag, how many files anywhere below it have the flag set, so a
// view can tell at once whether a folder holds modified or out-of-date files.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/threading/mutex.h"
#include "workspace/index/workspace_file_flags.h"

namespace vscm {

class RepositoryLink;
class WorkspaceFile;

class WorkspaceDirectory {
 public:
  // `parent` is null for the root, whose segment is the workspace root path and whose WUID is 0.
  WorkspaceDirectory(std::string segment, WorkspaceDirectory* parent, uint64_t wuid);
  WorkspaceDirectory(const WorkspaceDirectory&) = delete;
  WorkspaceDirectory& operator=(const WorkspaceDirectory&) = delete;

  const std::string& SegmentName() const { return segment_; }
  // Null for the root. Owned by the index, like this directory.
  WorkspaceDirectory* Parent() const { return parent_; }
  // The full workspace name ("/src/lib"); empty for the root.
  std::string Name() const;

  // Guards the children, the counters and the change count. Re-entrant: a holder may call the
  // setters, which take it again.
  RecursiveMutex& Lock() const VSCM_RETURN_CAPABILITY(mu_) { return mu_; }
  // Children in insertion order; the caller holds Lock() while adding or removing.
  void AddSubDirectory(WorkspaceDirectory* directory);
  void AddFile(WorkspaceFile* file);
  void RemoveFile(const WorkspaceFile* file);
  void RemoveSubDirectory(const WorkspaceDirectory* directory);
  // No file and no sub-directory; the caller holds Lock().
  bool IsEmpty() const { return files_.empty() && sub_directories_.empty(); }
  size_t GetFileCount() const;
  std::vector<WorkspaceFile*> GetFiles() const;
  std::vector<WorkspaceDirectory*> GetSubDirectories() const;

  // Binds the directory to its link; computes the repository UID unless this is the root, and
  // marks the directory faulted when the link is. May be null (no link covers the folder).
  void SetRepositoryLink(RepositoryLink* link);
  RepositoryLink* GetRepositoryLink() const { return link_; }

  uint64_t WUID() const { return wuid_; }
  uint64_t RUID() const { return ruid_; }
  uint16_t Depth() const { return depth_; }
  uint16_t LinkDepth() const { return link_depth_; }
  void SetLinkDepth(uint16_t depth) { link_depth_ = depth; }
  int32_t NameLength() const { return name_length_; }
  void SetNameLength(int32_t length) { name_length_ = length; }
  int32_t AccessLevel() const { return access_level_; }
  void SetAccessLevel(int32_t level) { access_level_ = level; }

  int32_t ChangeCount() const;
  // How many files below have `flag` set; only counted flags move.
  int32_t Counter(WorkspaceFileFlag flag) const;
  // Adds +1 (true) or -1 (false) to the flag's counter here and in every ancestor, one
  // directory locked at a time.
  void CountFlag(WorkspaceFileFlag flag, bool value);
  // Increments the change count here and in every ancestor.
  void SetDirty();

  // The directory's own states, 0 or 1; no ancestor is touched.
  void SetIgnore(bool value);
  void SetRepoLinkFaulted(bool value);
  int32_t IgnoreFlag() const;
  int32_t RepoLinkFaultedFlag() const;

 private:
  void SetOwnFlag(int32_t& flag, bool value);

  const std::string segment_;
  WorkspaceDirectory* const parent_;
  const uint64_t wuid_;
  uint64_t ruid_ = 0;
  RepositoryLink* link_ = nullptr;  // owned by the workspace's link set
  int32_t name_length_ = 0;
  int32_t access_level_ = 0;
  uint16_t link_depth_ = 0;
  const uint16_t depth_;

  mutable RecursiveMutex mu_;
  std::vector<WorkspaceDirectory*> sub_directories_;  // owned by the index
  std::vector<WorkspaceFile*> files_;                 // owned by the index
  int32_t change_count_ = 0;
  std::array<int32_t, kWorkspaceFileFlagCount> counters_{};
  int32_t ignore_flag_ = 0;
  int32_t repo_link_faulted_flag_ = 0;
};

}  // namespace vscm
