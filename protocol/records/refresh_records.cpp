/*
 * Checks refresh requests at two levels and sets the JSON names of the requests and results.
 * RefreshWorkspaceRequest has each of its entries validate itself; a
 * RefreshWorkspaceRepositoryBranchRequest can then be built from one entry and checks itself
 * again. The results nest in the same way, with the branch results inside the one for the
 * workspace.
 */
#include "protocol/records/refresh_records.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {

// An empty KnownFileOpIDs passes, and that is what a new entry holds; only an absent list fails.
// StartCLID and FileOpsTimeStamp may have any value, 0 included.
bool WorkspaceRefreshRepositoryBranchRequestEntry::Validate() const {
  return KnownFileOpIDs.has_value() && Validation::IsValidRepositoryName(RepositoryName) &&
         Validation::IsValidBranchName(BranchName);
}

// One bad entry refuses the whole request: a valid entry followed by a null one gives false. The
// null test has to come first, since calling Validate through an absent optional is undefined.
bool RefreshWorkspaceRequest::Validate() {
  if (!RepositoryBranches) return false;
  for (const auto& entry : *RepositoryBranches) {
    if (!entry || !entry->Validate()) return false;
  }
  return true;
}

// Unlike the entry, this class starts with KnownFileOpIDs absent, so a default-constructed request
// fails until a list is set, even an empty one.
bool RefreshWorkspaceRepositoryBranchRequest::Validate() {
  return RepositoryBranchRequest::Validate() && KnownFileOpIDs.has_value();
}

VSCM_DEFINE_CONTRACT(WorkspaceRefreshRepositoryBranchRequestEntry,
                     "VorlenSCM.WorkspaceRefreshRepositoryBranchRequestEntry", "VorlenSCM") {
  using R = WorkspaceRefreshRepositoryBranchRequestEntry;
  c.Member("RepositoryName", &R::RepositoryName);
  c.Member("BranchName", &R::BranchName);
  c.Member("StartCLID", &R::StartCLID);
  c.Member("FileOpsTimeStamp", &R::FileOpsTimeStamp);
  c.Member("KnownFileOpIDs", &R::KnownFileOpIDs);
}

VSCM_DEFINE_CONTRACT(RefreshWorkspaceRequest, "VorlenSCM.RefreshWorkspaceRequest", "VorlenSCM") {
  c.Member("RepositoryBranches", &RefreshWorkspaceRequest::RepositoryBranches);
  c.Member("StashTimeStamp", &RefreshWorkspaceRequest::StashTimeStamp);
}

VSCM_DEFINE_CONTRACT(RefreshWorkspaceRepositoryBranchRequest,
                     "VorlenSCM.RefreshWorkspaceRepositoryBranchRequest", "VorlenSCM") {
  using R = RefreshWorkspaceRepositoryBranchRequest;
  c.Member("StartCLID", &R::StartCLID, kConstructorParameter);
  c.Member("FileOpsTimeStamp", &R::FileOpsTimeStamp, kConstructorParameter);
  c.Member("KnownFileOpIDs", &R::KnownFileOpIDs, kConstructorParameter);
  c.Inherit<RepositoryBranchRequest>();
}

VSCM_DEFINE_CONTRACT(RefreshWorkspaceRepositoryBranchResult,
                     "VorlenSCM.RefreshWorkspaceRepositoryBranchResult", "VorlenSCM") {
  using R = RefreshWorkspaceRepositoryBranchResult;
  c.Member("ChangeLists", &R::ChangeLists);
  c.Member("FileOperations", &R::FileOperations);
  c.Member("FileOpsTimeStamp", &R::FileOpsTimeStamp);
  c.Member("HasMoreChangeLists", &R::HasMoreChangeLists);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(RefreshWorkspaceResult, "VorlenSCM.RefreshWorkspaceResult", "VorlenSCM") {
  using R = RefreshWorkspaceResult;
  c.Member("RepositoryBranches", &R::RepositoryBranches);
  c.Member("StashTimeStamp", &R::StashTimeStamp);
  c.Member("StashesChanged", &R::StashesChanged);
  c.Member("StashResult", &R::StashResult);
  c.Member("StashGUIDs", &R::StashGUIDs);
  c.Member("StashesAsJson", &R::StashesAsJson);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
