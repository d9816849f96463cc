// The records of choosing a workspace and its settings: the search for the saved workspaces
// that contain a path, the parameters of "CleanWorkspace" and "EditWorkspace", and those of
// "GetHistory".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record_contract.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

struct CleanWorkspaceParams : Record {
  // A submitted changelist id as decimal text; null or blank for none.
  std::optional<std::string> CLID;
  VSCM_RECORD(CleanWorkspaceParams);
};

// The preferred file servers of the workspace; a null member leaves that setting alone.
struct EditWorkspaceParams : Record {
  std::optional<std::string> PrimaryFSName;
  std::optional<std::string> PrimaryFSEndpoint;
  std::optional<std::string> SecondaryFSName;
  std::optional<std::string> SecondaryFSEndpoint;
  VSCM_RECORD(EditWorkspaceParams);
};

struct GetAvailableWorkspacesParams : Record {
  std::optional<std::string> ProjectPath;  // the path whose containing workspaces are wanted
  VSCM_RECORD(GetAvailableWorkspacesParams);
};

// The saved workspaces whose root contains the asked path. Read through its constructor that
// takes the code.
class GetAvailableWorkspacesResult : public VorlenResult {
 public:
  // One saved workspace (the set calls its contract AvailableWorkspaceDesc).
  struct WorkspaceDesc {
    std::optional<std::string> Name;
    std::optional<std::string> WorkspacePath;
    std::optional<std::string> ServerName;
    std::optional<std::string> ServerGUID;
    std::optional<std::string> Username;
    VSCM_NESTED_RECORD(WorkspaceDesc);
  };

  GetAvailableWorkspacesResult() : GetAvailableWorkspacesResult(ResultCode::Ok) {}
  explicit GetAvailableWorkspacesResult(ResultCode code)
      : VorlenResult(code), WorkspaceDescriptions(std::vector<WorkspaceDesc>()) {}

  std::optional<std::vector<WorkspaceDesc>> WorkspaceDescriptions;

  VSCM_RECORD(GetAvailableWorkspacesResult);
};

struct GetHistoryParams : Record {
  std::optional<std::string> File;                // one file
  std::optional<std::vector<std::string>> Files;  // several files
  std::optional<std::string> Directory;
  int32_t Count = 50;  // how many entries to give
  VSCM_RECORD(GetHistoryParams);
};

}  // namespace vscm
