/*
 * Validates the requests that set access levels, revision limits and file server access, and lays
 * out their JSON rows. The group-level requests share one row template, to which each passes a
 * callback for the rows of its own scope. Their checks build up in the same way, the branch-level
 * one starting with the repository-level one. UIDs and the revision limit are not examined here,
 * so they pass with any value.
 */
#include "protocol/records/access_admin_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {
namespace {

// Enumerations arrive as any 32-bit number; compared as unsigned, so negatives are refused.
template <class E>
bool AtMost(E value, E max) {
  // A value of -1 converts to 4294967295 and exceeds the maximum, where a signed comparison would
  // let it through.
  return static_cast<uint32_t>(value) <= static_cast<uint32_t>(max);
}

// The rows of a group-level request: GroupName, RepositoryName, then the scope's own rows, then
// AccessLvl and ClearCurrentValue.
template <class R, class Scope>
void GroupAccessRows(RecordContract<R>& c, Scope scope) {
  c.Member("GroupName", &R::GroupName);
  c.Member("RepositoryName", &R::RepositoryName);
  // The callback runs at this point because row order is the JSON order; calling it later would
  // put the scope's rows behind the level.
  scope(c);
  c.Member("AccessLvl", &R::AccessLvl);
  c.Member("ClearCurrentValue", &R::ClearCurrentValue);
}

}  // namespace

// The level must be in range even when ClearCurrentValue is set.
bool GroupAccessRequest::Validate() {
  return Validation::IsValidGroupName(GroupName) &&
         Validation::IsValidRepositoryName(RepositoryName) &&
         AtMost(AccessLvl, AccessLevel::SuperUser);
}

bool BranchGroupAccessRequest::Validate() {
  // The qualified call bypasses virtual dispatch; unqualified, it would call this override again
  // without end.
  return GroupAccessRequest::Validate() && Validation::IsValidBranchName(BranchName);
}

bool SetFileMaximumRevisionsRequest::Validate() {
  return Validation::IsValidRepositoryName(RepositoryName) &&
         Validation::IsValidBranchName(BranchName);
}

bool SetFSAccessToRepositoryRequest::Validate() {
  return Validation::IsValidUsername(FSName) && Validation::IsValidRepositoryName(RepositoryName) &&
         AtMost(Access, FileServerAccess::Primary);
}

VSCM_DEFINE_CONTRACT(SetRepositoryAccessRequest, "VorlenSCM.SetRepositoryAccessRequest",
                     "VorlenSCM") {
  GroupAccessRows(c, [](auto&) {});
}

VSCM_DEFINE_CONTRACT(SetBranchAccessRequest, "VorlenSCM.SetBranchAccessRequest", "VorlenSCM") {
  GroupAccessRows(c, [](auto& t) { t.Member("BranchName", &SetBranchAccessRequest::BranchName); });
}

VSCM_DEFINE_CONTRACT(SetDirectoryAccessRequest, "VorlenSCM.SetDirectoryAccessRequest",
                     "VorlenSCM") {
  using R = SetDirectoryAccessRequest;
  GroupAccessRows(c, [](auto& t) {
    t.Member("BranchName", &R::BranchName);
    t.Member("DirectoryUID", &R::DirectoryUID);
  });
}

VSCM_DEFINE_CONTRACT(SetFileAccessRequest, "VorlenSCM.SetFileAccessRequest", "VorlenSCM") {
  using R = SetFileAccessRequest;
  // The resulting order is GroupName, RepositoryName, BranchName, FUID, AccessLvl,
  // ClearCurrentValue.
  GroupAccessRows(c, [](auto& t) {
    t.Member("BranchName", &R::BranchName);
    t.Member("FUID", &R::FUID);
  });
}

VSCM_DEFINE_CONTRACT(SetFileMaximumRevisionsRequest, "VorlenSCM.SetFileMaximumRevisionsRequest",
                     "VorlenSCM") {
  using R = SetFileMaximumRevisionsRequest;
  c.Member("RepositoryName", &R::RepositoryName);
  c.Member("BranchName", &R::BranchName);
  c.Member("FUID", &R::FUID);
  c.Member("MaximumRevisions", &R::MaximumRevisions);
  c.Member("ClearCurrentValue", &R::ClearCurrentValue);
}

VSCM_DEFINE_CONTRACT(SetFSAccessToRepositoryRequest, "VorlenSCM.SetFSAccessToRepositoryRequest",
                     "VorlenSCM") {
  using R = SetFSAccessToRepositoryRequest;
  c.Member("FSName", &R::FSName, kConstructorParameter);
  c.Member("RepositoryName", &R::RepositoryName, kConstructorParameter);
  c.Member("Access", &R::Access, kConstructorParameter);
}

}  // namespace vscm
