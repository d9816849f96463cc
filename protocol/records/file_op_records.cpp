/*
 * Checks requests about pending file operations and stashes, and maps these requests and their
 * results to JSON. The Validate methods only return true or false, so a caller does not learn
 * which field was refused. Branch requests take the repository and branch members from
 * RepositoryBranchRequest through Inherit, while the stash requests list all their members
 * themselves.
 */
#include "protocol/records/file_op_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {
bool FileOpRequest::Validate() {
  if (!RepositoryBranchRequest::Validate()) return false;
  // Must come before the loop, which dereferences the optional list.
  if (!request_checks::IsPresentAndNotEmpty(FileOperations)) return false;
  for (const FileOperation& op : *FileOperations) {
    // One invalid operation refuses the whole request, and the loop stops there without checking
    // the rest.
    if (!op.IsValid()) return false;
  }
  return true;
}

bool DeleteStashRequest::Validate() { return request_checks::IsValidStashGuid(StashGUID); }

bool EditStashRequest::Validate() {
  // Owners and Viewers take no part in the check, so a request with either list absent or empty
  // can still pass.
  return request_checks::IsValidStashGuid(GUID) && Validation::IsValidDescription(Description);
}

VSCM_DEFINE_CONTRACT(FileOpRequest, "VorlenSCM.FileOpRequest", "VorlenSCM") {
  c.Member("FileOperations", &FileOpRequest::FileOperations);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(FileOperationError, "VorlenSCM.FileOperationError", "VorlenSCM") {
  c.Member("File", &FileOperationError::File);
  c.Member("ErrorCode", &FileOperationError::ErrorCode);
}

VSCM_DEFINE_CONTRACT(FileOpResult, "VorlenSCM.FileOpResult", "VorlenSCM") {
  c.Member("FileOpsToAdd", &FileOpResult::FileOpsToAdd);
  c.Member("FileOpIDsToRemove", &FileOpResult::FileOpIDsToRemove);
  c.Member("Errors", &FileOpResult::Errors);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(DeleteFileOpRequest, "VorlenSCM.DeleteFileOpRequest", "VorlenSCM") {
  // Carries the constructor flag, unlike FileOperations above, although both classes take their
  // list through a constructor.
  c.Member("OpIds", &DeleteFileOpRequest::OpIds, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(CompleteSubmissionProcessRequest, "VorlenSCM.CompleteSubmissionProcessRequest",
                     "VorlenSCM") {
  c.Member("ContractId", &CompleteSubmissionProcessRequest::ContractId);
  c.Member("MD5s", &CompleteSubmissionProcessRequest::MD5s);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(DeleteChangeListAttachmentRequest,
                     "VorlenSCM.DeleteChangeListAttachmentRequest", "VorlenSCM") {
  // The class declares neither CLID nor Key; both come from its direct base. They are listed here
  // because Inherit below names RepositoryBranchRequest and not that direct base.
  c.Member("CLID", &DeleteChangeListAttachmentRequest::CLID, kConstructorParameter);
  c.Member("Key", &DeleteChangeListAttachmentRequest::Key, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(DeleteStashAttachmentRequest, "VorlenSCM.DeleteStashAttachmentRequest",
                     "VorlenSCM") {
  // Both fields are inherited here too, but there is no Inherit call, so these two lines are the
  // whole contract.
  c.Member("StashGUID", &DeleteStashAttachmentRequest::StashGUID, kConstructorParameter);
  c.Member("Key", &DeleteStashAttachmentRequest::Key, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(DeleteStashRequest, "VorlenSCM.DeleteStashRequest", "VorlenSCM") {
  c.Member("StashGUID", &DeleteStashRequest::StashGUID, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(EditStashRequest, "VorlenSCM.EditStashRequest", "VorlenSCM") {
  // The stash id is called GUID in this request but StashGUID in the two delete requests, and the
  // JSON names differ in the same way.
  c.Member("GUID", &EditStashRequest::GUID, kConstructorParameter);
  c.Member("Description", &EditStashRequest::Description, kConstructorParameter);
  c.Member("Owners", &EditStashRequest::Owners, kConstructorParameter);
  c.Member("Viewers", &EditStashRequest::Viewers, kConstructorParameter);
}

}  // namespace vscm
