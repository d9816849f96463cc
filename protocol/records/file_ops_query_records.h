// The records with which a workspace keeps its copy of a branch's pending file operations up to
// date and submits pending operations as a new changelist. Time stamps are UTC ticks (100 ns
// since 0001-01-01) compared only for equality; 0 means none received yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/model/file_operation.h"
#include "protocol/records/file_op_records.h"
#include "protocol/records/transfer_contract_records.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// Has the set of pending operations of the branch changed since TimeStamp?
class QueryFileOpsChangedRequest : public RepositoryBranchRequest {
 public:
  QueryFileOpsChangedRequest() = default;
  QueryFileOpsChangedRequest(std::optional<std::string> repositoryName,
                             std::optional<std::string> branchName, uint64_t timeStamp)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        TimeStamp(timeStamp) {}

  uint64_t TimeStamp = 0;

  VSCM_REQUEST(QueryFileOpsChangedRequest);
};

class QueryFileOpsChangedResult : public VorlenResult {
 public:
  QueryFileOpsChangedResult() = default;
  explicit QueryFileOpsChangedResult(ResultCode code) : VorlenResult(code) {}
  QueryFileOpsChangedResult(ResultCode code, uint64_t timeStamp)
      : VorlenResult(code), TimeStamp(timeStamp) {}

  uint64_t TimeStamp = 0;  // when the branch's pending operations last changed

  VSCM_RECORD(QueryFileOpsChangedResult);
};

// Sends the pending operations the requester does not hold yet.
class RequestFileOpsRequest : public RepositoryBranchRequest {
 public:
  RequestFileOpsRequest() = default;
  RequestFileOpsRequest(std::optional<std::string> repositoryName,
                        std::optional<std::string> branchName,
                        std::optional<std::vector<uint64_t>> knownIDs)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        KnownIds(std::move(knownIDs)) {}
  // The branch names, and a list of known ids (which may be empty).
  bool Validate() override;

  std::optional<std::vector<uint64_t>> KnownIds;  // SIDs the requester holds

  VSCM_REQUEST(RequestFileOpsRequest);
};

class RequestFileOpsResult : public VorlenResult {
 public:
  RequestFileOpsResult() = default;
  explicit RequestFileOpsResult(ResultCode code) : VorlenResult(code) {}
  RequestFileOpsResult(ResultCode code, std::optional<std::vector<uint64_t>> fileOpIDs,
                       std::optional<std::vector<std::string>> jsonFileOps)
      : VorlenResult(code), FileOpIDs(std::move(fileOpIDs)), JsonFileOps(std::move(jsonFileOps)) {}

  // Every pending id, in the server's order.
  std::optional<std::vector<uint64_t>> FileOpIDs = std::vector<uint64_t>();
  // The compact JSON of each pending operation whose id the request did not know.
  std::optional<std::vector<std::string>> JsonFileOps = std::vector<std::string>();

  VSCM_RECORD(RequestFileOpsResult);
};

class SubmitFileOperationsRequest : public RepositoryBranchRequest {
 public:
  SubmitFileOperationsRequest() = default;
  SubmitFileOperationsRequest(std::optional<std::string> workspace,
                              std::optional<std::string> repositoryName,
                              std::optional<std::string> branchName,
                              std::optional<std::string> description,
                              std::optional<std::vector<FileOperationSubmitInfo>> fileOpIDs)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        Workspace(std::move(workspace)),
        Description(std::move(description)),
        FileOperationsIDs(std::move(fileOpIDs)) {}
  // The branch names, a valid workspace name and description, and a list of operations.
  bool Validate() override;

  std::optional<std::string> Workspace;
  std::optional<std::string> Description;
  std::optional<std::vector<FileOperationSubmitInfo>> FileOperationsIDs;

  VSCM_REQUEST(SubmitFileOperationsRequest);
};

// The answer to a changelist or a stash submission.
class SubmitFileOpsResult : public VorlenResult {
 public:
  SubmitFileOpsResult() = default;
  explicit SubmitFileOpsResult(ResultCode code) : VorlenResult(code) {}
  SubmitFileOpsResult(ResultCode code, std::optional<std::vector<uint64_t>> ignoredFileOpIds)
      : VorlenResult(code), IgnoredFileOpIds(std::move(ignoredFileOpIds)) {}
  SubmitFileOpsResult(ResultCode code, std::optional<std::vector<FileOperationError>> errors)
      : VorlenResult(code), Errors(std::move(errors)) {}
  SubmitFileOpsResult(ResultCode code, std::optional<std::vector<uint64_t>> ignoredFileOpIds,
                      std::optional<FileServerPushContractRequest> ftContract)
      : VorlenResult(code),
        FTContract(std::move(ftContract)),
        IgnoredFileOpIds(std::move(ignoredFileOpIds)) {}

  std::optional<std::vector<FileOperationError>> Errors;  // only with Failed
  // Through which the requester uploads the added and edited files; absent when nothing needs
  // uploading.
  std::optional<FileServerPushContractRequest> FTContract;
  std::optional<std::vector<uint64_t>> IgnoredFileOpIds = std::vector<uint64_t>();
  uint64_t AssignedId = 0;  // the new changelist's (or stash's) id

  VSCM_RECORD(SubmitFileOpsResult);
};

// Has the submission behind a push contract finished?
class QuerySubmitProgressRequest : public RepositoryBranchRequest {
 public:
  QuerySubmitProgressRequest() = default;
  QuerySubmitProgressRequest(std::optional<std::string> repositoryName,
                             std::optional<std::string> branchName, uint64_t contractId)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        ContractId(contractId) {}

  uint64_t ContractId = 0;

  VSCM_REQUEST(QuerySubmitProgressRequest);
};

// The answer to a changelist or a stash progress query.
class QuerySubmitProgressResult : public VorlenResult {
 public:
  QuerySubmitProgressResult() = default;
  explicit QuerySubmitProgressResult(ResultCode code) : VorlenResult(code) {}
  QuerySubmitProgressResult(ResultCode code, ResultCode actualResult)
      : VorlenResult(code), ActualResult(actualResult) {}

  // FileTransferContinue while running, Ok once completed, InvalidFTContractId without a
  // progress entry, Failed for any other state.
  ResultCode ActualResult = ResultCode::Ok;

  VSCM_RECORD(QuerySubmitProgressResult);
};

}  // namespace vscm
