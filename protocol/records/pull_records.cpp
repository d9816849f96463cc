/*
 * Checks a client's request for a pull contract and sets the JSON names of that request and of the
 * results. The request lists its own members before the inherited ones, although its constructor
 * takes the repository and branch names first.
 */
#include "protocol/records/pull_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {

// An absent map is caught by has_value before empty() would dereference it; an empty one fails as
// well. The UIDs and revision numbers inside are not examined.
bool RequestPullFilesRequest::Validate() {
  return RepositoryBranchRequest::Validate() && Validation::IsValidUsername(FileServerName) &&
         FilesAndRevisions.has_value() && !FilesAndRevisions->empty();
}

VSCM_DEFINE_CONTRACT(RequestPullFilesRequest, "VorlenSCM.RequestPullFilesRequest", "VorlenSCM") {
  c.Member("FileServerName", &RequestPullFilesRequest::FileServerName, kConstructorParameter);
  c.Member("FilesAndRevisions", &RequestPullFilesRequest::FilesAndRevisions, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

// No member is marked as a constructor parameter, although the class also has a constructor with
// four arguments.
VSCM_DEFINE_CONTRACT(RequestPullFilesResult, "VorlenSCM.RequestPullFilesResult", "VorlenSCM") {
  using R = RequestPullFilesResult;
  c.Member("UIDsToRetrieve", &R::UIDsToRetrieve);
  c.Member("SessionId", &R::SessionId);
  c.Member("RUIDsIgnored", &R::RUIDsIgnored);
  c.Member("FileServerName", &R::FileServerName);
  c.Member("AuthKey", &R::AuthKey);
  c.Member("TransferKey", &R::TransferKey);
  c.Member("ClientCertificateThumbprint", &R::ClientCertificateThumbprint);
  c.Member("ClientCertificateSha256Thumbprint", &R::ClientCertificateSha256Thumbprint);
  c.Member("FileServerCertificateThumbprint", &R::FileServerCertificateThumbprint);
  c.Member("FileServerCertificateSha256Thumbprint", &R::FileServerCertificateSha256Thumbprint);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(RequestFilesResult, "VorlenSCM.RequestFilesResult", "VorlenSCM") {
  c.Member("JsonFiles", &RequestFilesResult::JsonFiles);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
