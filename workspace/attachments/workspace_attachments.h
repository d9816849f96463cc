// WorkspaceAttachments: files hung on a submitted changelist, a workspace changelist or a stash.
// A submitted changelist's and a remote stash's attachments are held by the server and its file
// server (uploads are push contracts, downloads block pulls, and downloaded copies are cached
// under the metadata folder or the stash root); a workspace changelist's and a local stash's
// live only on this machine. The record maps of the two local kinds are owned here, each under
// its own lock, and saved per owner atomically. Owned by the Workspace and reached through it,
// which gives it its services (AttachmentServices); the twelve operations run on the worker
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/threading/mutex.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/change_list.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/records/attachment_records.h"
#include "protocol/records/pull_records.h"
#include "protocol/records/transfer_contract_records.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/engine/engine_services.h"
#include "workspace/links/repository_link_set.h"
#include "workspace/metadata/workspace_paths.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

class Workspace;

// What the engine gives the attachments; everything it names outlives them.
struct AttachmentServices {
  // The engine's request-level entry points: workspace changelists and stashes by id, and the
  // transfers of the files.
  Workspace& engine;
  const WorkspacePaths& paths;
  const bool save_metadata;
  // The changelists the links know, for the branch of a submitted one.
  const RepositoryLinkSet& links;
  const LogManager::AotLog* logger;
  WorkerClient client;
  // The user the records name.
  std::function<std::string()> local_user;
};

class WorkspaceAttachments {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;
  // Key -> record of one owner.
  using ByKey = std::map<std::string, ChangeListAttachment>;

  // What an upload names: the source, its own file name and the key made of it.
  struct Upload {
    std::filesystem::path source;
    std::string original_filename;
    std::string key;
  };

  explicit WorkspaceAttachments(AttachmentServices services) : services_(std::move(services)) {}
  WorkspaceAttachments(const WorkspaceAttachments&) = delete;
  WorkspaceAttachments& operator=(const WorkspaceAttachments&) = delete;

  // Kinds 53 to 56: a submitted changelist's attachments, held by the server.
  std::shared_ptr<const RequestChangeListAttachmentsResult> ListChangeListAttachments(
      RequestListChangeListAttachments& request);
  ResultPtr UploadChangeListAttachment(RequestUploadChangeListAttachment& request);
  ResultPtr DownloadChangeListAttachment(RequestDownloadChangeListAttachment& request);
  ResultPtr DeleteChangeListAttachment(RequestDeleteChangeListAttachment& request);
  // Kinds 57 to 60: a workspace changelist's attachments, kept in the metadata folder.
  std::shared_ptr<const RequestChangeListAttachmentsResult> ListWorkspaceChangeListAttachments(
      RequestListWorkspaceChangeListAttachments& request);
  ResultPtr UploadWorkspaceChangeListAttachment(
      RequestUploadWorkspaceChangeListAttachment& request);
  ResultPtr DownloadWorkspaceChangeListAttachment(
      RequestDownloadWorkspaceChangeListAttachment& request);
  ResultPtr DeleteWorkspaceChangeListAttachment(
      RequestDeleteWorkspaceChangeListAttachment& request);
  // Kinds 61 to 64: a stash's attachments, under the stash root (local) or on the server.
  std::shared_ptr<const RequestStashAttachmentsResult> ListStashAttachments(
      RequestListStashAttachments& request);
  ResultPtr UploadStashAttachment(RequestUploadStashAttachment& request);
  ResultPtr DownloadStashAttachment(RequestDownloadStashAttachment& request);
  ResultPtr DeleteStashAttachment(RequestDeleteStashAttachment& request);

  // The start-up loaders: every record file of their folder, unreadable ones skipped.
  void LoadWorkspaceChangeListAttachments();
  void LoadStashAttachments();
  // Writes one owner's record file from a snapshot of its records; false without a store
  // folder, for a stash GUID that is not a GUID, or when the write failed.
  bool SaveWorkspaceCLAttachmentsForCL(uint64_t id);
  bool SaveStashAttachmentsForStash(const std::string& guid);
  // The folders of an owner's files, ending in "/"; none for a GUID that is not a GUID.
  std::string GetWorkspaceCLAttachmentsRoot(uint64_t id) const;
  std::optional<std::string> GetStashAttachmentsRoot(const std::string& guid) const;
  // Forgets a stash's attachment records and deletes its record file and files (and those of
  // its previous revisions when asked); failures are ignored.
  void DeleteLocalStashAttachmentCache(const StashChangeList* stash, bool with_previous_revisions);

  // Copies of the records; any thread.
  ByKey WorkspaceCLAttachments(uint64_t id) const;
  ByKey StashAttachments(const std::string& guid) const;

 private:
  // The refusal of an upload from, or a download to, `path` when it lies in the workspace and
  // is a symbolic link or below one; null otherwise.
  ResultPtr RefuseLinkInWorkspace(std::string_view verb, const std::string& path) const;
  // The same for the file a download to `destination` writes.
  ResultPtr RefuseDownloadThroughLink(const std::string& destination, const std::string& key) const;
  // The server's answer to an upload's announcement.
  struct PushAnswer {
    ResultCode code = ResultCode::Ok;
    std::optional<FileServerPushContractRequest> contract;
  };
  // A submitted changelist: its branch and the folder of its downloaded copies.
  struct SubmittedOwner {
    std::string repository;
    std::string branch;
    uint64_t id = 0;
    std::string cache;
  };
  // A stash: its GUID (the GUID form), where it lives, and the folder of its files.
  struct StashOwner {
    std::string guid;
    bool local = true;
    std::string files;
  };

  std::optional<SubmittedOwner> FindChangeList(uint64_t id) const;
  std::optional<StashOwner> FindStash(const std::optional<std::string>& guid) const;
  // The connection to the server when it is open; null otherwise.
  VorlenClient* Client() const;
  // Stages the source under `staging` + key, announces it with `submit` and pushes it through
  // the contract the server answers; the staged copy is deleted afterwards.
  ResultCode PushUpload(Request& request, const std::string& staging, const Upload& upload,
                        const std::function<PushAnswer(int64_t size)>& submit);
  // Runs the block pull of a grant for the one file `key` into `cache`.
  ResultCode PullDownload(Request& request, const std::shared_ptr<RequestPullFilesResult>& grant,
                          const std::string& cache, const std::string& key);
  // Removes one locally held record, saves the owner's record file, then deletes its file.
  // `records` is the map `mu` guards.
  template <class Id>
  ResultCode DeleteLocalRecord(Mutex& mu, std::map<Id, ByKey>* records, const Id& id,
                               const std::string& key, const std::filesystem::path& stored,
                               const std::function<bool()>& save);
  bool SaveRecords(const std::string& folder, const std::string& name,
                   const ChangeListAttachmentList& list);
  // Each readable, non-empty "*.json" record list directly in `folder`, with its file's stem.
  void ForEachRecordFile(
      const std::string& folder,
      const std::function<void(const std::string&, const ChangeListAttachmentList&)>& each);

  const AttachmentServices services_;
  mutable Mutex workspace_cl_mu_;  // WorkspaceCLAttachmentsLock: workspace_cl_attachments_
  std::map<uint64_t, ByKey> workspace_cl_attachments_ VSCM_GUARDED_BY(workspace_cl_mu_);
  mutable Mutex stash_mu_;  // StashAttachmentsLock: stash_attachments_
  std::map<std::string, ByKey> stash_attachments_ VSCM_GUARDED_BY(stash_mu_);
};

}  // namespace vscm
