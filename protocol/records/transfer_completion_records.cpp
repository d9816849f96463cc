#include "protocol/records/transfer_completion_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {

// A stash id names the stash's files on the server and the file servers, so beyond the length
// rule it must be a GUID.
bool FileTransferContractCompletionRequest::Validate() {
  if (!RepositoryBranchRequest::Validate()) return false;
  return !StashId || (Validation::IsValidString(StashId, 1, 128) && IsGuidText(*StashId));
}

VSCM_DEFINE_CONTRACT(FileTransferContractCompletionRequest,
                     "VorlenSCM.FileTransferContractCompletionRequest", "VorlenSCM") {
  using T = FileTransferContractCompletionRequest;
  c.Member("ContractId", &T::ContractId, kConstructorParameter);
  c.Member("StashId", &T::StashId, kConstructorParameter);
  c.Member("ResultCode", &T::ResultCode, kConstructorParameter);
  c.Member("MD5s", &T::MD5s, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(InitiatePullSessionResult, "VorlenSCM.InitiatePullSessionResult",
                     "VorlenSCM") {
  c.Member("SessionId", &InitiatePullSessionResult::SessionId);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
