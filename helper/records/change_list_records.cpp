/*
 * Maps the parameter and result records of the changelist, revision, history and pending-operation
 * commands to JSON. Each contract lists the record's own fields, and the results then take in the
 * members of VorlenResult. Parameters keep ids and file lists optional, so an absent value stays
 * null, while the lists in results start out empty. Counts are plain fields beside their lists, so
 * the code that fills a result has to set both.
 */
#include "helper/records/change_list_records.h"

namespace vscm {

// The body is empty because the record has no fields; the contract still gives it its type name.
VSCM_DEFINE_CONTRACT(ListChangelistsParams, "VorlenSCM.WorkspaceHelper+ListChangelistsParams",
                     "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(ShowChangelistParams, "VorlenSCM.WorkspaceHelper+ShowChangelistParams",
                     "VorlenSCM") {
  c.Member("CLID", &ShowChangelistParams::CLID);
  c.Member("IncludeOperations", &ShowChangelistParams::IncludeOperations);
}

VSCM_DEFINE_CONTRACT(ShowRevisionParams, "VorlenSCM.WorkspaceHelper+ShowRevisionParams",
                     "VorlenSCM") {
  c.Member("CLID", &ShowRevisionParams::CLID);
}

VSCM_DEFINE_CONTRACT(MoveToChangelistParams, "VorlenSCM.WorkspaceHelper+MoveToChangelistParams",
                     "VorlenSCM") {
  c.Member("CLID", &MoveToChangelistParams::CLID);
  c.Member("Files", &MoveToChangelistParams::Files);
  c.Member("Description", &MoveToChangelistParams::Description);
}

VSCM_DEFINE_CONTRACT(SubmitWorkspaceCLParams, "VorlenSCM.WorkspaceHelper+SubmitWorkspaceCLParams",
                     "VorlenSCM") {
  c.Member("CLID", &SubmitWorkspaceCLParams::CLID);
  c.Member("Description", &SubmitWorkspaceCLParams::Description);
}

VSCM_DEFINE_CONTRACT(SubmitWorkspaceFilesParams,
                     "VorlenSCM.WorkspaceHelper+SubmitWorkspaceFilesParams", "VorlenSCM") {
  c.Member("Files", &SubmitWorkspaceFilesParams::Files);
  c.Member("Description", &SubmitWorkspaceFilesParams::Description);
}

VSCM_DEFINE_CONTRACT(ListOpsParams, "VorlenSCM.WorkspaceHelper+ListOpsParams", "VorlenSCM") {
  c.Member("Users", &ListOpsParams::Users);
  c.Member("FileContains", &ListOpsParams::FileContains);
  // The default is true, so a false left out of the JSON would be read back as true and ask for
  // the refresh the caller turned off; kNeverIgnore keeps it in.
  c.Member("Refresh", &ListOpsParams::Refresh, kNeverIgnore);
}

VSCM_DEFINE_CONTRACT(CreateChangelistParams, "VorlenSCM.WorkspaceHelper+CreateChangelistParams",
                     "VorlenSCM") {
  c.Member("Description", &CreateChangelistParams::Description);
}

VSCM_DEFINE_CONTRACT(DeleteChangelistParams, "VorlenSCM.WorkspaceHelper+DeleteChangelistParams",
                     "VorlenSCM") {
  c.Member("CLID", &DeleteChangelistParams::CLID);
}

VSCM_DEFINE_CONTRACT(EditChangelistParams, "VorlenSCM.WorkspaceHelper+EditChangelistParams",
                     "VorlenSCM") {
  c.Member("CLID", &EditChangelistParams::CLID);
  c.Member("Description", &EditChangelistParams::Description);
}

VSCM_DEFINE_CONTRACT(UpdateChangelistsStatusParams,
                     "VorlenSCM.WorkspaceHelper+UpdateChangelistsStatusParams", "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(ListChangelistsResult, "VorlenSCM.WorkspaceHelper+ListChangelistsResult",
                     "VorlenSCM") {
  c.Member("ChangeLists", &ListChangelistsResult::ChangeLists);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(ShowChangelistResult, "VorlenSCM.WorkspaceHelper+ShowChangelistResult",
                     "VorlenSCM") {
  c.Member("ChangeList", &ShowChangelistResult::ChangeList);
  // Bound to its own field and not computed from Operations: three operations added without
  // setting the count would leave it at 0.
  c.Member("OperationCount", &ShowChangelistResult::OperationCount);
  c.Member("Operations", &ShowChangelistResult::Operations);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(ShowRevisionResult, "VorlenSCM.WorkspaceHelper+ShowRevisionResult",
                     "VorlenSCM") {
  c.Member("Revision", &ShowRevisionResult::Revision);
  c.Member("OperationCount", &ShowRevisionResult::OperationCount);
  // These entries are ChangeList::Operation, not the FileOperation that ShowChangelistResult
  // carries, although both members have the same JSON name.
  c.Member("Operations", &ShowRevisionResult::Operations);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(ListOpsResult, "VorlenSCM.WorkspaceHelper+ListOpsResult", "VorlenSCM") {
  c.Member("OperationCount", &ListOpsResult::OperationCount);
  // The entries are UEFileOperation views, whose contract is marked unreadable, so a filled list
  // can be written but not read back.
  c.Member("Operations", &ListOpsResult::Operations);
  c.Inherit<VorlenResult>();
}

// The name carries one more plus sign for the C++ nesting, which places HistoryEntry under
// GetHistoryResult.
VSCM_DEFINE_CONTRACT(GetHistoryResult::HistoryEntry,
                     "VorlenSCM.WorkspaceHelper+GetHistoryResult+HistoryEntry", "VorlenSCM") {
  using E = GetHistoryResult::HistoryEntry;
  c.Member("CLID", &E::CLID);
  c.Member("TimeStamp", &E::TimeStamp);
  c.Member("User", &E::User);
  c.Member("Workspace", &E::Workspace);
  c.Member("Branch", &E::Branch);
  c.Member("Description", &E::Description);
  c.Member("Operation", &E::Operation);
  c.Member("Revision", &E::Revision);
  c.Member("FileSize", &E::FileSize);
}

VSCM_DEFINE_CONTRACT(GetHistoryResult::FileHistory,
                     "VorlenSCM.WorkspaceHelper+GetHistoryResult+FileHistory", "VorlenSCM") {
  using F = GetHistoryResult::FileHistory;
  c.Member("WUID", &F::WUID);
  c.Member("Name", &F::Name);
  c.Member("Revisions", &F::Revisions);
}

VSCM_DEFINE_CONTRACT(GetHistoryResult, "VorlenSCM.WorkspaceHelper+GetHistoryResult", "VorlenSCM") {
  c.Member("TargetType", &GetHistoryResult::TargetType);
  c.Member("TargetPath", &GetHistoryResult::TargetPath);
  // Entries is one flat list, while FileHistories keeps the revisions apart under the WUID and
  // name of each file. Both start empty through the constructor that takes a code, so an unused
  // one is an empty list and not null.
  c.Member("Entries", &GetHistoryResult::Entries);
  c.Member("FileHistories", &GetHistoryResult::FileHistories);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(UpdateChangelistsStatusResult,
                     "VorlenSCM.WorkspaceHelper+UpdateChangelistsStatusResult", "VorlenSCM") {
  // Only Stashes holds a protocol type directly; the other two carry editor views, with 64-bit ids
  // repeated as text.
  c.Member("ChangeLists", &UpdateChangelistsStatusResult::ChangeLists);
  c.Member("Stashes", &UpdateChangelistsStatusResult::Stashes);
  c.Member("RepositoryFileOps", &UpdateChangelistsStatusResult::RepositoryFileOps);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
