// The records of the workspace-changelist, revision, history and pending-operation commands:
// listing, showing, creating, editing, deleting, moving files between and submitting workspace
// changelists, showing a submitted revision, file and directory history, and pending operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record_contract.h"
#include "helper/records/editor_views.h"
#include "protocol/model/change_list.h"
#include "protocol/model/file_operation.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/model/workspace_cl.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

struct ListChangelistsParams : Record {
  VSCM_RECORD(ListChangelistsParams);
};

struct ShowChangelistParams : Record {
  std::optional<std::string> CLID;  // the workspace changelist, as text
  bool IncludeOperations = false;
  VSCM_RECORD(ShowChangelistParams);
};

struct ShowRevisionParams : Record {
  std::optional<std::string> CLID;  // the submitted changelist, as text
  VSCM_RECORD(ShowRevisionParams);
};

struct MoveToChangelistParams : Record {
  std::optional<std::string> CLID;
  std::optional<std::vector<std::string>> Files;
  std::optional<std::string> Description;
  VSCM_RECORD(MoveToChangelistParams);
};

// The parameters of "SubmitWorkspaceChangelist".
struct SubmitWorkspaceCLParams : Record {
  std::optional<std::string> CLID;
  std::optional<std::string> Description;
  VSCM_RECORD(SubmitWorkspaceCLParams);
};

struct SubmitWorkspaceFilesParams : Record {
  std::optional<std::vector<std::string>> Files;
  std::optional<std::string> Description;
  VSCM_RECORD(SubmitWorkspaceFilesParams);
};

struct ListOpsParams : Record {
  std::optional<std::string> Users;         // comma-separated user names to keep
  std::optional<std::string> FileContains;  // text a file name must contain
  // Refresh from the server first. Always written, so that false reaches the reader.
  bool Refresh = true;
  VSCM_RECORD(ListOpsParams);
};

struct CreateChangelistParams : Record {
  std::optional<std::string> Description;
  VSCM_RECORD(CreateChangelistParams);
};

struct DeleteChangelistParams : Record {
  std::optional<std::string> CLID;  // decimal text
  VSCM_RECORD(DeleteChangelistParams);
};

struct EditChangelistParams : Record {
  std::optional<std::string> CLID;  // decimal text
  std::optional<std::string> Description;
  VSCM_RECORD(EditChangelistParams);
};

struct UpdateChangelistsStatusParams : Record {
  VSCM_RECORD(UpdateChangelistsStatusParams);
};

class ListChangelistsResult : public VorlenResult {
 public:
  ListChangelistsResult() : ChangeLists(std::vector<WorkspaceCL>()) {}
  std::optional<std::vector<WorkspaceCL>> ChangeLists;
  VSCM_RECORD(ListChangelistsResult);
};

class ShowChangelistResult : public VorlenResult {
 public:
  ShowChangelistResult() : Operations(std::vector<FileOperation>()) {}
  std::optional<WorkspaceCL> ChangeList;
  int32_t OperationCount = 0;
  std::optional<std::vector<FileOperation>> Operations;
  VSCM_RECORD(ShowChangelistResult);
};

class ShowRevisionResult : public VorlenResult {
 public:
  ShowRevisionResult() : Operations(std::vector<ChangeList::Operation>()) {}
  std::optional<ChangeList> Revision;
  int32_t OperationCount = 0;
  std::optional<std::vector<ChangeList::Operation>> Operations;
  VSCM_RECORD(ShowRevisionResult);
};

class ListOpsResult : public VorlenResult {
 public:
  ListOpsResult() : Operations(std::vector<UEFileOperation>()) {}
  int32_t OperationCount = 0;
  std::optional<std::vector<UEFileOperation>> Operations;
  VSCM_RECORD(ListOpsResult);
};

// The history of a file, of several files or of a directory. Read through its constructor that
// takes the code.
class GetHistoryResult : public VorlenResult {
 public:
  // One changelist that touched the file.
  struct HistoryEntry {
    uint64_t CLID = 0;
    uint64_t TimeStamp = 0;  // UTC ticks, as the changelist holds them
    std::optional<std::string> User;
    std::optional<std::string> Workspace;
    std::optional<std::string> Branch;
    std::optional<std::string> Description;
    std::optional<std::string> Operation;  // the file operation's verb
    uint32_t Revision = 0;
    int64_t FileSize = 0;
    VSCM_NESTED_RECORD(HistoryEntry);
  };
  // The revisions of one of several files asked for.
  struct FileHistory {
    FileHistory() : Revisions(std::vector<HistoryEntry>()) {}
    uint64_t WUID = 0;
    std::optional<std::string> Name;
    std::optional<std::vector<HistoryEntry>> Revisions;
    VSCM_NESTED_RECORD(FileHistory);
  };

  GetHistoryResult() : GetHistoryResult(ResultCode::Ok) {}
  explicit GetHistoryResult(ResultCode code)
      : VorlenResult(code),
        Entries(std::vector<HistoryEntry>()),
        FileHistories(std::vector<FileHistory>()) {}

  std::optional<std::string> TargetType;  // "file", "files" or "directory"
  std::optional<std::string> TargetPath;
  std::optional<std::vector<HistoryEntry>> Entries;
  std::optional<std::vector<FileHistory>> FileHistories;

  VSCM_RECORD(GetHistoryResult);
};

// The answer of "UpdateChangelistsStatus" and of the commands that change workspace changelists.
class UpdateChangelistsStatusResult : public VorlenResult {
 public:
  UpdateChangelistsStatusResult()
      : ChangeLists(std::vector<UEWorkspaceCL>()),
        Stashes(std::vector<StashChangeList>()),
        RepositoryFileOps(std::vector<UERepositoryFileOperations>()) {}
  std::optional<std::vector<UEWorkspaceCL>> ChangeLists;
  std::optional<std::vector<StashChangeList>> Stashes;
  std::optional<std::vector<UERepositoryFileOperations>> RepositoryFileOps;
  VSCM_RECORD(UpdateChangelistsStatusResult);
};

}  // namespace vscm
