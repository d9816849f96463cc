// The attachments of stashes: listing, upload through a push contract to "FS-DEFAULT" and its
// completion, download through a pull contract, and deletion of the record.
#include "foundation/crypto/uid.h"
#include "foundation/values/date_time.h"
#include "protocol/results/validation.h"
#include "server/contracts/file_transfer_contracts.h"
#include "server/startup/vorlen_server.h"
#include "server/stashes/stash_requests.h"

namespace vscm {
// Common gate of the attachment handlers: gives back the stash with Ok, or an empty optional with
// the reason in `code`. The checks run in a fixed order, so an unknown user gets InvalidUser even
// when the request is malformed or the GUID unknown. With `owner` set only the stash's Owners
// pass; otherwise its Reviewers pass too.
std::optional<StashChangeList> StashRequests::CheckStashAccess(
    RequestContext& context, const std::optional<std::string>& guid, bool owner, ResultCode* code) {
  const User* user = FindUser(context.User());
  std::optional<StashChangeList> stash;
  if (user == nullptr) {
    *code = ResultCode::InvalidUser;
  } else if (!context.OriginalRequest().Validate()) {
    *code = ResultCode::InvalidParameters;
  } else if (!(stash = server_.stashes().GetStashItemByGuid(guid.value_or("")))) {
    *code = ResultCode::InvalidParameters;
  } else if (owner ? !DoesUserHaveOwnerAccessToStash(*user, *stash)
                   : !DoesUserHaveOwnerAccessToStash(*user, *stash) &&
                         !DoesUserHaveViewerAccessToStash(*user, *stash)) {
    *code = ResultCode::NoStashAccess;
    // The stash was found but must be withheld: callers test only the optional, so leaving it
    // filled would let them go on in spite of the code.
    stash.reset();
  } else {
    *code = ResultCode::Ok;
  }
  return stash;
}

std::shared_ptr<VorlenResult> StashRequests::OnRequestStashAttachmentsRequest(
    RequestContext& context) {
  const auto& request = RequestAs<RequestStashAttachmentsRequest>(context);
  ResultCode code;
  if (!CheckStashAccess(context, request.StashGUID, /*owner=*/false, &code)) {
    return std::make_shared<RequestStashAttachmentsResult>(code);
  }
  ChangeListAttachmentList list;
  if (auto by_key = server_.stashes().GetStashAttachments(*request.StashGUID)) {
    for (auto& [key, attachment] : *by_key) list.push_back(std::move(attachment));
  }
  // A stash without attachments is still answered Ok, with its GUID mapped to an empty list.
  ChangeListAttachmentMetadata map;
  map.insert_or_assign(*request.StashGUID, std::move(list));
  return std::make_shared<RequestStashAttachmentsResult>(ResultCode::Ok, std::move(map));
}

// Starts an upload and answers before the file has arrived. The attachment waits in uploads_ under
// the contract id, and CompleteAttachmentUpload puts it into the stash when the file server
// reports success.
std::shared_ptr<VorlenResult> StashRequests::OnSubmitStashAttachmentRequest(
    RequestContext& context) {
  using R = SubmitStashAttachmentResult;
  const auto& request = RequestAs<SubmitStashAttachmentRequest>(context);
  ResultCode code;
  if (!CheckStashAccess(context, request.StashGUID, /*owner=*/true, &code)) {
    return std::make_shared<R>(code);
  }
  // The stored name comes from the file name; the request's key was only checked.
  const std::string key = AttachmentKeyOf(request.OriginalFilename.value_or(""));
  if (!Validation::IsValidChangeListAttachmentKey(key)) {
    return std::make_shared<R>(ResultCode::InvalidParameters);
  }
  const std::string guid = *request.StashGUID;
  const std::string pending = guid + ":" + key;
  {
    MutexLock lock(mu_);
    // Reserves the name within this stash, for example "G1:notes.txt". A second upload of the same
    // name is refused while the first is under way; the same name in another stash has a different
    // entry and does not collide.
    if (!pending_keys_.insert(pending).second) {
      return std::make_shared<R>(ResultCode::FileLockedOutForSubmit);
    }
  }
  ChangeListAttachment attachment;
  attachment.Key = key;
  attachment.OriginalFilename = request.OriginalFilename;
  attachment.Size = request.Size;
  // The uploader is the logged-in user, not something the request states.
  attachment.User = context.User();

  FileServerPushContractRequest contract;
  contract.Repository = std::string(FileServerPushContractRequest::kStashBucket);
  contract.Branch = contract.Repository;
  contract.ContractPurpose = FileTransferContractPurpose::StashMetadata;
  contract.StashGUID = guid;
  contract.FilesToTransfer->push_back(file_transfer_contracts::AttachmentFile(key, request.Size));
  // On success the contract comes back with its id and file server name, which the entries below
  // need. On failure the reservation is taken back, since no report will come to release it.
  if (PushToDefaultFileServer(context, contract) != ResultCode::Ok) {
    MutexLock lock(mu_);
    pending_keys_.erase(pending);
    return std::make_shared<R>(ResultCode::FileServerNotAvailable);
  }
  {
    MutexLock lock(mu_);
    // The file server's name is kept because only that server may report on this contract. This
    // must happen before the contract is moved into the answer.
    uploads_[contract.Id] =
        AttachmentUpload{guid, pending, contract.FSName.value_or(""), std::move(attachment)};
    progress_[contract.Id] = kTransferring;
  }
  return std::make_shared<R>(ResultCode::Ok,
                             file_transfer_contracts::ForClient(std::move(contract)));
}

// Finishes an attachment upload. Null means that the contract id belongs to no attachment, and the
// caller then tries the stash contracts; a non-null result, refusals included, is the final
// answer.
std::shared_ptr<VorlenResult> StashRequests::CompleteAttachmentUpload(
    const RequestContext& context, const StashFileTransferContractCompletionRequest& report) {
  AttachmentUpload upload;
  {
    MutexLock lock(mu_);
    auto it = uploads_.find(report.ContractId);
    if (it == uploads_.end()) return nullptr;
    // Checked before anything is taken out, so a report from the wrong server leaves the upload,
    // its reservation and its progress in place for the right one.
    if (it->second.FileServer != context.User()) {
      log_.Warn("Stash attachment completion from '" + context.User() + "' for contract " +
                std::to_string(report.ContractId) + " of another file server refused");
      return std::make_shared<VorlenResult>(ResultCode::InvalidUser);
    }
    // Taken out under the same lock as the lookup, so a repeated report finds no entry. The
    // reservation goes after a failed transfer as well, which lets the name be uploaded again.
    upload = std::move(it->second);
    uploads_.erase(it);
    pending_keys_.erase(upload.PendingKey);
    if (auto p = progress_.find(report.ContractId); p != progress_.end()) {
      if (report.ResultCode == ResultCode::Ok) {
        p->second = kCompleted;
      } else {
        progress_.erase(p);
      }
    }
  }
  const std::string key = upload.Attachment.Key.value_or("");
  // The stash's attachment list is untouched up to here, so a failed transfer needs no undoing;
  // the reported code is handed back.
  if (report.ResultCode != ResultCode::Ok) {
    log_.Warn("Stash attachment transfer failed: User(" + context.User() + "), ContractId(" +
              std::to_string(report.ContractId) + "), StashGuid(" + upload.StashGuid +
              "), Result=" + ResultCodeToString(report.ResultCode) + ")");
    return std::make_shared<VorlenResult>(report.ResultCode);
  }
  ChangeListAttachment& attachment = upload.Attachment;
  // Stays 0 when the report brings no MD5 for this file. The report's map is searched by the UID
  // of the attachment key, not by the key itself.
  attachment.MD5 = 0;
  if (report.MD5s) {
    if (const UInt128* md5 = report.MD5s->Find(Utils::GenerateUID(key))) attachment.MD5 = *md5;
  }
  attachment.Timestamp = static_cast<uint64_t>(DateTime::UtcNow().ticks);
  // Copied out first, because the attachment is moved into the store before the log line uses the
  // name.
  const std::string user = attachment.User.value_or("");
  server_.stashes().SetStashAttachment(upload.StashGuid, std::move(attachment));
  if (!server_.stashes().SaveStashAttachmentsForStash(upload.StashGuid)) {
    log_.Error("Failed to save the attachment list of stash " + upload.StashGuid);
  }
  log_.Info("Stash attachment transfer completed: User(" + user + "), ContractId(" +
            std::to_string(report.ContractId) + "), StashGuid(" + upload.StashGuid + "), Key(" +
            key + ")");
  return std::make_shared<VorlenResult>(ResultCode::Ok);
}

std::shared_ptr<VorlenResult> StashRequests::OnRequestPullStashAttachmentRequest(
    RequestContext& context) {
  using R = RequestPullFilesResult;
  const auto& request = RequestAs<RequestPullStashAttachmentRequest>(context);
  ResultCode code;
  if (!CheckStashAccess(context, request.StashGUID, /*owner=*/false, &code)) {
    return std::make_shared<R>(code);
  }
  // Goes through the same AttachmentKeyOf as at upload, so the lookup uses the name in its stored
  // form.
  const std::string key = AttachmentKeyOf(request.Key.value_or(""));
  if (!Validation::IsValidChangeListAttachmentKey(key)) {
    return std::make_shared<R>(ResultCode::InvalidParameters);
  }
  auto by_key = server_.stashes().GetStashAttachments(*request.StashGUID);
  if (!by_key || by_key->count(key) == 0) return std::make_shared<R>(ResultCode::InvalidParameters);
  // The contract names the file by the UID of its storage path; the client is given the same UID
  // as the one to retrieve.
  const uint64_t uid =
      Utils::GenerateUID(StashAttachmentStoragePath(ServerName(), *request.StashGUID, key));
  return PullFromDefaultFileServer(context, {uid}, {uid});
}

std::shared_ptr<VorlenResult> StashRequests::OnDeleteStashAttachmentRequest(
    RequestContext& context) {
  const auto& request = RequestAs<DeleteStashAttachmentRequest>(context);
  ResultCode code;
  if (!CheckStashAccess(context, request.StashGUID, /*owner=*/true, &code)) {
    return std::make_shared<VorlenResult>(code);
  }
  const std::string key = AttachmentKeyOf(request.Key.value_or(""));
  // The key is validated first and || stops there, so a malformed key never reaches the store. A
  // removal that the store reports as not done gets the same code.
  if (!Validation::IsValidChangeListAttachmentKey(key) ||
      !server_.stashes().RemoveStashAttachment(*request.StashGUID, key)) {
    return std::make_shared<VorlenResult>(ResultCode::InvalidParameters);
  }
  if (!server_.stashes().SaveStashAttachmentsForStash(*request.StashGUID)) {
    log_.Error("Failed to save the attachment list of stash " + *request.StashGUID);
  }
  return std::make_shared<VorlenResult>(ResultCode::Ok);
}

}  // namespace vscm
