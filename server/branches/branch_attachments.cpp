// The attachments of a branch's changelists: listing, the change query, upload through a push
// contract to the repository's primary file server and its completion, download through a pull
// contract, and deletion of the record (the content stays on the file server).
#include <algorithm>

#include "foundation/crypto/uid.h"
#include "foundation/values/date_time.h"
#include "protocol/records/attachment_records.h"
#include "protocol/records/pull_records.h"
#include "protocol/results/validation.h"
#include "server/branches/branch.h"
#include "server/contracts/file_transfer_contracts.h"

namespace vscm {
namespace ftc = file_transfer_contracts;
namespace {

// Builds a reply that carries nothing but a result code. A handler whose request has its own
// result type passes that type as R, so a refusal comes back as the same type as a success.
template <class R = VorlenResult>
std::shared_ptr<R> Answer(ResultCode code) {
  return std::make_shared<R>(code);
}

// The UTC clock as an unsigned 64-bit count, the type in which the attachment stamps are stored
// and compared.
uint64_t NowTicks() { return static_cast<uint64_t>(DateTime::UtcNow().ticks); }

}  // namespace

// Returns the attachment lists for the requested changelists, all or nothing: one zero or unknown
// id fails the whole request, even if lists for earlier ids were already gathered. A known
// changelist without attachments still gets an entry, with an empty list.
std::shared_ptr<VorlenResult> Branch::OnRequestChangeListAttachmentsRequest(
    RequestContext& context) {
  using R = RequestChangeListAttachmentsResult;
  const auto& request = RequestAs<RequestChangeListAttachmentsRequest>(context);
  const User* user = FindActingUser(context.User());
  if (user == nullptr) return Answer<R>(ResultCode::InvalidUser);
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Read)) {
    return Answer<R>(ResultCode::RequiresReadAccess);
  }
  if (!request.CLIDs || request.CLIDs->empty()) return Answer<R>(ResultCode::InvalidParameters);
  ChangeListAttachmentsById map;
  // Held over the whole loop, so the lists show one moment and no upload or deletion falls between
  // two of them.
  std::lock_guard lock(attachments_mu_);
  for (uint64_t clid : *request.CLIDs) {
    if (clid == 0 || changelists_.count(clid) == 0) return Answer<R>(ResultCode::InvalidParameters);
    ChangeListAttachmentList list;
    if (auto it = attachments_.find(clid); it != attachments_.end()) {
      for (const auto& [key, a] : it->second) list.push_back(a);
    }
    // An id that is repeated in the request just overwrites its own equal list: ids 7, 7, 9 give
    // two entries.
    map.insert_or_assign(clid, std::move(list));
  }
  return std::make_shared<R>(ResultCode::Ok, std::move(map));
}

// Tells a caller which changelists have a stamp later than the one it sends, and hands back the
// newest stamp for its next query. With stamps 400 for changelist 3 and 500 for changelist 5, a
// query with 450 returns 500 and changelist 5 alone.
std::shared_ptr<VorlenResult> Branch::OnQueryChangeListAttachmentsChangedRequest(
    RequestContext& context) {
  using R = QueryChangeListAttachmentsChangedResult;
  const uint64_t since = RequestAs<QueryChangeListAttachmentsChangedRequest>(context).TimeStamp;
  const User* user = FindActingUser(context.User());
  if (user == nullptr) return Answer<R>(ResultCode::InvalidUser);
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Read)) {
    return Answer<R>(ResultCode::RequiresReadAccess);
  }
  std::lock_guard lock(attachments_mu_);
  // The short way out needs an exact match. A caller with a stamp above the newest one goes
  // through the loop, matches nothing and still receives the newest stamp.
  if (since == newest_attachment_time_) return std::make_shared<R>(ResultCode::Ok, since);
  std::vector<uint64_t> changed;
  for (const auto& [clid, time] : attachment_times_) {
    if (time > since) changed.push_back(clid);
  }
  return std::make_shared<R>(ResultCode::Ok, newest_attachment_time_, std::move(changed));
}

// Starts an upload but records no attachment yet. It reserves the name, sends a push contract to
// the file server, keeps the pending record under the contract id and gives the contract to the
// client. CompleteChangeListAttachmentContract turns the pending record into a real one.
std::shared_ptr<VorlenResult> Branch::OnSubmitChangeListAttachmentRequest(RequestContext& context) {
  using R = SubmitChangeListAttachmentResult;
  const auto& request = RequestAs<SubmitChangeListAttachmentRequest>(context);
  const User* user = FindActingUser(context.User());
  if (user == nullptr) return Answer<R>(ResultCode::InvalidUser);
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Write)) {
    return Answer<R>(ResultCode::RequiresWriteAccess);
  }
  if (request.CLID == 0 || changelists_.count(request.CLID) == 0) {
    return Answer<R>(ResultCode::InvalidParameters);
  }
  // The download and delete handlers pass their keys through the same function, so all three
  // compare one form. A missing filename is treated as an empty one and left to the key check.
  const std::string key = AttachmentKeyOf(request.OriginalFilename.value_or(""));
  if (!Validation::IsValidChangeListAttachmentKey(key)) {
    return Answer<R>(ResultCode::InvalidParameters);
  }
  // For CLID 42 and key k this is "42:k". The number ends at the first colon, so two different
  // pairs cannot produce the same name.
  const std::string upload_name = std::to_string(request.CLID) + ":" + key;
  {
    MutexLock lock(uploads_mu_);
    // insert reports false if the name is already there, so testing and reserving are one step. It
    // happens before the file server is contacted, so two requests for the same attachment cannot
    // both obtain a contract, and the lock is not held during that exchange.
    if (!uploads_in_flight_.insert(upload_name).second) {
      return Answer<R>(ResultCode::FileLockedOutForSubmit);
    }
  }
  ChangeListAttachment attachment;
  attachment.CLID = request.CLID;
  attachment.Key = key;
  attachment.OriginalFilename = request.OriginalFilename;
  attachment.Size = request.Size;
  attachment.User = context.User();

  std::shared_ptr<FileServerConnection> primary =
      services_.FileServers ? services_.FileServers->GetPrimaryFSForRepository(repository_name_)
                            : nullptr;
  // Preset to a failure, so that a missing or terminated file server connection takes the same
  // cleanup path as a contract that was not accepted.
  ResultCode sent = ResultCode::FileServerNotAvailable;
  std::optional<FileServerPushContractRequest> contract;
  if (primary && primary->Connection && !primary->Connection->Terminated()) {
    auto client = context.Connection();
    // The client may have no connection here; the contract is then made with a null client
    // certificate.
    const ftc::TransferPeers peers{client ? client->PeerCertificate().get() : nullptr,
                                   primary->Connection->PeerCertificate().get()};
    contract = ftc::MakePushContract(context.User(), services_.ServerName, repository_name_, name_,
                                     *primary, peers);
    contract->ContractPurpose = FileTransferContractPurpose::ChangeListMetadata;
    contract->ChangeListId = request.CLID;
    contract->FilesToTransfer->push_back(ftc::AttachmentFile(key, request.Size));
    // The file server is sent a copy, because the original is still needed for its id and is
    // finally moved into the client's reply.
    sent = ftc::SendContract(*primary,
                             std::make_shared<const FileServerPushContractRequest>(*contract),
                             /*push=*/true, ftc::kPushAnswerTimeout, *log_);
  }
  // The reservation has to be dropped on failure. No completion report will come for this
  // contract, so the name would otherwise stay taken and later uploads of it would be refused.
  if (sent != ResultCode::Ok) {
    MutexLock lock(uploads_mu_);
    uploads_in_flight_.erase(upload_name);
    return Answer<R>(ResultCode::FileServerNotAvailable);
  }
  {
    MutexLock lock(uploads_mu_);
    // Stored before the client gets the contract, so the record is in place when the transfer
    // ends. The file server's name is kept to check who reports the completion.
    attachment_uploads_[contract->Id] =
        AttachmentContract{std::move(attachment), upload_name, primary->Name};
  }
  {
    MutexLock lock(progress_mu_);
    // Progress starts at 0; completion sets it to 1, and a failed transfer removes the entry.
    progress_[contract->Id] = 0;
  }
  return std::make_shared<R>(ResultCode::Ok, ftc::ForClient(std::move(*contract)));
}

// Ends an upload that OnSubmitChangeListAttachmentRequest began. A null return means the contract
// id belongs to no pending attachment upload and nothing was changed.
std::shared_ptr<VorlenResult> Branch::CompleteChangeListAttachmentContract(
    const RequestContext& context, const FileTransferContractCompletionRequest& report) {
  AttachmentContract upload;
  {
    MutexLock lock(uploads_mu_);
    auto it = attachment_uploads_.find(report.ContractId);
    if (it == attachment_uploads_.end()) return nullptr;
    // Only the file server the contract went to reports its end.
    if (context.Session() && (!ftc::IsFileServerLogin(users_, context.User()) ||
                              it->second.FileServer != context.User())) {
      // A refused report leaves the pending upload and its reservation untouched, so the proper
      // file server can still finish it.
      log_->Warn("Change list attachment completion from '" + context.User() + "' for contract " +
                 std::to_string(report.ContractId) + " refused");
      return Answer(ResultCode::InvalidUser);
    }
    // The record is moved out before its map entry is erased, and the name is released under the
    // same lock. A second report for this contract then finds nothing and gets null. This also
    // happens for failed transfers, so the client can try again.
    upload = std::move(it->second);
    attachment_uploads_.erase(it);
    uploads_in_flight_.erase(upload.UploadName);
  }
  {
    MutexLock lock(progress_mu_);
    if (auto it = progress_.find(report.ContractId); it != progress_.end()) {
      if (report.ResultCode == ResultCode::Ok) {
        it->second = 1;
      } else {
        progress_.erase(it);
      }
    }
  }
  // Nothing is recorded for a failed transfer, and an attachment already stored under the same key
  // stays as it was.
  if (report.ResultCode != ResultCode::Ok) {
    log_->Warn("Change list attachment transfer failed: User(" + context.User() + "), ContractId(" +
               std::to_string(report.ContractId) +
               ", Result=" + ResultCodeToString(report.ResultCode) + "))");
    return Answer(report.ResultCode);
  }
  ChangeListAttachment& a = upload.Attachment;
  // The key, changelist id and user are copied out because the record is moved into the map below,
  // while saving and logging still need them.
  const std::string key = a.Key.value_or("");
  a.MD5 = 0;
  if (report.MD5s) {
    // The report lists digests by the UID of the bare key, not by the UID of the storage path that
    // downloads use. Without a matching digest the value stays 0.
    if (const UInt128* md5 = report.MD5s->Find(Utils::GenerateUID(key))) a.MD5 = *md5;
  }
  a.Timestamp = NowTicks();
  const uint64_t clid = a.CLID;
  const std::string user = a.User.value_or("");
  {
    std::lock_guard lock(attachments_mu_);
    // An upload under an existing key replaces the earlier record.
    attachments_[clid][key] = std::move(a);
  }
  SaveChangeListMetadataForCL(clid);
  log_->Info("Change list attachment transfer completed: User(" + user + "), ContractId(" +
             std::to_string(report.ContractId) + "), CLID(" + std::to_string(clid) + "), Key(" +
             key + ")");
  return Answer(ResultCode::Ok);
}

// Checks that the attachment is recorded, then has the file server accept a pull contract for its
// content. Unlike an upload, it keeps no pending state in the branch.
std::shared_ptr<VorlenResult> Branch::OnRequestPullChangeListAttachmentRequest(
    RequestContext& context) {
  using R = RequestPullFilesResult;
  const auto& request = RequestAs<RequestPullChangeListAttachmentRequest>(context);
  const User* user = FindActingUser(context.User());
  if (user == nullptr) return Answer<R>(ResultCode::InvalidUser);
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Read)) {
    return Answer<R>(ResultCode::RequiresReadAccess);
  }
  const std::string key = AttachmentKeyOf(request.Key.value_or(""));
  if (request.CLID == 0 || changelists_.count(request.CLID) == 0 ||
      !Validation::IsValidChangeListAttachmentKey(key)) {
    return Answer<R>(ResultCode::InvalidParameters);
  }
  {
    std::lock_guard lock(attachments_mu_);
    auto it = attachments_.find(request.CLID);
    if (it == attachments_.end() || it->second.count(key) == 0) {
      return Answer<R>(ResultCode::InvalidParameters);
    }
  }
  std::shared_ptr<FileServerConnection> primary =
      services_.FileServers ? services_.FileServers->GetPrimaryFSForRepository(repository_name_)
                            : nullptr;
  if (!primary || !primary->Connection || primary->Connection->Terminated()) {
    return Answer<R>(ResultCode::FileServerNotAvailable);
  }
  // The content's UID is computed from server, repository, branch, changelist and key, so the
  // record does not have to store it. The contract and the reply must carry the same UID.
  const uint64_t uid = Utils::GenerateUID(ChangeListAttachmentStoragePath(
      services_.ServerName, repository_name_, name_, request.CLID, key));
  auto client = context.Connection();
  const ftc::TransferPeers peers{client ? client->PeerCertificate().get() : nullptr,
                                 primary->Connection->PeerCertificate().get()};
  auto contract = std::make_shared<FileServerPullContractRequest>(ftc::MakePullContract(
      context.User(), services_.ServerName, repository_name_, name_, request.CLID, {uid}, peers));
  if (ftc::SendContract(*primary, contract, /*push=*/false, ftc::kPullAnswerTimeout, *log_) !=
      ResultCode::Ok) {
    return Answer<R>(ResultCode::FileServerNotAvailable);
  }
  return ftc::PullFilesResult(*contract, *primary, {uid});
}

std::shared_ptr<VorlenResult> Branch::OnDeleteChangeListAttachmentRequest(RequestContext& context) {
  const auto& request = RequestAs<DeleteChangeListAttachmentRequest>(context);
  const User* user = FindActingUser(context.User());
  if (user == nullptr) return Answer(ResultCode::InvalidUser);
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Write)) {
    return Answer(ResultCode::RequiresWriteAccess);
  }
  const std::string key = AttachmentKeyOf(request.Key.value_or(""));
  if (request.CLID == 0 || changelists_.count(request.CLID) == 0 ||
      !Validation::IsValidChangeListAttachmentKey(key)) {
    return Answer(ResultCode::InvalidParameters);
  }
  {
    std::lock_guard lock(attachments_mu_);
    auto it = attachments_.find(request.CLID);
    // erase returns how many records it removed, so looking up the key and removing it are one
    // step under the lock. The test for a missing changelist must come first, since the iterator
    // is not valid then.
    if (it == attachments_.end() || it->second.erase(key) == 0) {
      auto refused = Answer(ResultCode::InvalidParameters);
      refused->Msg =
          "Changelist " + std::to_string(request.CLID) + " has no attachment '" + key + "'";
      return refused;
    }
    // A changelist whose last attachment is gone leaves no empty map behind.
    if (it->second.empty()) attachments_.erase(it);
  }
  SaveChangeListMetadataForCL(request.CLID);
  // The lock was released for the save and is taken again for the stamps.
  std::lock_guard lock(attachments_mu_);
  // A deletion moves the changelist's change time past every earlier stamp.
  const uint64_t now = std::max(NowTicks(), newest_attachment_time_ + 1);
  // With the newest stamp at 500 and the clock at 480, the new stamp is 501, so a caller that
  // holds 500 still sees the deletion. With the clock at 900 it is 900.
  attachment_times_[request.CLID] = now;
  newest_attachment_time_ = std::max(newest_attachment_time_, now);
  return Answer(ResultCode::Ok);
}

}  // namespace vscm
