/*
 * Ties the five fields of a workspace's stored repository link to the names under which its JSON
 * text carries them.
 */
#include "protocol/repository_link_desc.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(RepositoryLinkDesc, "VorlenSCM.RepositoryLinkDesc", "VorlenSCM") {
  c.Member("UID", &RepositoryLinkDesc::UID);
  c.Member("Repository", &RepositoryLinkDesc::Repository);
  c.Member("Branch", &RepositoryLinkDesc::Branch);
  c.Member("WorkspacePath", &RepositoryLinkDesc::WorkspacePath);
  c.Member("MostRecentCLID", &RepositoryLinkDesc::MostRecentCLID);
}

}  // namespace vscm
