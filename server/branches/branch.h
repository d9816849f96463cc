// Branch: one branch of a repository on the central server. It keeps its whole history in
// memory (changelists by id, a bucket of them being a range of 1,000 ids, and the file and
// directory model built from them), writes it through to JSON files under its own folder, holds the
// branch's pending file operations and the attachments of its changelists, and checks access from
// the whole branch down to single files.
//
// Threads: everything runs on the repository thread, except that the rules are replaced as a
// whole under the rules lock, the attachment maps and the uploads in flight have locks of their
// own, and the progress map, which the server thread's submission-progress query reads, has its
// lock.
#pragma once

#include <atomic>
#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/change_list.h"
#include "protocol/model/file_operation.h"
#include "protocol/model/file_server_database.h"
#include "protocol/model/server_configuration.h"
#include "protocol/model/server_rules.h"
#include "protocol/model/user_database.h"
#include "protocol/records/change_list_history_records.h"
#include "protocol/records/file_op_records.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/pull_records.h"
#include "protocol/records/refresh_records.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/transfer_completion_records.h"
#include "protocol/records/upload_records.h"
#include "server/branches/branch_services.h"
#include "server/branches/file_entry.h"
#include "server/branches/submission_change_list.h"
#include "server/contracts/file_transfer_contracts.h"
#include "server/intake/request_context.h"

namespace vscm {

class Branch {
 public:
  using ChangeListPtr = std::shared_ptr<ChangeList>;

  Branch();
  Branch(const Branch&) = delete;
  Branch& operator=(const Branch&) = delete;

  // Builds and loads the branch: inherits the parent's changelists up to RootRevisionCLID (when
  // `parent` is given), then its own changelists, attachment metadata and pending operations,
  // and takes copies of the server's databases and rules. `parent` is borrowed for the call.
  void Initialize(const BranchServices& services, const BranchDesc& desc, const Branch* parent);

  // Runs one branch request on the calling thread and returns its result (never null).
  std::shared_ptr<const VorlenResult> ProcessRequest(RequestContext& context);

  // --- storage ---
  // Inserts a changelist into memory (the first copy of an id wins) and applies it to the model.
  void AddChangeList(ChangeListPtr changelist);
  // Writes the changelist atomically and, with `rebuild_digest`, its bucket's digest.
  bool SaveChangeList(const ChangeList& changelist, bool rebuild_digest);
  // Rewrites the digest of the bucket holding `clid` from the changelists in memory.
  bool SaveChangeListDigest(uint64_t clid);
  void SaveFileOps();
  // The attachment metadata of one changelist, written atomically.
  void SaveChangeListMetadataForCL(uint64_t clid);

  // --- file model ---
  DirectoryEntry* GenerateDirectoryEntriesUpToFile(std::string_view file_path);
  void UpdateFileEntriesFromChangeList(ChangeList& changelist);
  FileEntry* FindFileEntry(uint64_t uid) const;
  DirectoryEntry* FindDirectoryEntry(uint64_t uid) const;

  // --- access ---
  bool ValidateGroupAccessToThisBranch(const std::vector<int32_t>& group_ids,
                                       AccessLevel level) const;
  bool ValidateGroupAccessToFile(const std::vector<int32_t>& group_ids, uint64_t file_uid,
                                 AccessLevel level) const;
  bool ValidateGroupAccessToFile(const std::vector<int32_t>& group_ids, std::string_view file_path,
                                 AccessLevel level) const;
  // The UIDs of the folders of a path, innermost first, then 0 for the root.
  static std::vector<uint64_t> DirectoryChainOfPath(std::string_view file_path);
  bool ValidateUserRightsToFileOperation(const User& user, const FileOperation& op,
                                         std::vector<FileOperationError>& errors) const;
  // The same, for a caller that has the UID of op.F already.
  bool ValidateUserRightsToFileOperation(const User& user, const FileOperation& op,
                                         uint64_t file_uid,
                                         std::vector<FileOperationError>& errors) const;

  // --- pending operations ---
  std::shared_ptr<FileOpResult> OnFileOpRequest(const std::string& user_name,
                                                const FileOpRequest& request);
  std::shared_ptr<RequestFileOpsResult> OnRequestFileOpsRequest(
      const std::string& user_name, const RequestFileOpsRequest& request);
  std::shared_ptr<VorlenResult> OnDeleteFileOpRequest(const std::string& user_name,
                                                      const DeleteFileOpRequest& request);
  std::shared_ptr<QueryFileOpsChangedResult> OnQueryFileOpsChangedRequest(
      const std::string& user_name);
  std::shared_ptr<VorlenResult> OnUpdateUserDatabaseRequest(const RequestContext& context,
                                                            const UpdateUserDatabaseRequest& r);
  std::shared_ptr<VorlenResult> OnUpdateFileServerDatabaseRequest(
      const RequestContext& context, const UpdateFileServerDatabaseRequest& r);
  std::shared_ptr<VorlenResult> OnUpdateServerRulesRequest(const RequestContext& context,
                                                           const UpdateServerRulesRequest& r);
  void RemoveAllFileOperationsFromUser(const std::string& user_name);

  // --- submission (branch_submission.cpp) ---
  std::shared_ptr<SubmitFileOpsResult> OnSubmitFileOperationsRequest(
      RequestContext& context, const SubmitFileOperationsRequest& request);
  bool ValidateFileOperationBeforeSubmit(const User& user, const std::string& workspace,
                                         uint64_t operation_id, uint32_t revision,
                                         std::vector<FileOperationError>& errors) const;
  std::shared_ptr<VorlenResult> OnFileTransferContractCompletionRequest(
      RequestContext& context, const FileTransferContractCompletionRequest& request);
  // Any thread; under the progress lock.
  std::shared_ptr<QuerySubmitProgressResult> OnQuerySubmitProgressRequest(
      const QuerySubmitProgressRequest& request);
  std::shared_ptr<VorlenResult> OnCompleteSubmissionProcessRequest(
      RequestContext& context, const CompleteSubmissionProcessRequest& request);
  // Drops a submission contract and its submission, releasing the files it locked out.
  void RemoveFTContractById(uint64_t id);
  void RemoveAllFTContractsFromUser(const std::string& user_name);
  size_t SubmissionsInFlight() const { return submissions_.size(); }

  // --- history, pulls, refresh, directories (branch_history.cpp) ---
  static constexpr size_t kChangeListPageSize = 50;
  std::shared_ptr<RequestChangeListsResult> OnRequestChangeListsRequest(
      const std::string& user_name, const RequestChangeListsRequest& request);
  std::shared_ptr<RefreshWorkspaceRepositoryBranchResult> OnRefreshWorkspaceRepositoryBranchRequest(
      const std::string& user_name, const RefreshWorkspaceRepositoryBranchRequest& request);
  std::shared_ptr<RequestPullFilesResult> OnRequestPullFilesRequest(
      RequestContext& context, const RequestPullFilesRequest& request);
  std::shared_ptr<GetDirectoryInfoResult> OnRequestDirectoryInfoRequest(
      const std::string& user_name, const GetDirectoryInfoRequest& request);

  // --- changelist attachments (branch_attachments.cpp) ---
  std::shared_ptr<VorlenResult> OnRequestChangeListAttachmentsRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnQueryChangeListAttachmentsChangedRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnSubmitChangeListAttachmentRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnRequestPullChangeListAttachmentRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnDeleteChangeListAttachmentRequest(RequestContext& context);
  // The completion of an attachment upload; null when the report names no attachment contract
  // (the report is then a submission's).
  std::shared_ptr<VorlenResult> CompleteChangeListAttachmentContract(
      const RequestContext& context, const FileTransferContractCompletionRequest& report);

  // --- state ---
  const std::string& Name() const { return name_; }
  const std::string& RepositoryName() const { return repository_name_; }
  const std::string& ParentBranchName() const { return parent_name_; }
  uint64_t RootRevisionCLID() const { return root_revision_; }
  const std::string& Folder() const { return folder_; }
  const std::map<uint64_t, ChangeListPtr>& ChangeLists() const { return changelists_; }
  // Any thread (the intake answers branch look-ups with it).
  uint64_t HighestChangeListId() const { return highest_clid_.load(); }
  size_t FileEntryCount() const { return files_.size(); }
  size_t DirectoryEntryCount() const { return directories_.size(); }
  const std::map<uint64_t, FileOperation>& PendingOperations() const { return ops_by_id_; }
  // The pending ids of one file in recording order (empty when none).
  std::span<const uint64_t> PendingIdsOfFile(uint64_t uid) const;
  uint64_t NextOperationId() const { return next_operation_id_; }
  // Ticks of the last change of the pending operations.
  uint64_t FileOpsTimeStamp() const { return file_ops_time_stamp_; }
  const UserDatabase& Users() const { return users_; }
  // The records (operations recorded, submitted, loaded or listed) that the work since the last
  // call went over, counted from 0 again; the repository thread hands them to HeapRelease.
  size_t TakeRecordsWorked() { return std::exchange(records_worked_, 0); }
  // Attachments by changelist and key (a copy, under the attachments lock).
  std::map<uint64_t, std::map<std::string, ChangeListAttachment>> Attachments() const;

 private:
  void LoadFromParentBranch(const Branch& parent);
  struct ReadBucket;
  // Reads one bucket folder of changelists (its digest and the files the digest missed).
  ReadBucket ReadChangeListBucket(const std::filesystem::path& bucket) const;
  void PopulateChangeListsAndFiles();
  void LoadChangeListMetadata();
  void PopulateFileOperations();
  void LoadServerCopies();
  void ReplaceRules(std::shared_ptr<const ServerRules> rules);
  // A copy of an inherited changelist, so that marking it never changes the parent's history.
  ChangeList::Operation* OwnOperation(FileEntry& entry, size_t index);
  void MarkObliterate(FileEntry& entry);

  // The UIDs of the folders above a file (innermost first), made on first use: only folder rules
  // need them, and most branches have none.
  class FolderChain {
   public:
    // The folders of an entry's folder (none for null).
    static FolderChain Of(const DirectoryEntry* directory) {
      return FolderChain(directory, {}, false);
    }
    // The folders of a path, then 0 for the root.
    static FolderChain OfPath(std::string_view path) { return FolderChain(nullptr, path, true); }
    const std::vector<uint64_t>& Uids() const;

   private:
    FolderChain(const DirectoryEntry* directory, std::string_view path, bool from_path)
        : directory_(directory), path_(path), from_path_(from_path) {}
    const DirectoryEntry* directory_;  // may be null
    std::string_view path_;            // borrowed for the check the chain is made for
    bool from_path_;
    mutable std::optional<std::vector<uint64_t>> uids_;
  };

  // ValidateGroupAccessToFile by path, with the path's UID given.
  bool ValidateGroupAccessToPath(const std::vector<int32_t>& group_ids, std::string_view file_path,
                                 uint64_t uid, AccessLevel level) const;
  // Rule chain for one group; `file_uid` 0 when there is no file rule to look at.
  bool ValidateGroupAccess(const UserGroup& group, uint64_t file_uid, const FolderChain& folders,
                           AccessLevel level) const;
  bool ValidateGroupsOnChain(const std::vector<int32_t>& group_ids, uint64_t file_uid,
                             const FolderChain& folders, AccessLevel level) const;
  static std::vector<uint64_t> DirectoryChainOf(const DirectoryEntry* directory);

  const User* FindActingUser(const std::string& user_name) const;
  // `earlier` holds the operations on the same file UID that the same request already kept, in
  // request order: they count as pending, so two names of one UID (they differ only in case)
  // cannot both be recorded.
  bool ValidateFileOperation(const User& user, const FileOperation& op,
                             const std::vector<const FileOperation*>& earlier,
                             std::vector<FileOperationError>& errors);
  // Gives the operation its id, drops what it replaces and records a copy of it, unless it only
  // removes (an unlock or a revert): false then.
  bool PerformFileOperation(FileOperation& op, std::vector<uint64_t>& removed);
  void RemoveFileOperationById(uint64_t id);
  void RecordFileOperation(FileOperation op);
  void StampFileOps();

  // Recording of a submission: false when nothing could be kept or a save failed. Each part's
  // pending operations are removed as soon as its changelist is written.
  bool CompleteFileOperation(const FileOperation& op) const;
  ResultCode RecordSubmission(const SubmissionChangeList& submission,
                              const std::vector<const FileOperation*>& kept);
  void SetProgress(uint64_t contract_id, std::optional<int> state);

  BranchServices services_;
  std::string name_;
  std::string repository_name_;
  std::string parent_name_;
  uint64_t root_revision_ = 0;
  BranchDesc desc_;
  std::string folder_;  // ends with "/"
  std::string changelists_folder_;
  std::string metadata_folder_;
  std::string file_ops_folder_;
  LogManager::AotLog* log_ = nullptr;

  std::map<uint64_t, ChangeListPtr> changelists_;
  // Ids of changelists still shared with the parent branch.
  std::unordered_set<uint64_t> inherited_;
  std::atomic<uint64_t> highest_clid_{0};  // written on the repository thread only

  // Open addressing: taking in a long history looks up every file, and a chained table costs
  // a cache miss per node on the way.
  boost::unordered_flat_map<uint64_t, std::unique_ptr<FileEntry>> files_;
  std::unordered_map<uint64_t, std::unique_ptr<DirectoryEntry>> directories_;
  // The folders of usual-form paths ("/a/b") by their spelling, so that filing a file needs no
  // UID of its folder.
  struct SpellingHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  boost::unordered_flat_map<std::string, DirectoryEntry*, SpellingHash, std::equal_to<>>
      folders_by_spelling_;

  std::map<uint64_t, FileOperation> ops_by_id_;
  // Bytes per operation of the last ops.json written, to size the next one's text.
  size_t file_ops_bytes_per_op_ = 256;
  // Most files have one pending operation: its id stays inline, and the open-addressing table
  // finds it without following a chain of nodes.
  boost::unordered_flat_map<uint64_t, boost::container::small_vector<uint64_t, 1>> ops_by_file_;
  // Slots of ops_by_file_ below which it is never shrunk.
  static constexpr size_t kShrinkFileIndexAbove = 1024;
  uint64_t file_ops_time_stamp_ = 0;
  uint64_t next_operation_id_ = 1;
  size_t records_worked_ = 0;  // repository thread

  mutable std::mutex attachments_mu_;
  std::map<uint64_t, std::map<std::string, ChangeListAttachment>> attachments_;
  std::map<uint64_t, uint64_t> attachment_times_;
  uint64_t newest_attachment_time_ = 0;

  // Submissions in flight, by contract id (repository thread), and their contracts.
  SubmissionContracts contracts_;
  std::map<uint64_t, SubmissionChangeList> submissions_;
  // Attachment uploads in flight, by "<changelist id>:<key>" and by contract id.
  struct AttachmentContract {
    ChangeListAttachment Attachment;
    std::string UploadName;
    std::string FileServer;  // who alone may report it
  };
  mutable Mutex uploads_mu_;
  std::set<std::string> uploads_in_flight_ VSCM_GUARDED_BY(uploads_mu_);
  std::map<uint64_t, AttachmentContract> attachment_uploads_ VSCM_GUARDED_BY(uploads_mu_);
  // Contract id -> 0 under way, 1 recorded (or, for an attachment, completed), 2 recording
  // failed; read by the progress query.
  mutable Mutex progress_mu_;
  std::map<uint64_t, int> progress_ VSCM_GUARDED_BY(progress_mu_);

  UserDatabase users_;
  // Read-only copies, shared with the other branches that read the same text; never null.
  std::shared_ptr<const FileServerDatabase> file_servers_ =
      std::make_shared<const FileServerDatabase>();
  mutable Mutex rules_mu_;
  std::shared_ptr<const ServerRules> rules_ VSCM_GUARDED_BY(rules_mu_);
  // Into rules_.
  const RepositoryRules* repository_rules_ VSCM_GUARDED_BY(rules_mu_)
      VSCM_PT_GUARDED_BY(rules_mu_) = nullptr;
  const BranchRules* branch_rules_ VSCM_GUARDED_BY(rules_mu_)
      VSCM_PT_GUARDED_BY(rules_mu_) = nullptr;
};

}  // namespace vscm
