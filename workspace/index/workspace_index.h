// WorkspaceIndex: every file and folder the workspace knows, in memory. A tree of
// WorkspaceDirectory under the root directory, one WorkspaceFile per file, and maps from the
// 64-bit UIDs to them: the workspace UID (WUID) of a file comes from its name inside the
// workspace, its repository UID (RUID) from its name inside its link's repository. UIDs ignore
// letter case, so names that differ only in case are one file. Files and directories are made
// on demand; a file leaves when nothing keeps it in the model, and takes its emptied folders.
//
// Locks: each map has its own; a directory's lock may be taken inside the directories lock
// when a new directory joins its parent; a link's files lock is taken alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contracts/refresh_cache.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/server_rules.h"
#include "workspace/index/workspace_directory.h"
#include "workspace/index/workspace_file.h"
#include "workspace/metadata/file_revisions.h"
#include "workspace/metadata/submitted_files.h"

namespace vscm {

class Request;

class WorkspaceIndex {
 public:
  // `root_path` is the workspace root folder as the engine keeps it; `revisions` (borrowed,
  // outlives the index) holds the have-revisions and access times. `logger` may be null.
  WorkspaceIndex(std::string root_path, FileRevisions& revisions, const LogManager::AotLog* logger);
  WorkspaceIndex(const WorkspaceIndex&) = delete;
  WorkspaceIndex& operator=(const WorkspaceIndex&) = delete;

  const std::string& RootPath() const { return root_path_; }
  // Registered under WUID 0; never null.
  WorkspaceDirectory* RootDirectory() const { return root_; }

  // Lookups; null when the UID is unknown.
  WorkspaceFile* GetWorkspaceFileByWUID(uint64_t wuid) const;
  WorkspaceDirectory* GetWorkspaceDirectoryByWUID(uint64_t wuid) const;
  std::vector<uint64_t> GetListOfWorkspaceFileWUIDS() const;
  size_t FileCount() const;
  size_t DirectoryCount() const;
  // Makes room for that many more files, when a load knows how many it brings.
  void ReserveFiles(size_t more);

  // The file of that workspace name, made when absent. `directory` may be null.
  WorkspaceFile* GetWorkspaceFile(std::string_view name, WorkspaceDirectory* directory);
  // Makes the file (in `directory` when given, else in the folder of its name) and registers
  // it in its directory, its link's RUID map and the files map.
  WorkspaceFile* CreateWorkspaceFile(std::string_view name, WorkspaceDirectory* directory);
  // The same with the UIDs the name gives already worked out (a load from the index snapshot)
  // and the directory the name lies in, which must not be null.
  WorkspaceFile* CreateWorkspaceFileWithUIDs(std::string_view name, WorkspaceDirectory* directory,
                                             uint64_t wuid, uint64_t ruid);
  // Takes the file out of the model and destroys it: the files map, its link's RUID map, its
  // directory; then each folder left with no file and no sub-folder, upwards, goes too (never
  // the root, nor a link's own folder). `removed` hears of each such folder just before it is
  // destroyed; may be empty. Counted flags still set leave the folders' counters first.
  void RemoveWorkspaceFile(WorkspaceFile& file,
                           const std::function<void(const WorkspaceDirectory&)>& removed);
  // The directory holding a file of that name, with every missing folder made; null for a
  // file directly under the root.
  WorkspaceDirectory* GetOrCreateWorkspaceDirectoryForFile(std::string_view name);
  // One segment below `parent`; an existing directory of that name is returned unchanged.
  WorkspaceDirectory* FP_CreateWorkspaceDirectory(WorkspaceDirectory* parent,
                                                  std::string_view segment);
  // The WUIDs of the name's folders, outermost first; empty without a folder part.
  static std::vector<uint64_t> GenerateDirectoryUIDsForPath(std::string_view name);
  // The name's lower-cased extension with its dot ("" without), one shared instance per text.
  const std::string& GetOrCreateCachedFileExtension(std::string_view name);

  // Access levels and revision limits from the links' rules. The groups of the signed-in user
  // are set after login. A level lookup is true when a rule names one of those groups (a link's
  // root directory always has its link's default level); the maximum is true when it is not -1.
  void SetSignedInUserGroups(std::vector<int32_t> groups) { groups_ = std::move(groups); }
  bool GetAccessLevelForDirectory(const WorkspaceDirectory& directory, int32_t& level) const;
  bool GetAccessLevelForFile(const WorkspaceFile& file, int32_t& level) const;
  bool GetMaximumNumberOfRevisionsAvailableForFile(const WorkspaceFile& file,
                                                   int32_t& maximum) const;
  // Each directory's level (its rule, else its parent's), then its files' (their rule, else
  // the directory's), depth first.
  void ReEvaluateAccessLevelsForAllWorkspaceDirectoriesRecursively(WorkspaceDirectory& directory);

  // Registers what is on disk below the folder (a workspace name, "/" for the root) down to
  // `depth` further levels, marking each file present. Stops when `request` is cancelled.
  void PopulateWorkspaceFilesFromPath(const std::string& folder, int depth, Request* request,
                                      int64_t& counter);

  // Revision bookkeeping.
  uint32_t GetCurrentFileRevisionNumberByWUID(uint64_t wuid) const;
  // Refuses (logs, keeps the old value, returns false) a revision above the file's head.
  bool SetCurrentFileRevisionNumberByWorkspaceFile(const WorkspaceFile& file, uint32_t revision);
  int64_t GetLastAccessTimeByWUID(uint64_t wuid) const;
  void SetLastAccessTimeByWUID(uint64_t wuid, int64_t ticks);
  FileRevisions& Revisions() { return revisions_; }

  // The revision the workspace itself just submitted for a file: taken once by the next match.
  void SetSubmittedRevision(uint64_t wuid, uint32_t revision) { submitted_[wuid] = revision; }
  // The cache of file data left by a hard reset; null when none. Borrowed.
  void SetRefreshCache(const RefreshCache* cache) { refresh_cache_ = cache; }
  // What this workspace submitted, with each file's size and time then; may be null. Borrowed.
  void SetSubmittedFiles(SubmittedFiles* submitted) { submitted_files_ = submitted; }
  SubmittedFiles* GetSubmittedFiles() const { return submitted_files_; }

  struct DiskMatch {
    bool matched = false;
    bool present = false;
    bool modified = false;
    uint32_t revision = 0;
  };
  // Which revision of the file the content on disk is: the submitted revision, the recorded
  // submission whose size and time the file still has, the refresh cache, then size and MD5
  // against the history from the newest revision back (the MD5 is computed at most once, after
  // the first size match).
  DiskMatch MatchFileOnDiskToFileRevision(const WorkspaceFile& file);
  // How many MD5s the matches computed; lets tests see the cache answer.
  int64_t Md5Computations() const { return md5_computations_; }

 private:
  // The highest level `access` gives one of the user's groups; false when it names none.
  bool LevelOfGroups(const AccessPerGroupMap& access, int32_t& level) const;
  // Unlinks and destroys the empty folders from `directory` upwards; holds directories_mu_.
  void PruneEmptyDirectoriesLocked(WorkspaceDirectory* directory,
                                   const std::function<void(const WorkspaceDirectory&)>& removed)
      VSCM_REQUIRES(directories_mu_);
  WorkspaceDirectory* CreateDirectoryLocked(WorkspaceDirectory* parent, std::string_view segment,
                                            const std::string& name, uint64_t wuid)
      VSCM_REQUIRES(directories_mu_);

  const std::string root_path_;
  FileRevisions& revisions_;
  const LogManager::AotLog* logger_;

  mutable RecursiveMutex directories_mu_;  // the directories map
  std::unordered_map<uint64_t, std::unique_ptr<WorkspaceDirectory>> directories_
      VSCM_GUARDED_BY(directories_mu_);
  WorkspaceDirectory* root_ = nullptr;  // set by the constructor, never changed

  mutable Mutex files_mu_;  // the files map
  // Each file lives in its map node: one allocation per file, and it never moves. Mutable, as
  // the lookups hand out files to change.
  mutable std::unordered_map<uint64_t, WorkspaceFile> files_ VSCM_GUARDED_BY(files_mu_);

  Mutex extensions_mu_;  // the extension cache
  std::unordered_set<std::string> extensions_ VSCM_GUARDED_BY(extensions_mu_);

  // Worker thread only.
  std::unordered_map<uint64_t, uint32_t> submitted_;
  const RefreshCache* refresh_cache_ = nullptr;
  SubmittedFiles* submitted_files_ = nullptr;
  std::vector<int32_t> groups_;  // of the signed-in user
  int64_t md5_computations_ = 0;
};

}  // namespace vscm
