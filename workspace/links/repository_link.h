// RepositoryLink: the binding of one workspace folder to one branch of a repository. A link has
// its own metadata folder ("Repos/<UID>") with its stored description, the submitted
// changelists of its branch that the workspace has received, and the index of its files by
// repository file UID. Links whose folder lies inside this one's are its sub-links: their
// files are theirs, never this link's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/change_list.h"
#include "protocol/model/server_configuration.h"
#include "protocol/model/server_rules.h"
#include "protocol/records/repository_records.h"

namespace vscm {

class WorkspaceDirectory;
class WorkspaceFile;

class RepositoryLink {
 public:
  // Utils::GenerateUID of "<repository>/<branch>/<workspace path>".
  static uint64_t ComputeUID(std::string_view repository, std::string_view branch,
                             std::string_view workspace_path);

  RepositoryLink() = default;
  RepositoryLink(const RepositoryLink&) = delete;
  RepositoryLink& operator=(const RepositoryLink&) = delete;

  // Computes the UID and the folders under `metadata_root` and reads the stored description;
  // when it is missing or unreadable, starts a new one (MostRecentCLID 0) and, with `save`,
  // writes it. `workspace_path` has no trailing "/" (empty for the workspace root).
  void Init(std::string repository, std::string branch, std::string workspace_path,
            const std::string& metadata_root, bool save, const LogManager::AotLog* logger);
  // Writes the description in place, creating the folder; false when that failed.
  bool Save();

  uint64_t UID() const { return desc_.UID; }
  const RepositoryLinkDesc& Desc() const { return desc_; }
  const std::string& Repository() const { return repository_; }
  const std::string& Branch() const { return branch_; }
  const std::string& WorkspacePath() const { return workspace_path_; }
  uint64_t MostRecentCLID() const { return desc_.MostRecentCLID; }
  void RaiseMostRecentCLID(uint64_t id) {
    if (id > desc_.MostRecentCLID) desc_.MostRecentCLID = id;
  }
  // "M/Repos/<UID>", its "changelists" and "fileops" folders.
  const std::string& Folder() const { return folder_; }
  const std::string& ChangeListsFolder() const { return change_lists_folder_; }
  const std::string& FileOpsFolder() const { return file_ops_folder_; }
  std::string DigestFile() const { return change_lists_folder_ + "/digest.bin"; }

  // The workspace name without the link's workspace path in front.
  std::string WorkspaceNameToRepositoryName(std::string_view workspace_name) const;
  // True when `name` (workspace or repository side alike: both start with "/") lies inside
  // the folder of a sub-link. Whole segments only: "/src" does not hold "/src2/a".
  bool DoesFileBelongToASubRepository(std::string_view name) const;
  // True when `path` is `prefix` or lies below it, comparing whole segments.
  static bool IsPathPrefix(std::string_view prefix, std::string_view path);

  // The directory of the link's workspace path; owned by the index. Set once by the link set.
  WorkspaceDirectory* RootDirectory() const { return root_directory_; }
  void SetRootDirectory(WorkspaceDirectory* directory) { root_directory_ = directory; }
  const std::vector<RepositoryLink*>& SubRepositoryLinks() const { return sub_links_; }
  void AddSubRepositoryLink(RepositoryLink* link) { sub_links_.push_back(link); }

  // The server's last answer about the link's repository and branch; null before one. Worker
  // thread only.
  const std::shared_ptr<const GetRepositoryBranchInfoResult>& BranchInfo() const {
    return branch_info_;
  }
  void SetBranchInfo(std::shared_ptr<const GetRepositoryBranchInfoResult> info) {
    branch_info_ = std::move(info);
  }

  bool Faulted() const { return faulted_; }
  // Why the server stopped serving the link (its first refusal, such as `RequiresReadAccess`),
  // so that a command that finds nothing to work on can say why; `Failed` when it gave none.
  ResultCode FaultCause() const { return fault_cause_; }
  void SetFaulted(ResultCode cause = ResultCode::Failed) {
    if (!faulted_) fault_cause_ = cause;
    faulted_ = true;
  }
  int32_t DefaultAccessLevel() const { return default_access_level_; }
  void SetDefaultAccessLevel(int32_t level) { default_access_level_ = level; }
  // The rules of the link's branch and the revision limits (branch "main" of its repository),
  // set after login; none before. Worker thread only.
  const std::optional<BranchRules>& GetBranchRules() const { return branch_rules_; }
  void SetBranchRules(std::optional<BranchRules> rules) { branch_rules_ = std::move(rules); }
  const std::optional<BranchRules>& RevisionLimitRules() const { return revision_limit_rules_; }
  void SetRevisionLimitRules(std::optional<BranchRules> rules) {
    revision_limit_rules_ = std::move(rules);
  }

  // Files of the link by repository UID, under the link's files lock.
  WorkspaceFile* GetWorkspaceFileByRUID(uint64_t ruid) const;
  // Fails (false) when the RUID is already held.
  bool AddWorkspaceFile(WorkspaceFile* file);
  // Drops the file's entry when it is this file's.
  void RemoveWorkspaceFile(const WorkspaceFile& file);
  size_t FileCount() const;
  void ReserveFiles(size_t more);

  // The changelists of the link's branch known to the workspace, by id. Callers hold
  // ChangeListsLock() while they read or change them; changelists never move once added, so
  // operations may point at them.
  RecursiveMutex& ChangeListsLock() const VSCM_RETURN_CAPABILITY(change_lists_mu_) {
    return change_lists_mu_;
  }
  std::map<uint64_t, std::unique_ptr<ChangeList>>& ChangeListsById() { return change_lists_; }
  const std::map<uint64_t, std::unique_ptr<ChangeList>>& ChangeListsById() const {
    return change_lists_;
  }
  // Received by the last refresh and not yet applied, in arrival order.
  std::vector<const ChangeList*>& ChangeListsThatNeedProcessing() { return to_process_; }

 private:
  std::string repository_;
  std::string branch_;
  std::string workspace_path_;
  RepositoryLinkDesc desc_;
  std::string folder_;
  std::string change_lists_folder_;
  std::string file_ops_folder_;
  WorkspaceDirectory* root_directory_ = nullptr;
  std::vector<RepositoryLink*> sub_links_;  // owned by the link set
  bool faulted_ = false;
  ResultCode fault_cause_ = ResultCode::Failed;
  std::shared_ptr<const GetRepositoryBranchInfoResult> branch_info_;
  int32_t default_access_level_ = 0;
  std::optional<BranchRules> branch_rules_;
  std::optional<BranchRules> revision_limit_rules_;

  mutable Mutex files_mu_;  // FilesLock
  std::unordered_map<uint64_t, WorkspaceFile*> files_by_ruid_
      VSCM_GUARDED_BY(files_mu_);  // files owned by the index

  mutable RecursiveMutex change_lists_mu_;  // ChangeListsLock
  std::map<uint64_t, std::unique_ptr<ChangeList>> change_lists_ VSCM_GUARDED_BY(change_lists_mu_);
  std::vector<const ChangeList*> to_process_ VSCM_GUARDED_BY(change_lists_mu_);
};

}  // namespace vscm
