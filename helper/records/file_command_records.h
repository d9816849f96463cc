// The records of the file commands: marking files for add, delete and edit, moving, reverting,
// saving, syncing, refreshing and the reconcile status. The five file-operation results share
// one shape: the pending operations per repository link and the editor state of each file named.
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

// Paths of files and of directories, as the file commands take them; null for none.
using HelperPathList = std::optional<std::vector<std::string>>;

struct MarkForAddParams : Record {
  std::optional<std::string> CLID;  // the workspace changelist to work in, as text
  HelperPathList Files;
  HelperPathList Directories;
  VSCM_RECORD(MarkForAddParams);
};

struct MarkForDeleteParams : Record {
  std::optional<std::string> CLID;
  HelperPathList Files;
  HelperPathList Directories;
  VSCM_RECORD(MarkForDeleteParams);
};

struct MarkForEditParams : Record {
  std::optional<std::string> CLID;
  bool Lock = false;  // lock the files as well
  HelperPathList Files;
  HelperPathList Directories;
  VSCM_RECORD(MarkForEditParams);
};

struct MoveParams : Record {
  std::optional<std::string> CLID;
  HelperPathList Files;
  HelperPathList Directories;
  std::optional<std::string> Destination;  // the target path
  VSCM_RECORD(MoveParams);
};

struct RevertParams : Record {
  HelperPathList Files;
  HelperPathList Directories;
  bool UnchangedOnly = false;  // revert only files without changes
  VSCM_RECORD(RevertParams);
};

struct SaveParams : Record {
  bool Lock = false;
  HelperPathList Files;
  VSCM_RECORD(SaveParams);
};

struct ReconcileStatusParams : Record {
  VSCM_RECORD(ReconcileStatusParams);
};

struct RefreshWorkspaceParams : Record {
  VSCM_RECORD(RefreshWorkspaceParams);
};

// The parameters of "Sync".
struct SyncToRevisionParams : Record {
  HelperPathList Files;
  HelperPathList Directories;
  std::optional<std::string> CLID;  // the revision to sync to, as text
  bool Force = false;
  bool SyncOnlyFilesFromChangeList = false;
  bool SyncCurrent = false;
  bool SyncLatest = false;
  std::optional<std::string> DestinationPath;
  VSCM_RECORD(SyncToRevisionParams);
};

// Editor state bits of each file, by workspace-file UID, in the order the files were added.
using FileStatesByWUID = Dictionary<uint64_t, int32_t>;

// The shape of the five file-operation results; each is its own record (the name tells the
// command apart).
class FileOperationCommandResult : public VorlenResult {
 public:
  FileOperationCommandResult() : RepositoryFileOps(std::vector<UERepositoryFileOperations>()) {}

  // The pending operations, grouped per repository link; an empty list when new.
  std::optional<std::vector<UERepositoryFileOperations>> RepositoryFileOps;
  // State bits of each file named in the parameters; null when new.
  std::optional<FileStatesByWUID> FileStatesPerWUID;
};

#define VSCM_HELPER_FILE_OPERATION_RESULT_(Name)   \
  class Name : public FileOperationCommandResult { \
   public:                                         \
    VSCM_RECORD(Name);                             \
  }
VSCM_HELPER_FILE_OPERATION_RESULT_(MarkForAddResult);
VSCM_HELPER_FILE_OPERATION_RESULT_(MarkForDeleteResult);
VSCM_HELPER_FILE_OPERATION_RESULT_(MarkForEditResult);
// The result of "Revert"; the record's name is spelled so on the wire.
VSCM_HELPER_FILE_OPERATION_RESULT_(RervertResult);
VSCM_HELPER_FILE_OPERATION_RESULT_(SaveResult);
#undef VSCM_HELPER_FILE_OPERATION_RESULT_

class ReconcileStatusResult : public VorlenResult {
 public:
  // One file that differs.
  struct FileStatus {
    std::optional<std::string> File;
    bool Modified = false;   // changed on disk
    bool Missing = false;    // missing from disk
    bool Extra = false;      // on disk, not tracked
    bool NotLatest = false;  // not at the latest revision
    int64_t CurrentRevision = 0;
    int64_t LatestRevision = 0;
    bool Link = false;                  // a symbolic link, left alone: never followed or read
    std::optional<std::string> TwinOf;  // a case-only twin of this file, left alone
    VSCM_NESTED_RECORD(FileStatus);
  };

  ReconcileStatusResult() : Files(std::vector<FileStatus>()) {}

  int32_t ModifiedCount = 0;
  int32_t MissingCount = 0;
  int32_t ExtraCount = 0;
  int32_t NotLatestCount = 0;
  std::optional<std::vector<FileStatus>> Files;
  int32_t SkippedLinkCount = 0;
  int32_t CaseOnlyTwinCount = 0;

  VSCM_RECORD(ReconcileStatusResult);
};

}  // namespace vscm
