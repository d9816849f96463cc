/*
 * Checks the requests that create, delete and describe repositories and branches, and sets the
 * JSON names of these requests and their results. Validate judges names by the shared rules and
 * does not look up whether a repository or branch exists. Some requests hold RepositoryName
 * themselves, while others inherit it from RepositoryRequest or RepositoryBranchRequest. That
 * difference decides whether Validate calls the base and whether the contract needs Inherit, so
 * the two have to change together.
 */
#include "protocol/records/repository_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {

bool CreateRepositoryRequest::Validate() {
  return Validation::IsValidRepositoryName(RepositoryName);
}

bool DeleteRepositoryRequest::Validate() {
  return Validation::IsValidRepositoryName(RepositoryName);
}

bool DeleteRepositoryBranchRequest::Validate() {
  return Validation::IsValidRepositoryName(RepositoryName) &&
         Validation::IsValidBranchName(BranchName);
}

// The base checks the repository and this line the branch to be created. BranchName and CLID do
// not affect the outcome.
bool CreateBranchRequest::Validate() {
  return RepositoryRequest::Validate() && Validation::IsValidBranchName(NewBranchName);
}

bool DeleteBranchRequest::Validate() {
  return RepositoryRequest::Validate() && Validation::IsValidBranchName(BranchName);
}

bool GetRepositoryInfoRequest::Validate() {
  return Validation::IsValidRepositoryName(RepositoryName);
}

bool GetRepositoryBranchInfoRequest::Validate() {
  return Validation::IsValidRepositoryName(RepositoryName) &&
         Validation::IsValidBranchName(BranchName);
}

VSCM_DEFINE_CONTRACT(CreateRepositoryRequest, "VorlenSCM.CreateRepositoryRequest", "VorlenSCM") {
  c.Member("RepositoryName", &CreateRepositoryRequest::RepositoryName, kConstructorParameter);
}

VSCM_DEFINE_CONTRACT(DeleteRepositoryRequest, "VorlenSCM.DeleteRepositoryRequest", "VorlenSCM") {
  c.Member("RepositoryName", &DeleteRepositoryRequest::RepositoryName, kConstructorParameter);
}

// Both names are members of this class, so the repository comes first and there is no Inherit.
// DeleteBranchRequest, which also names a repository and a branch, puts BranchName ahead of the
// inherited part.
VSCM_DEFINE_CONTRACT(DeleteRepositoryBranchRequest, "VorlenSCM.DeleteRepositoryBranchRequest",
                     "VorlenSCM") {
  c.Member("RepositoryName", &DeleteRepositoryBranchRequest::RepositoryName, kConstructorParameter);
  c.Member("BranchName", &DeleteRepositoryBranchRequest::BranchName, kConstructorParameter);
}

// Read through the parameterless constructor; the inherited member comes last.
VSCM_DEFINE_CONTRACT(CreateBranchRequest, "VorlenSCM.CreateBranchRequest", "VorlenSCM") {
  c.Member("BranchName", &CreateBranchRequest::BranchName);
  c.Member("NewBranchName", &CreateBranchRequest::NewBranchName);
  c.Member("CLID", &CreateBranchRequest::CLID);
  c.Inherit<RepositoryRequest>();
}

// BranchName is marked as a constructor parameter here, while CreateBranchRequest above marks none
// of its members. The mark has to agree with the constructors the class offers.
VSCM_DEFINE_CONTRACT(DeleteBranchRequest, "VorlenSCM.DeleteBranchRequest", "VorlenSCM") {
  c.Member("BranchName", &DeleteBranchRequest::BranchName, kConstructorParameter);
  c.Inherit<RepositoryRequest>();
}

VSCM_DEFINE_CONTRACT(GetRepositoryInfoRequest, "VorlenSCM.GetRepositoryInfoRequest", "VorlenSCM") {
  c.Member("RepositoryName", &GetRepositoryInfoRequest::RepositoryName, kConstructorParameter);
}

// The plus sign is how .NET writes the name of a nested type, so it belongs to the contract's name
// and must not become "::". The record is registered as a nested one, in the contract set but not
// in the envelope registry.
VSCM_DEFINE_CONTRACT(GetRepositoryInfoResult::FSLink, "VorlenSCM.GetRepositoryInfoResult+FSLink",
                     "VorlenSCM") {
  c.Member("FSName", &GetRepositoryInfoResult::FSLink::FSName);
  c.Member("FSKey", &GetRepositoryInfoResult::FSLink::FSKey);
}

VSCM_DEFINE_CONTRACT(GetRepositoryInfoResult, "VorlenSCM.GetRepositoryInfoResult", "VorlenSCM") {
  c.Member("BranchNames", &GetRepositoryInfoResult::BranchNames);
  c.Member("PrimaryFileServer", &GetRepositoryInfoResult::PrimaryFileServer);
  c.Member("SecondaryFileServers", &GetRepositoryInfoResult::SecondaryFileServers);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(GetRepositoryBranchInfoRequest, "VorlenSCM.GetRepositoryBranchInfoRequest",
                     "VorlenSCM") {
  c.Member("RepositoryName", &GetRepositoryBranchInfoRequest::RepositoryName,
           kConstructorParameter);
  c.Member("BranchName", &GetRepositoryBranchInfoRequest::BranchName, kConstructorParameter);
}

// The answer carries the parent's name but not that of the branch asked about, which a reader has
// to take from its own request.
VSCM_DEFINE_CONTRACT(GetRepositoryBranchInfoResult, "VorlenSCM.GetRepositoryBranchInfoResult",
                     "VorlenSCM") {
  using T = GetRepositoryBranchInfoResult;
  c.Member("RepositoryName", &T::RepositoryName);
  c.Member("ParentBranchName", &T::ParentBranchName);
  c.Member("GUID", &T::GUID);
  c.Member("RootRevisionCLID", &T::RootRevisionCLID);
  c.Member("LatestCLID", &T::LatestCLID);
  c.Inherit<VorlenResult>();
}

// Only DirectoryUID is declared here; Inherit brings in what RepositoryBranchRequest contributes,
// and without it the JSON would not say which repository and branch the directory belongs to.
VSCM_DEFINE_CONTRACT(GetDirectoryInfoRequest, "VorlenSCM.GetDirectoryInfoRequest", "VorlenSCM") {
  c.Member("DirectoryUID", &GetDirectoryInfoRequest::DirectoryUID, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(GetDirectoryInfoResult, "VorlenSCM.GetDirectoryInfoResult", "VorlenSCM") {
  c.Member("DirectoryNames", &GetDirectoryInfoResult::DirectoryNames);
  c.Member("FileNames", &GetDirectoryInfoResult::FileNames);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(GetIgnoreRulesResult, "VorlenSCM.GetIgnoreRulesResult", "VorlenSCM") {
  c.Member("IgnoreRules", &GetIgnoreRulesResult::IgnoreRules);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
