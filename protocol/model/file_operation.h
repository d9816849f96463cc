// FileOperation: a file a user has opened in a workspace (add, edit, delete, move, lock, unlock
// or revert) and not yet submitted, as the workspace asks for it and the server records it.
// FileOperationList collects one command's operations for one repository link, and
// FileOperationSubmitInfo names a pending operation for submission with what it will become.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record_contract.h"
#include "protocol/model/change_list.h"

namespace vscm {

struct FileOperation : Record {
  FileOperation() = default;
  // Sets Repo, B, RL, W, F, RUID, Op and R; MS and MD stay null, everything else default.
  FileOperation(std::string repository, std::string branch, uint64_t repository_link_id,
                std::string workspace, std::string file, uint64_t fuid, std::string op,
                uint32_t file_revision);

  // A copy with every member, SID included.
  FileOperation CloneMe() const { return *this; }
  // The check a file-operation request applies to each of its operations: U absent or a valid
  // user name, W a name of 1 to 64 characters, Repo and B valid repository and branch names,
  // Op 1 to 10 and F 1 to 4096 characters without control characters. The verb is not checked
  // against the seven verbs here.
  bool IsValid() const;

  // Id of the pending operation, given by the server when it records it; 0 until then.
  uint64_t SID = 0;
  // The user who opened the file (the server sets it); may be null.
  std::optional<std::string> U;
  // Workspace name; may be null.
  std::optional<std::string> W;
  // Repository name; may be null.
  std::optional<std::string> Repo;
  // Branch name; may be null.
  std::optional<std::string> B;
  // UID of the workspace's repository link the file was opened through.
  uint64_t RL = 0;
  // The verb, any text as read; may be null.
  std::optional<std::string> Op;
  // For a "delete": the deletion also obliterates the file's history.
  bool Obliterate = false;
  // Repository file name; may be null.
  std::optional<std::string> F;
  // Repository file UID of F.
  uint64_t RUID = 0;
  // The revision the operation will create.
  uint32_t R = 0;
  // Move source, on the "add" half of a move; null otherwise.
  std::optional<ChangeList::MoveInformation> MS;
  // Move destination, on the "delete" half of a move; null otherwise.
  std::optional<ChangeList::MoveInformation> MD;
  // File size in bytes, set when a submission starts.
  int64_t FS = 0;
  // MD5 of the content, set when a submission starts and completes.
  UInt128 MD5 = 0;

  VSCM_RECORD(FileOperation);
};

// The content of a branch's "FileOps/ops.json": every pending operation of the branch. A null
// element reads as none, so one damaged entry does not hide the others.
using FileOperationArray = std::vector<std::optional<FileOperation>>;

struct FileOperationList : Record {
  FileOperationList() : FileOps(std::vector<FileOperation>()) {}
  // The operations; an empty list when new, null only when read as null.
  std::optional<std::vector<FileOperation>> FileOps;

  VSCM_RECORD(FileOperationList);
};

struct FileOperationSubmitInfo : Record {
  // The SID of the pending operation.
  uint64_t OperationId = 0;
  // The revision the submission creates for the file.
  uint32_t Revision = 0;
  // Size in bytes of the workspace's file for an "add" or an "edit"; 0 for a "delete".
  int64_t FileSize = 0;
  // MD5 of the content; the workspace sends 0.
  UInt128 MD5 = 0;

  VSCM_RECORD(FileOperationSubmitInfo);
};

}  // namespace vscm
