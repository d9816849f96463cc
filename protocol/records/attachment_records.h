// The records with which clients list the attachments of changelists and stashes, ask which
// changelists' attachments changed, announce an upload (answered with a push contract) and ask
// for a download (answered with a pull result). Content never travels in these records.
// Attachments are stored under their key: the attached file's name trimmed and lower-cased.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/model/change_list.h"
#include "protocol/records/attachment_key_requests.h"
#include "protocol/records/transfer_contract_records.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// Which changelists of the branch had attachments recorded or removed since TimeStamp?
class QueryChangeListAttachmentsChangedRequest : public RepositoryBranchRequest {
 public:
  QueryChangeListAttachmentsChangedRequest() = default;
  QueryChangeListAttachmentsChangedRequest(std::optional<std::string> repositoryName,
                                           std::optional<std::string> branchName,
                                           uint64_t timeStamp)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        TimeStamp(timeStamp) {}

  uint64_t TimeStamp = 0;  // 0 asks for every changelist that has a change stamp

  VSCM_REQUEST(QueryChangeListAttachmentsChangedRequest);
};

class QueryChangeListAttachmentsChangedResult : public VorlenResult {
 public:
  QueryChangeListAttachmentsChangedResult() = default;
  explicit QueryChangeListAttachmentsChangedResult(ResultCode code) : VorlenResult(code) {}
  QueryChangeListAttachmentsChangedResult(ResultCode code, uint64_t timeStamp)
      : VorlenResult(code), TimeStamp(timeStamp) {}
  QueryChangeListAttachmentsChangedResult(ResultCode code, uint64_t timeStamp,
                                          std::optional<std::vector<uint64_t>> clids)
      : VorlenResult(code), TimeStamp(timeStamp), CLIDs(std::move(clids)) {}

  uint64_t TimeStamp = 0;  // the branch's current change stamp
  std::optional<std::vector<uint64_t>> CLIDs = std::vector<uint64_t>();

  VSCM_RECORD(QueryChangeListAttachmentsChangedResult);
};

class RequestChangeListAttachmentsRequest : public RepositoryBranchRequest {
 public:
  RequestChangeListAttachmentsRequest() = default;
  RequestChangeListAttachmentsRequest(std::optional<std::string> repositoryName,
                                      std::optional<std::string> branchName,
                                      std::optional<std::vector<uint64_t>> clids)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        CLIDs(std::move(clids)) {}
  // The branch names and at least one changelist id.
  bool Validate() override;

  std::optional<std::vector<uint64_t>> CLIDs;

  VSCM_REQUEST(RequestChangeListAttachmentsRequest);
};

class RequestChangeListAttachmentsResult : public VorlenResult {
 public:
  RequestChangeListAttachmentsResult() = default;
  explicit RequestChangeListAttachmentsResult(ResultCode code) : VorlenResult(code) {}
  RequestChangeListAttachmentsResult(ResultCode code,
                                     std::optional<ChangeListAttachmentsById> attachments)
      : VorlenResult(code), Attachments(std::move(attachments)) {}

  // One entry per requested changelist, an empty list when it has no attachment.
  std::optional<ChangeListAttachmentsById> Attachments = ChangeListAttachmentsById();

  VSCM_RECORD(RequestChangeListAttachmentsResult);
};

class RequestPullChangeListAttachmentRequest : public ChangeListAttachmentKeyRequest {
 public:
  RequestPullChangeListAttachmentRequest() = default;
  RequestPullChangeListAttachmentRequest(std::optional<std::string> repositoryName,
                                         std::optional<std::string> branchName, uint64_t clid,
                                         std::optional<std::string> key)
      : ChangeListAttachmentKeyRequest(std::move(repositoryName), std::move(branchName), clid,
                                       std::move(key)) {}

  VSCM_REQUEST(RequestPullChangeListAttachmentRequest);
};

class SubmitChangeListAttachmentRequest : public RepositoryBranchRequest {
 public:
  SubmitChangeListAttachmentRequest() = default;
  // A blank key becomes the file name's attachment key.
  SubmitChangeListAttachmentRequest(std::optional<std::string> repositoryName,
                                    std::optional<std::string> branchName, uint64_t clid,
                                    std::optional<std::string> key,
                                    std::optional<std::string> originalFilename, int64_t size);
  // The branch names, a changelist id, a key that is the file name's attachment key and a valid
  // one, a valid file name of 1 to 256 characters and a size of 0 or more.
  bool Validate() override;

  uint64_t CLID = 0;
  std::optional<std::string> Key;
  std::optional<std::string> OriginalFilename;  // without directories
  int64_t Size = 0;

  // What the constructor does with a blank key; reading runs it too.
  void FillBlankKey();

  VSCM_REQUEST(SubmitChangeListAttachmentRequest);
};

class SubmitChangeListAttachmentResult : public VorlenResult {
 public:
  SubmitChangeListAttachmentResult() = default;
  explicit SubmitChangeListAttachmentResult(ResultCode code) : VorlenResult(code) {}
  SubmitChangeListAttachmentResult(ResultCode code,
                                   std::optional<FileServerPushContractRequest> contract)
      : VorlenResult(code), FTContract(std::move(contract)) {}

  std::optional<FileServerPushContractRequest> FTContract;

  VSCM_RECORD(SubmitChangeListAttachmentResult);
};

class RequestStashAttachmentsRequest : public StashRequest {
 public:
  RequestStashAttachmentsRequest() = default;
  explicit RequestStashAttachmentsRequest(std::optional<std::string> stashGUID)
      : StashGUID(std::move(stashGUID)) {}
  // A stash GUID.
  bool Validate() override;

  std::optional<std::string> StashGUID;

  VSCM_REQUEST(RequestStashAttachmentsRequest);
};

class RequestStashAttachmentsResult : public VorlenResult {
 public:
  RequestStashAttachmentsResult() = default;
  explicit RequestStashAttachmentsResult(ResultCode code) : VorlenResult(code) {}
  // A null map keeps the empty one.
  RequestStashAttachmentsResult(ResultCode code,
                                std::optional<ChangeListAttachmentMetadata> attachments)
      : VorlenResult(code) {
    if (attachments) Attachments = std::move(attachments);
  }

  // On success one entry, under the requested stash GUID.
  std::optional<ChangeListAttachmentMetadata> Attachments = ChangeListAttachmentMetadata();

  VSCM_RECORD(RequestStashAttachmentsResult);
};

class RequestPullStashAttachmentRequest : public StashAttachmentKeyRequest {
 public:
  RequestPullStashAttachmentRequest() = default;
  RequestPullStashAttachmentRequest(std::optional<std::string> stashGUID,
                                    std::optional<std::string> key)
      : StashAttachmentKeyRequest(std::move(stashGUID), std::move(key)) {}

  VSCM_REQUEST(RequestPullStashAttachmentRequest);
};

class SubmitStashAttachmentRequest : public StashRequest {
 public:
  SubmitStashAttachmentRequest() = default;
  SubmitStashAttachmentRequest(std::optional<std::string> stashGUID, std::optional<std::string> key,
                               std::optional<std::string> originalFilename, int64_t size)
      : StashGUID(std::move(stashGUID)),
        Key(std::move(key)),
        OriginalFilename(std::move(originalFilename)),
        Size(size) {}
  // A stash GUID; a blank key takes the file name unchanged; then a key whose lower-cased form
  // is a valid attachment key, a valid file name of 1 to 256 characters and a size of 0 or more.
  bool Validate() override;

  std::optional<std::string> StashGUID;
  std::optional<std::string> Key;
  std::optional<std::string> OriginalFilename;
  int64_t Size = 0;

  VSCM_REQUEST(SubmitStashAttachmentRequest);
};

class SubmitStashAttachmentResult : public VorlenResult {
 public:
  SubmitStashAttachmentResult() = default;
  explicit SubmitStashAttachmentResult(ResultCode code) : VorlenResult(code) {}
  SubmitStashAttachmentResult(ResultCode code,
                              std::optional<FileServerPushContractRequest> contract)
      : VorlenResult(code), FTContract(std::move(contract)) {}

  std::optional<FileServerPushContractRequest> FTContract;

  VSCM_RECORD(SubmitStashAttachmentResult);
};

}  // namespace vscm
