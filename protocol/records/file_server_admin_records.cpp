/*
 * Decides which file-server administration requests are well formed and fixes the names their
 * fields have in JSON. Validate looks at the fields alone and does not ask whether the file server
 * or repository exists. The result contracts list their own members first and then take in those
 * of VorlenResult.
 */
#include "protocol/records/file_server_admin_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {

bool CreateFSInfoRequest::Validate() {
  if (!FSInfo || !Validation::IsValidFileServerName(FSInfo->Name)) return false;
  // An empty endpoint list passes, as the loop finds nothing to reject. One endpoint outside 4 to
  // 256 characters refuses the whole request, so "a:1" with its three characters fails.
  for (const std::string& endpoint : FSInfo->Endpoints) {
    if (!Validation::IsValidString(endpoint, 4, 256)) return false;
  }
  return Validation::IsValidPassword(Password);
}

bool DeleteFSInfoRequest::Validate() { return Validation::IsValidFileServerName(FSName); }

bool GetRepositoryFSInfoRequest::Validate() {
  return Validation::IsValidRepositoryName(RepositoryName);
}

VSCM_DEFINE_CONTRACT(CreateFSInfoRequest, "VorlenSCM.CreateFSInfoRequest", "VorlenSCM") {
  c.Member("FSInfo", &CreateFSInfoRequest::FSInfo, kConstructorParameter);
  c.Member("Password", &CreateFSInfoRequest::Password, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(DeleteFSInfoRequest, "VorlenSCM.DeleteFSInfoRequest", "VorlenSCM") {
  c.Member("FSName", &DeleteFSInfoRequest::FSName, kConstructorParameter);
}

// The request has no fields of its own; the empty contract still gives it its type name.
VSCM_DEFINE_CONTRACT(GetFSDatabaseRequest, "VorlenSCM.GetFSDatabaseRequest", "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(GetFSDatabaseResult, "VorlenSCM.GetFSDatabaseResult", "VorlenSCM") {
  c.Member("jsonFSDatabase", &GetFSDatabaseResult::jsonFSDatabase);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(GetRepositoryFSInfoRequest, "VorlenSCM.GetRepositoryFSInfoRequest",
                     "VorlenSCM") {
  c.Member("RepositoryName", &GetRepositoryFSInfoRequest::RepositoryName, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(GetRepositoryFSInfoResult, "VorlenSCM.GetRepositoryFSInfoResult",
                     "VorlenSCM") {
  c.Member("RepositoryName", &GetRepositoryFSInfoResult::RepositoryName);
  c.Member("FileServers", &GetRepositoryFSInfoResult::FileServers);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
