/*
 * Maps the records for finding, cleaning and configuring workspaces, and for asking for history,
 * to their serialized names. Only the workspace search has a result here, made of nested
 * descriptions plus the members of VorlenResult.
 */
#include "helper/records/workspace_selection_records.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(CleanWorkspaceParams, "VorlenSCM.WorkspaceHelper+CleanWorkspaceParams",
                     "VorlenSCM") {
  c.Member("CLID", &CleanWorkspaceParams::CLID);
}

VSCM_DEFINE_CONTRACT(EditWorkspaceParams, "VorlenSCM.WorkspaceHelper+EditWorkspaceParams",
                     "VorlenSCM") {
  using R = EditWorkspaceParams;
  // All four are optional, so a caller can change one server setting and leave the other three
  // null.
  c.Member("PrimaryFSName", &R::PrimaryFSName);
  c.Member("PrimaryFSEndpoint", &R::PrimaryFSEndpoint);
  c.Member("SecondaryFSName", &R::SecondaryFSName);
  c.Member("SecondaryFSEndpoint", &R::SecondaryFSEndpoint);
}

VSCM_DEFINE_CONTRACT(GetAvailableWorkspacesParams,
                     "VorlenSCM.WorkspaceHelper+GetAvailableWorkspacesParams", "VorlenSCM") {
  c.Member("ProjectPath", &GetAvailableWorkspacesParams::ProjectPath);
}

// The record is nested in the result class, hence the second "+" in its type name.
VSCM_DEFINE_CONTRACT(GetAvailableWorkspacesResult::WorkspaceDesc,
                     "VorlenSCM.WorkspaceHelper+GetAvailableWorkspacesResult+WorkspaceDesc",
                     "VorlenSCM") {
  using R = GetAvailableWorkspacesResult::WorkspaceDesc;
  c.Member("Name", &R::Name);
  c.Member("WorkspacePath", &R::WorkspacePath);
  c.Member("ServerName", &R::ServerName);
  c.Member("ServerGUID", &R::ServerGUID);
  c.Member("Username", &R::Username);
}

VSCM_DEFINE_CONTRACT(GetAvailableWorkspacesResult,
                     "VorlenSCM.WorkspaceHelper+GetAvailableWorkspacesResult", "VorlenSCM") {
  // Both constructors start this as an empty list, so a search that adds nothing gives an empty
  // list, not null.
  c.Member("WorkspaceDescriptions", &GetAvailableWorkspacesResult::WorkspaceDescriptions);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(GetHistoryParams, "VorlenSCM.WorkspaceHelper+GetHistoryParams", "VorlenSCM") {
  c.Member("File", &GetHistoryParams::File);
  c.Member("Files", &GetHistoryParams::Files);
  c.Member("Directory", &GetHistoryParams::Directory);
  // A plain integer that starts at 50, so leaving it alone asks for 50 entries.
  c.Member("Count", &GetHistoryParams::Count);
}

}  // namespace vscm
