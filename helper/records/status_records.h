// The records of "UpdateStatus", with which an editor keeps its view of the workspace current,
// and the progress report of the loaded workspace's running request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/dictionary.h"
#include "foundation/json/record_contract.h"
#include "helper/records/editor_views.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

struct UpdateStatusParams : Record {
  std::optional<std::string> FileOpTS;  // the caller's last file-operation time stamp, decimal
  std::optional<std::string> CLID;      // a workspace changelist id, decimal
  std::optional<std::vector<std::string>> Files;
  VSCM_RECORD(UpdateStatusParams);
};

// Maps keyed by a workspace-file UID as decimal text; keys compare exactly.
using RevisionsByWUIDText = Dictionary<std::string, int64_t>;
using StatesByWUIDText = Dictionary<std::string, int32_t>;

// Read through its constructor that takes the code.
class UpdateStatusResult : public VorlenResult {
 public:
  UpdateStatusResult() : UpdateStatusResult(ResultCode::Ok) {}
  explicit UpdateStatusResult(ResultCode code)
      : VorlenResult(code),
        RepositoryFileOps(std::vector<UERepositoryFileOperations>()),
        AvailableRevisionsPerWUID(RevisionsByWUIDText()),
        FilesNotAtLatestRevision(RevisionsByWUIDText()),
        FileStatesPerWUID(StatesByWUIDText()) {}

  uint64_t LatestCLID = 0;
  std::optional<std::string> LatestCLIDAsString;  // set together with LatestCLID
  uint64_t FileOpTimeStamp = 0;
  std::optional<std::string> FileOpTimeStampAsString;  // set together with FileOpTimeStamp
  std::optional<std::vector<UERepositoryFileOperations>> RepositoryFileOps;
  std::optional<RevisionsByWUIDText> AvailableRevisionsPerWUID;
  std::optional<RevisionsByWUIDText> FilesNotAtLatestRevision;
  std::optional<StatesByWUIDText> FileStatesPerWUID;

  VSCM_RECORD(UpdateStatusResult);
};

// What the loaded workspace's running request is doing.
struct WorkspaceStatusDetails : Record {
  std::optional<std::string> Status;          // the step
  std::optional<std::string> AdditionalInfo;  // count and current file
  uint64_t BytesReceived = 0;
  uint64_t BytesSent = 0;
  VSCM_RECORD(WorkspaceStatusDetails);
};

}  // namespace vscm
