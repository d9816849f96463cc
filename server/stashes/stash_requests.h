// StashRequests: the central server's stash family. Stashes are kept by StashStore; this object
// runs the requests on them (submission with its push contract to "FS-DEFAULT" and the
// completion report, progress, edit, change and stash queries, deletion, the pull of stashed
// files) and on their attachments (listing, upload and its completion, download, deletion).
// Every handler runs on the server's worker; the contract tables have a lock all the same, since
// the refresh and the backup snapshots read beside them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/model/user_database.h"
#include "protocol/records/attachment_records.h"
#include "protocol/records/file_op_records.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/pull_records.h"
#include "protocol/records/stash_records.h"
#include "protocol/records/transfer_contract_records.h"
#include "server/fileservers/file_server_connections.h"
#include "server/intake/request_context.h"

namespace vscm {

class VorlenServer;

class StashRequests {
 public:
  // `server` owns this object and outlives it.
  StashRequests(VorlenServer& server, const LogManager::AotLog& log) : server_(server), log_(log) {}
  StashRequests(const StashRequests&) = delete;
  StashRequests& operator=(const StashRequests&) = delete;

  // Runs one stash-family request; null for a request type the family does not serve.
  std::shared_ptr<VorlenResult> Process(RequestContext& context);

  // Owner: the stash's Owners name the user or one of its groups; viewer: its Reviewers do.
  static bool DoesUserHaveOwnerAccessToStash(const User& user, const StashChangeList& stash);
  static bool DoesUserHaveViewerAccessToStash(const User& user, const StashChangeList& stash);

  // The two queries a workspace refresh also runs.
  std::shared_ptr<QueryStashChangedResult> OnQueryStashChangedRequest(const std::string& user,
                                                                      uint64_t time_stamp);
  std::shared_ptr<QueryStashResult> OnQueryStashRequest(
      const std::string& user, const std::optional<std::vector<std::string>>& guids);

  // Contracts still waiting for their completion report (tests look at them).
  size_t PendingContractCount() const;

 private:
  static constexpr int kTransferring = 0;
  static constexpr int kCompleted = 1;
  static constexpr int kFailed = 2;

  // A submission between its accepted contract and the completion report.
  struct StashContract {
    FileServerPushContractRequest Contract;
    SubmitStashRequest Request;
  };
  // An attachment upload between its accepted contract and the completion report.
  struct AttachmentUpload {
    std::string StashGuid;
    std::string PendingKey;  // "<stash GUID>:<key>"
    std::string FileServer;  // who alone may report it
    ChangeListAttachment Attachment;
  };

  std::shared_ptr<VorlenResult> OnSubmitStashRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnQuerySubmitStashProgressRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnStashFileTransferContractCompleted(RequestContext& context);
  std::shared_ptr<VorlenResult> OnEditStashRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnDeleteStashRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnRequestPullStashRequest(RequestContext& context);

  // Attachments (stash_attachment_requests.cpp).
  std::shared_ptr<VorlenResult> OnRequestStashAttachmentsRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnSubmitStashAttachmentRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnRequestPullStashAttachmentRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnDeleteStashAttachmentRequest(RequestContext& context);
  // The completion of an upload; null when `report` names no upload.
  std::shared_ptr<VorlenResult> CompleteAttachmentUpload(
      const RequestContext& context, const StashFileTransferContractCompletionRequest& report);

  // The completion of a submission's contract, also run for one without files.
  std::shared_ptr<VorlenResult> CompleteStashContract(
      const std::string& reporter, const StashFileTransferContractCompletionRequest& report);
  // The common checks of the attachment requests: the user, the stash, the access asked for.
  // Null with the refusal's code in `code` when one fails.
  std::optional<StashChangeList> CheckStashAccess(RequestContext& context,
                                                  const std::optional<std::string>& guid,
                                                  bool owner, ResultCode* code);

  const User* FindUser(const std::string& name) const;
  std::string ServerName() const;
  // "FS-DEFAULT" while its callback connection is open; null otherwise.
  std::shared_ptr<FileServerConnection> DefaultFileServer() const;
  // A pull contract of `files` on "FS-DEFAULT" for the context's user, answered as the pull
  // result (its UIDsToRetrieve are `retrieve`).
  std::shared_ptr<RequestPullFilesResult> PullFromDefaultFileServer(RequestContext& context,
                                                                    std::vector<uint64_t> files,
                                                                    std::vector<uint64_t> retrieve);
  // Fills the server-made members of a push contract for "FS-DEFAULT" and sends it; Ok when the
  // file server accepted it.
  ResultCode PushToDefaultFileServer(RequestContext& context, FileServerPushContractRequest& c);

  void RemoveAllStashFTContractsFromUser(const std::string& user);
  void SetProgress(uint64_t id, int state);

  VorlenServer& server_;
  const LogManager::AotLog& log_;

  mutable Mutex mu_;
  std::map<uint64_t, StashContract> contracts_ VSCM_GUARDED_BY(mu_);
  std::map<uint64_t, AttachmentUpload> uploads_ VSCM_GUARDED_BY(mu_);
  std::set<std::string> pending_keys_ VSCM_GUARDED_BY(mu_);
  // Contract id -> progress state; shared by stashes and attachments.
  std::map<uint64_t, int> progress_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
