/*
 * Validates and maps to JSON the records that refresh a workspace's list of pending operations and
 * submit them. A client can first ask whether the time stamp moved, then fetch the operations it
 * lacks, then submit, and finally poll the submission by its contract id.
 */
#include "protocol/records/file_ops_query_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {

bool RequestFileOpsRequest::Validate() {
  // Presence is enough: an empty list means the requester holds nothing, whereas an absent one is
  // refused.
  return RepositoryBranchRequest::Validate() && KnownIds.has_value();
}

bool SubmitFileOperationsRequest::Validate() {
  // An empty operation list passes here, unlike in FileOpRequest, which refuses one.
  return RepositoryBranchRequest::Validate() && Validation::IsValidWorkspaceName(Workspace) &&
         Validation::IsValidDescription(Description) && FileOperationsIDs.has_value();
}

VSCM_DEFINE_CONTRACT(QueryFileOpsChangedRequest, "VorlenSCM.QueryFileOpsChangedRequest",
                     "VorlenSCM") {
  c.Member("TimeStamp", &QueryFileOpsChangedRequest::TimeStamp, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(QueryFileOpsChangedResult, "VorlenSCM.QueryFileOpsChangedResult",
                     "VorlenSCM") {
  c.Member("TimeStamp", &QueryFileOpsChangedResult::TimeStamp);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(RequestFileOpsRequest, "VorlenSCM.RequestFileOpsRequest", "VorlenSCM") {
  c.Member("KnownIds", &RequestFileOpsRequest::KnownIds, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(RequestFileOpsResult, "VorlenSCM.RequestFileOpsResult", "VorlenSCM") {
  c.Member("FileOpIDs", &RequestFileOpsResult::FileOpIDs);
  // Not parallel to FileOpIDs: with 4, 7 and 9 pending and 4 and 7 known, there are three ids but
  // one JSON text.
  c.Member("JsonFileOps", &RequestFileOpsResult::JsonFileOps);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(SubmitFileOperationsRequest, "VorlenSCM.SubmitFileOperationsRequest",
                     "VorlenSCM") {
  c.Member("Workspace", &SubmitFileOperationsRequest::Workspace);
  c.Member("Description", &SubmitFileOperationsRequest::Description);
  c.Member("FileOperationsIDs", &SubmitFileOperationsRequest::FileOperationsIDs);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(SubmitFileOpsResult, "VorlenSCM.SubmitFileOpsResult", "VorlenSCM") {
  c.Member("Errors", &SubmitFileOpsResult::Errors);
  c.Member("FTContract", &SubmitFileOpsResult::FTContract);
  c.Member("IgnoredFileOpIds", &SubmitFileOpsResult::IgnoredFileOpIds);
  // No constructor sets this, so it stays 0 until assigned afterwards.
  c.Member("AssignedId", &SubmitFileOpsResult::AssignedId);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(QuerySubmitProgressRequest, "VorlenSCM.QuerySubmitProgressRequest",
                     "VorlenSCM") {
  c.Member("ContractId", &QuerySubmitProgressRequest::ContractId, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(QuerySubmitProgressResult, "VorlenSCM.QuerySubmitProgressResult",
                     "VorlenSCM") {
  // Describes the submission, while the inherited code describes the query itself. The constructor
  // taking just a code leaves this at Ok, so the inherited code has to be read first.
  c.Member("ActualResult", &QuerySubmitProgressResult::ActualResult);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
