/*
 * Lists the members of a workspace description, and of the endpoint record nested in it, with the
 * JSON keys they go by; the keys equal the C++ member names.
 */
#include "protocol/model/workspace_desc.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(WorkspaceDesc::PreferredEndpoint, "VorlenSCM.WorkspaceDesc+PreferredEndpoint",
                     "VorlenSCM") {
  c.Member("FSName", &WorkspaceDesc::PreferredEndpoint::FSName);
  c.Member("Endpoint", &WorkspaceDesc::PreferredEndpoint::Endpoint);
}

VSCM_DEFINE_CONTRACT(WorkspaceDesc, "VorlenSCM.WorkspaceDesc", "VorlenSCM") {
  using D = WorkspaceDesc;
  c.Member("ServerName", &D::ServerName);
  c.Member("ServerGUID", &D::ServerGUID);
  c.Member("RepositoryMap", &D::RepositoryMap);
  c.Member("WorkspacePath", &D::WorkspacePath);
  c.Member("Name", &D::Name);
  c.Member("Username", &D::Username);
  c.Member("MostRecentCLID", &D::MostRecentCLID);
  // Both file servers use the PreferredEndpoint contract above.
  c.Member("PrimaryFS", &D::PrimaryFS);
  c.Member("SecondaryFS", &D::SecondaryFS);
  c.Member("ShowIgnoredFiles", &D::ShowIgnoredFiles);
  c.Member("ShowOnlyIgnoredFiles", &D::ShowOnlyIgnoredFiles);
  c.Member("ShowDeletedFiles", &D::ShowDeletedFiles);
  c.Member("ShowAccessRightsOnFiles", &D::ShowAccessRightsOnFiles);
  c.Member("ShowRepositoryOnFiles", &D::ShowRepositoryOnFiles);
  // A new member of WorkspaceDesc needs a line in this list to become part of its JSON form.
  c.Member("HardResetRequested", &D::HardResetRequested);
}

}  // namespace vscm
