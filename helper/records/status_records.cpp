/*
 * Ties the fields of the status request, its result and the progress report to their serialized
 * names. The result adds the members of VorlenResult to its own, while the other two stand alone.
 */
#include "helper/records/status_records.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(UpdateStatusParams, "VorlenSCM.WorkspaceHelper+UpdateStatusParams",
                     "VorlenSCM") {
  c.Member("FileOpTS", &UpdateStatusParams::FileOpTS);
  c.Member("CLID", &UpdateStatusParams::CLID);
  c.Member("Files", &UpdateStatusParams::Files);
}

VSCM_DEFINE_CONTRACT(UpdateStatusResult, "VorlenSCM.WorkspaceHelper+UpdateStatusResult",
                     "VorlenSCM") {
  using R = UpdateStatusResult;
  c.Member("LatestCLID", &R::LatestCLID);
  // A reader that holds JSON numbers as doubles turns 9007199254740993 into 9007199254740992; the
  // text keeps every digit.
  c.Member("LatestCLIDAsString", &R::LatestCLIDAsString);
  c.Member("FileOpTimeStamp", &R::FileOpTimeStamp);
  c.Member("FileOpTimeStampAsString", &R::FileOpTimeStampAsString);
  c.Member("RepositoryFileOps", &R::RepositoryFileOps);
  // Keys are decimal text compared exactly, so "7" and "07" would be two entries.
  c.Member("AvailableRevisionsPerWUID", &R::AvailableRevisionsPerWUID);
  c.Member("FilesNotAtLatestRevision", &R::FilesNotAtLatestRevision);
  c.Member("FileStatesPerWUID", &R::FileStatesPerWUID);
  c.Inherit<VorlenResult>();
}

VSCM_DEFINE_CONTRACT(WorkspaceStatusDetails, "VorlenSCM.WorkspaceHelper+WorkspaceStatusDetails",
                     "VorlenSCM") {
  c.Member("Status", &WorkspaceStatusDetails::Status);
  c.Member("AdditionalInfo", &WorkspaceStatusDetails::AdditionalInfo);
  c.Member("BytesReceived", &WorkspaceStatusDetails::BytesReceived);
  c.Member("BytesSent", &WorkspaceStatusDetails::BytesSent);
}

}  // namespace vscm
