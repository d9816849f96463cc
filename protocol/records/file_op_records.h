// The requests that record and drop pending file operations on a branch, the server's own
// request that completes a submission, and the requests that delete attachments, delete a stash
// and edit a stash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/model/file_operation.h"
#include "protocol/records/attachment_key_requests.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// Records pending file operations on a branch, all or none.
class FileOpRequest : public RepositoryBranchRequest {
 public:
  FileOpRequest() = default;
  FileOpRequest(std::optional<std::string> repositoryName, std::optional<std::string> branchName,
                std::optional<std::vector<FileOperation>> fileOps)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        FileOperations(std::move(fileOps)) {}
  bool Validate() override;

  // The server overwrites each operation's user with the requesting user's name.
  std::optional<std::vector<FileOperation>> FileOperations;

  VSCM_REQUEST(FileOpRequest);
};

// One refused operation of a FileOpRequest.
class FileOperationError : public Record {
 public:
  FileOperationError() = default;
  FileOperationError(std::optional<std::string> file, ResultCode errorCode)
      : File(std::move(file)), ErrorCode(errorCode) {}

  std::optional<std::string> File;
  ResultCode ErrorCode = ResultCode::Ok;

  VSCM_RECORD(FileOperationError);
};

class FileOpResult : public VorlenResult {
 public:
  // A new result has its three lists empty; the code constructor leaves them absent.
  FileOpResult()
      : FileOpsToAdd(std::in_place), FileOpIDsToRemove(std::in_place), Errors(std::in_place) {}
  explicit FileOpResult(ResultCode code) : VorlenResult(code) {}

  std::optional<std::vector<FileOperation>> FileOpsToAdd;  // recorded, each with its new SID
  std::optional<std::vector<uint64_t>> FileOpIDsToRemove;  // SIDs dropped on the way
  // One entry per refused operation when the request was refused as a whole.
  std::optional<std::vector<FileOperationError>> Errors;

  VSCM_RECORD(FileOpResult);
};

class DeleteFileOpRequest : public RepositoryBranchRequest {
 public:
  DeleteFileOpRequest() = default;
  DeleteFileOpRequest(std::optional<std::string> repositoryName,
                      std::optional<std::string> branchName,
                      std::optional<std::vector<uint64_t>> opIDs)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        OpIds(std::move(opIDs)) {}

  std::optional<std::vector<uint64_t>> OpIds;  // SIDs of the pending operations to drop

  VSCM_REQUEST(DeleteFileOpRequest);
};

// Built by the server itself once a submission's contents reached the file server.
class CompleteSubmissionProcessRequest : public RepositoryBranchRequest {
 public:
  CompleteSubmissionProcessRequest() = default;
  CompleteSubmissionProcessRequest(std::optional<std::string> repositoryName,
                                   std::optional<std::string> branchName, uint64_t contractId,
                                   std::optional<MD5sByUID> _MD5s)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        ContractId(contractId),
        MD5s(std::move(_MD5s)) {}

  uint64_t ContractId = 0;  // the submission's transfer contract
  // Per repository file UID, the MD5 of the content that arrived (plain 128-bit numbers).
  std::optional<MD5sByUID> MD5s;

  VSCM_REQUEST(CompleteSubmissionProcessRequest);
};

class DeleteChangeListAttachmentRequest : public ChangeListAttachmentKeyRequest {
 public:
  DeleteChangeListAttachmentRequest() = default;
  DeleteChangeListAttachmentRequest(std::optional<std::string> repositoryName,
                                    std::optional<std::string> branchName, uint64_t clid,
                                    std::optional<std::string> key)
      : ChangeListAttachmentKeyRequest(std::move(repositoryName), std::move(branchName), clid,
                                       std::move(key)) {}

  VSCM_REQUEST(DeleteChangeListAttachmentRequest);
};

// StashGUID names the stash revision.
class DeleteStashAttachmentRequest : public StashAttachmentKeyRequest {
 public:
  DeleteStashAttachmentRequest() = default;
  DeleteStashAttachmentRequest(std::optional<std::string> stashGUID, std::optional<std::string> key)
      : StashAttachmentKeyRequest(std::move(stashGUID), std::move(key)) {}

  VSCM_REQUEST(DeleteStashAttachmentRequest);
};

class DeleteStashRequest : public StashRequest {
 public:
  DeleteStashRequest() = default;
  explicit DeleteStashRequest(std::optional<std::string> stashGUID)
      : StashGUID(std::move(stashGUID)) {}
  bool Validate() override;

  std::optional<std::string> StashGUID;

  VSCM_REQUEST(DeleteStashRequest);
};

// Replaces a stash's description, owners and reviewers.
class EditStashRequest : public StashRequest {
 public:
  EditStashRequest() = default;
  EditStashRequest(std::optional<std::string> guid, std::optional<std::string> description,
                   std::optional<std::vector<int32_t>> owners,
                   std::optional<std::vector<int32_t>> viewers)
      : GUID(std::move(guid)),
        Description(std::move(description)),
        Owners(std::move(owners)),
        Viewers(std::move(viewers)) {}
  bool Validate() override;

  std::optional<std::string> GUID;
  std::optional<std::string> Description;
  std::optional<std::vector<int32_t>> Owners;   // the server adds the stash's own user again
  std::optional<std::vector<int32_t>> Viewers;  // stored as the stash's reviewers

  VSCM_REQUEST(EditStashRequest);
};

}  // namespace vscm
