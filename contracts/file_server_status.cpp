/*
 * Binds the records of a file server's status to their JSON member names, from the innermost
 * branch record out to the whole file. RegisterContractsContracts adds them to the file server's
 * contract set along with the dictionaries that nest them, so a status is stored as one tree:
 * servers, then repositories, then branches.
 */
#include "contracts/file_server_status.h"

namespace vscm {

using RepositoryStatus = FileServerStatus::ServerStatus::RepositoryStatus;

VSCM_DEFINE_CONTRACT(RepositoryStatus::BranchStatus,
                     "VorlenSCM.VorlenFileServer+FileServerStatus+ServerStatus+RepositoryStatus+"
                     "BranchStatus",
                     "VorlenSCM") {
  // The quoted name is the stored one: changing it would cut off values already saved under it.
  c.Member("CLID", &RepositoryStatus::BranchStatus::CLID);
  c.Member("Name", &RepositoryStatus::BranchStatus::Name);
}

VSCM_DEFINE_CONTRACT(RepositoryStatus,
                     "VorlenSCM.VorlenFileServer+FileServerStatus+ServerStatus+RepositoryStatus",
                     "VorlenSCM") {
  c.Member("Name", &RepositoryStatus::Name);
  c.Member("Access", &RepositoryStatus::Access);
  c.Member("Branches", &RepositoryStatus::Branches);
}

VSCM_DEFINE_CONTRACT(FileServerStatus::ServerStatus,
                     "VorlenSCM.VorlenFileServer+FileServerStatus+ServerStatus", "VorlenSCM") {
  c.Member("Name", &FileServerStatus::ServerStatus::Name);
  c.Member("Repositories", &FileServerStatus::ServerStatus::Repositories);
}

VSCM_DEFINE_CONTRACT(FileServerStatus, "VorlenSCM.VorlenFileServer+FileServerStatus", "VorlenSCM") {
  c.Member("Name", &FileServerStatus::Name);
  c.Member("Servers", &FileServerStatus::Servers);
  c.Member("FSEndpointBindings", &FileServerStatus::FSEndpointBindings);
}

}  // namespace vscm
