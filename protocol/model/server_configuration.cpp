/*
 * Binds the server's stored records to JSON member names and gives a new ServerConfiguration its
 * GUID. The records nest: a configuration holds its OIDC settings, and a RepositoryDesc holds its
 * list of BranchDesc. The member names are part of the stored format, so renaming one here cuts it
 * off from files already written.
 */
#include "protocol/model/server_configuration.h"

#include "foundation/values/guid.h"

namespace vscm {

// Default construction draws a new GUID each time, so the identity lasts only if the stored value
// is read back over it or the object is copied.
ServerConfiguration::ServerConfiguration() : GUID(Guid::NewGuid().ToString()) {}

VSCM_DEFINE_CONTRACT(ServerConfiguration, "VorlenSCM.ServerConfiguration", "VorlenSCM") {
  c.Member("OIDC", &ServerConfiguration::OIDC);
  c.Member("Name", &ServerConfiguration::Name);
  c.Member("GUID", &ServerConfiguration::GUID);
  c.Member("Version", &ServerConfiguration::Version);
}

VSCM_DEFINE_CONTRACT(ServerIdContainer, "VorlenSCM.ServerIdContainer", "VorlenSCM") {
  c.Member("NextAvailableId", &ServerIdContainer::NextAvailableId);
}

VSCM_DEFINE_CONTRACT(BranchDesc, "VorlenSCM.BranchDesc", "VorlenSCM") {
  c.Member("Name", &BranchDesc::Name);
  c.Member("RepositoryName", &BranchDesc::RepositoryName);
  c.Member("ParentBranchName", &BranchDesc::ParentBranchName);
  c.Member("RootRevisionCLID", &BranchDesc::RootRevisionCLID);
}

VSCM_DEFINE_CONTRACT(RepositoryDesc, "VorlenSCM.RepositoryDesc", "VorlenSCM") {
  c.Member("VersionMajor", &RepositoryDesc::VersionMajor);
  c.Member("VersionMinor", &RepositoryDesc::VersionMinor);
  c.Member("Name", &RepositoryDesc::Name);
  c.Member("Branches", &RepositoryDesc::Branches);
}

VSCM_DEFINE_CONTRACT(RepositoryLinkDesc, "VorlenSCM.RepositoryLinkDesc", "VorlenSCM") {
  c.Member("UID", &RepositoryLinkDesc::UID);
  c.Member("Repository", &RepositoryLinkDesc::Repository);
  c.Member("Branch", &RepositoryLinkDesc::Branch);
  c.Member("WorkspacePath", &RepositoryLinkDesc::WorkspacePath);
  c.Member("MostRecentCLID", &RepositoryLinkDesc::MostRecentCLID);
}

}  // namespace vscm
