/*
 * Lists which fields of the backup request and its result are serialized, and under which names.
 * The request registers no members of its own. Each string is the name the peer must also use, so
 * renaming one changes the format.
 */
#include "protocol/records/server_backup_records.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(GetServerBackupDataRequest, "VorlenSCM.GetServerBackupDataRequest",
                     "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(GetServerBackupDataResult, "VorlenSCM.GetServerBackupDataResult",
                     "VorlenSCM") {
  using T = GetServerBackupDataResult;
  c.Member("UserDatabase", &T::UserDatabase);
  c.Member("FSDatabase", &T::FSDatabase);
  c.Member("Rules", &T::Rules);
  c.Member("ServerConfiguration", &T::ServerConfiguration);
  c.Member("Keys", &T::Keys);
  c.Member("RepositoryMaps", &T::RepositoryMaps);
  c.Member("StashChangeLists", &T::StashChangeLists);
  c.Member("StashAttachmentsMetadata", &T::StashAttachmentsMetadata);
  c.Member("ChangeListMetadataFiles", &T::ChangeListMetadataFiles);
  c.Member("RepositoryDescriptions", &T::RepositoryDescriptions);
  // Adds the base's rows, so Code travels beside the data and tells a failure from a copy.
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
