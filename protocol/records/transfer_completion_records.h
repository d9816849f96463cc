// The report with which a file server tells the central server that a push contract on a branch
// has ended, and the result that carries a pull session's id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

class FileTransferContractCompletionRequest : public RepositoryBranchRequest {
 public:
  FileTransferContractCompletionRequest() = default;
  FileTransferContractCompletionRequest(std::optional<std::string> repositoryName,
                                        std::optional<std::string> branchName, uint64_t contractId,
                                        std::optional<std::string> stashId,
                                        ::vscm::ResultCode resultCode,
                                        std::optional<MD5sByUID> md5s)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        ContractId(contractId),
        StashId(std::move(stashId)),
        ResultCode(resultCode),
        MD5s(std::move(md5s)) {}
  bool Validate() override;

  uint64_t ContractId = 0;  // the push contract that ended
  // The stash whose files the contract carried; absent for a changelist submission.
  std::optional<std::string> StashId;
  // Ok when every file was written; the block writer's code on a write failure;
  // FileTransferCanceled when the contract was cancelled or expired.
  ::vscm::ResultCode ResultCode = ::vscm::ResultCode::Ok;
  // For a completed transfer, the MD5 of every received file by the UID of its name.
  std::optional<MD5sByUID> MD5s;

  VSCM_REQUEST(FileTransferContractCompletionRequest);
};

// Carries a pull session's id; nothing in the system produces it.
class InitiatePullSessionResult : public VorlenResult {
 public:
  InitiatePullSessionResult() = default;
  explicit InitiatePullSessionResult(::vscm::ResultCode code) : VorlenResult(code) {}
  InitiatePullSessionResult(::vscm::ResultCode code, int64_t sessionId)
      : VorlenResult(code), SessionId(sessionId) {}

  int64_t SessionId = 0;

  VSCM_RECORD(InitiatePullSessionResult);
};

}  // namespace vscm
