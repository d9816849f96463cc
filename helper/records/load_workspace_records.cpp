/*
 * Ties the JSON names of the workspace loading records to their C++ fields, with one contract body
 * for each record. The record catalogue works from these tables, so a name given here is the one
 * its member lookup matches exactly. The nested descriptions have contracts of their own, through
 * which the result that holds them is written.
 */
#include "helper/records/load_workspace_records.h"

namespace vscm {

// A field added to the struct also needs a line here, or it stays out of the JSON.
VSCM_DEFINE_CONTRACT(LoadWorkspaceRequest, "VorlenSCM.WorkspaceHelper+LoadWorkspaceRequest",
                     "VorlenSCM") {
  using R = LoadWorkspaceRequest;
  c.Member("ServerAddress", &R::ServerAddress);
  c.Member("Username", &R::Username);
  c.Member("Password", &R::Password);
  c.Member("Workspace", &R::Workspace);
  // A plain bool cannot hold null, unlike the text members around it; it starts as false.
  c.Member("ServerMustProvideTrustedCertificate", &R::ServerMustProvideTrustedCertificate);
  c.Member("ServerCertificateSha256Thumbprint", &R::ServerCertificateSha256Thumbprint);
  c.Member("ClientCertificateThumbprint", &R::ClientCertificateThumbprint);
  c.Member("ClientCertificatePFX", &R::ClientCertificatePFX);
  c.Member("ClientCertificatePFXPwd", &R::ClientCertificatePFXPwd);
  c.Member("RefreshAfterLoad", &R::RefreshAfterLoad);
  c.Member("AutoReconcile", &R::AutoReconcile);
  c.Member("InitializationProfile", &R::InitializationProfile);
}

// The plus signs in the type name mark nesting, as in .NET type names.
VSCM_DEFINE_CONTRACT(LoadWorkspaceResult::RepositoryLinkDesc,
                     "VorlenSCM.WorkspaceHelper+LoadWorkspaceResult+RepositoryLinkDesc",
                     "VorlenSCM") {
  using R = LoadWorkspaceResult::RepositoryLinkDesc;
  c.Member("UID", &R::UID);
  c.Member("WorkspacePath", &R::WorkspacePath);
  c.Member("Repository", &R::Repository);
  c.Member("Branch", &R::Branch);
}

VSCM_DEFINE_CONTRACT(LoadWorkspaceResult::WorkspaceDesc,
                     "VorlenSCM.WorkspaceHelper+LoadWorkspaceResult+WorkspaceDesc", "VorlenSCM") {
  using R = LoadWorkspaceResult::WorkspaceDesc;
  c.Member("Name", &R::Name);
  c.Member("WorkspacePath", &R::WorkspacePath);
  c.Member("ServerName", &R::ServerName);
  c.Member("ServerGUID", &R::ServerGUID);
  c.Member("Username", &R::Username);
  // Starts as an empty list, so a new description carries a list without entries here, not null.
  c.Member("RepositoryLinks", &R::RepositoryLinks);
}

VSCM_DEFINE_CONTRACT(LoadWorkspaceResult, "VorlenSCM.WorkspaceHelper+LoadWorkspaceResult",
                     "VorlenSCM") {
  c.Member("Description", &LoadWorkspaceResult::Description);
  // Brings in the members that the base result's contract binds, so they are not repeated here.
  c.Inherit<VorlenResult>();
  // Its only constructor takes a code and a message that bind to nothing a reader could use.
  c.Abstract();
}

VSCM_DEFINE_CONTRACT(WorkspaceHelperParameters, "VorlenSCM.WorkspaceHelper+Parameters",
                     "VorlenSCM") {
  using R = WorkspaceHelperParameters;
  c.Member("ServerAddress", &R::ServerAddress);
  c.Member("Workspace", &R::Workspace);
  c.Member("Username", &R::Username);
  c.Member("Password", &R::Password);
  c.Member("ServerMustProvideTrustedCertificate", &R::ServerMustProvideTrustedCertificate);
  c.Member("ServerCertificateSha256Thumbprint", &R::ServerCertificateSha256Thumbprint);
  c.Member("CertReference", &R::CertReference);
  c.Member("BindingName", &R::BindingName);
  // Not optional: a new record carries 12 until another value is stored.
  c.Member("BindingExpiration", &R::BindingExpiration);
}

}  // namespace vscm
