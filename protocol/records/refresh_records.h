// One request per pass brings a workspace everything it mirrors from the central server: per
// repository link the changelists after the one it holds (at most 50 a pass), the pending file
// operations when their time stamp moved, and once the stashes when the stash time stamp moved.
// The server answers each entry through a RefreshWorkspaceRepositoryBranchRequest on the
// branch's thread and nests the branch's answers in one RefreshWorkspaceResult.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/records/change_list_history_records.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// How far a workspace is on one repository link.
class WorkspaceRefreshRepositoryBranchRequestEntry : public Record {
 public:
  // A list of known ids and valid repository and branch names.
  bool Validate() const;

  std::optional<std::string> RepositoryName;
  std::optional<std::string> BranchName;
  uint64_t StartCLID = 0;         // the last changelist the link holds
  uint64_t FileOpsTimeStamp = 0;  // from the last refresh that brought file operations
  std::optional<std::vector<uint64_t>> KnownFileOpIDs = std::vector<uint64_t>();

  VSCM_RECORD(WorkspaceRefreshRepositoryBranchRequestEntry);
};

using WorkspaceRefreshEntries =
    std::vector<std::optional<WorkspaceRefreshRepositoryBranchRequestEntry>>;

// Belongs to no request group: the server answers it on its own thread.
class RefreshWorkspaceRequest : public VorlenRequest {
 public:
  // A list (possibly empty) of entries, each present and valid.
  bool Validate() override;

  std::optional<WorkspaceRefreshEntries> RepositoryBranches = WorkspaceRefreshEntries();
  uint64_t StashTimeStamp = 0;

  VSCM_REQUEST(RefreshWorkspaceRequest);
};

// One entry of a refresh as the branch answers it; the server builds it from the entry.
class RefreshWorkspaceRepositoryBranchRequest : public RepositoryBranchRequest {
 public:
  RefreshWorkspaceRepositoryBranchRequest() = default;
  RefreshWorkspaceRepositoryBranchRequest(std::optional<std::string> repositoryName,
                                          std::optional<std::string> branchName, uint64_t startCLID,
                                          uint64_t fileOpsTimeStamp,
                                          std::optional<std::vector<uint64_t>> knownFileOpIDs)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        StartCLID(startCLID),
        FileOpsTimeStamp(fileOpsTimeStamp),
        KnownFileOpIDs(std::move(knownFileOpIDs)) {}
  explicit RefreshWorkspaceRepositoryBranchRequest(
      const WorkspaceRefreshRepositoryBranchRequestEntry& entry)
      : RefreshWorkspaceRepositoryBranchRequest(entry.RepositoryName, entry.BranchName,
                                                entry.StartCLID, entry.FileOpsTimeStamp,
                                                entry.KnownFileOpIDs) {}
  // The branch names and a list of known ids.
  bool Validate() override;

  uint64_t StartCLID = 0;
  uint64_t FileOpsTimeStamp = 0;
  std::optional<std::vector<uint64_t>> KnownFileOpIDs;

  VSCM_REQUEST(RefreshWorkspaceRepositoryBranchRequest);
};

class RefreshWorkspaceRepositoryBranchResult : public VorlenResult {
 public:
  RefreshWorkspaceRepositoryBranchResult() = default;
  explicit RefreshWorkspaceRepositoryBranchResult(ResultCode code) : VorlenResult(code) {}

  // The branch's changelists after StartCLID, whenever that step was Ok.
  std::optional<RequestChangeListsResult> ChangeLists;
  // Only when the file-operations time stamp moved.
  std::optional<RequestFileOpsResult> FileOperations;
  uint64_t FileOpsTimeStamp = 0;
  bool HasMoreChangeLists = false;

  VSCM_RECORD(RefreshWorkspaceRepositoryBranchResult);
};

class RefreshWorkspaceResult : public VorlenResult {
 public:
  RefreshWorkspaceResult() = default;
  explicit RefreshWorkspaceResult(ResultCode code) : VorlenResult(code) {}

  // One element per entry of the request, at the same position.
  std::optional<std::vector<std::optional<RefreshWorkspaceRepositoryBranchResult>>>
      RepositoryBranches = std::vector<std::optional<RefreshWorkspaceRepositoryBranchResult>>();
  uint64_t StashTimeStamp = 0;
  bool StashesChanged = false;
  // Written through the VorlenResult contract whatever result the server put there.
  std::optional<VorlenResult> StashResult = VorlenResult();
  std::optional<std::vector<std::string>> StashGUIDs = std::vector<std::string>();
  // The stored (indented) text of each stash of StashGUIDs the server still holds.
  std::optional<std::vector<std::string>> StashesAsJson = std::vector<std::string>();

  VSCM_RECORD(RefreshWorkspaceResult);
};

}  // namespace vscm
