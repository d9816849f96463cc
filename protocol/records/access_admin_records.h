// The administration requests that set or clear a group's access level at one scope of the
// access-rule tree (repository, branch, directory, file), a file's revision limit, and a file
// server's access to a repository. Groups are named by their exact name, directories and files
// by their UIDs. Each is answered with a plain VorlenResult.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/model/file_server_database.h"
#include "protocol/model/server_rules.h"
#include "protocol/records/vorlen_request.h"

namespace vscm {

// What the four group-level requests share; the JSON order is each record's own table.
class GroupAccessRequest : public AdminRequest {
 public:
  // A valid group and repository name and a level from NoAccess to SuperUser.
  bool Validate() override;

  std::optional<std::string> GroupName;  // matched exactly against the server's group names
  std::optional<std::string> RepositoryName;
  AccessLevel AccessLvl = AccessLevel::NoAccess;
  bool ClearCurrentValue = false;  // removes the group's entry instead of setting AccessLvl

 protected:
  GroupAccessRequest() = default;
  GroupAccessRequest(std::optional<std::string> groupName,
                     std::optional<std::string> repositoryName, AccessLevel accessLevel,
                     bool bClearCurrentValue)
      : GroupName(std::move(groupName)),
        RepositoryName(std::move(repositoryName)),
        AccessLvl(accessLevel),
        ClearCurrentValue(bClearCurrentValue) {}
};

// A group-level request at or below a branch.
class BranchGroupAccessRequest : public GroupAccessRequest {
 public:
  // As for a repository, and a valid branch name.
  bool Validate() override;

  std::optional<std::string> BranchName;

 protected:
  BranchGroupAccessRequest() = default;
  BranchGroupAccessRequest(std::optional<std::string> groupName,
                           std::optional<std::string> repositoryName,
                           std::optional<std::string> branchName, AccessLevel accessLevel,
                           bool bClearCurrentValue)
      : GroupAccessRequest(std::move(groupName), std::move(repositoryName), accessLevel,
                           bClearCurrentValue),
        BranchName(std::move(branchName)) {}
};

class SetRepositoryAccessRequest : public GroupAccessRequest {
 public:
  SetRepositoryAccessRequest() = default;
  SetRepositoryAccessRequest(std::optional<std::string> groupName,
                             std::optional<std::string> repositoryName, AccessLevel accessLevel,
                             bool bClearCurrentValue)
      : GroupAccessRequest(std::move(groupName), std::move(repositoryName), accessLevel,
                           bClearCurrentValue) {}

  VSCM_REQUEST(SetRepositoryAccessRequest);
};

class SetBranchAccessRequest : public BranchGroupAccessRequest {
 public:
  SetBranchAccessRequest() = default;
  SetBranchAccessRequest(std::optional<std::string> groupName,
                         std::optional<std::string> repositoryName,
                         std::optional<std::string> branchName, AccessLevel accessLevel,
                         bool bClearCurrentValue)
      : BranchGroupAccessRequest(std::move(groupName), std::move(repositoryName),
                                 std::move(branchName), accessLevel, bClearCurrentValue) {}

  VSCM_REQUEST(SetBranchAccessRequest);
};

// The UID is not examined by Validate.
class SetDirectoryAccessRequest : public BranchGroupAccessRequest {
 public:
  SetDirectoryAccessRequest() = default;
  SetDirectoryAccessRequest(std::optional<std::string> groupName,
                            std::optional<std::string> repositoryName,
                            std::optional<std::string> branchName, uint64_t directoryUID,
                            AccessLevel accessLevel, bool bClearCurrentValue)
      : BranchGroupAccessRequest(std::move(groupName), std::move(repositoryName),
                                 std::move(branchName), accessLevel, bClearCurrentValue),
        DirectoryUID(directoryUID) {}

  uint64_t DirectoryUID = 0;

  VSCM_REQUEST(SetDirectoryAccessRequest);
};

// The UID is not examined by Validate.
class SetFileAccessRequest : public BranchGroupAccessRequest {
 public:
  SetFileAccessRequest() = default;
  SetFileAccessRequest(std::optional<std::string> groupName,
                       std::optional<std::string> repositoryName,
                       std::optional<std::string> branchName, uint64_t fuid,
                       AccessLevel accessLevel, bool bClearCurrentValue)
      : BranchGroupAccessRequest(std::move(groupName), std::move(repositoryName),
                                 std::move(branchName), accessLevel, bClearCurrentValue),
        FUID(fuid) {}

  uint64_t FUID = 0;

  VSCM_REQUEST(SetFileAccessRequest);
};

// Sets the revision limit of one file of branch "main".
class SetFileMaximumRevisionsRequest : public AdminRequest {
 public:
  SetFileMaximumRevisionsRequest() = default;
  SetFileMaximumRevisionsRequest(std::optional<std::string> repositoryName,
                                 std::optional<std::string> branchName, uint64_t fuid,
                                 int32_t maximumRevisions, bool bClearCurrentValue)
      : RepositoryName(std::move(repositoryName)),
        BranchName(std::move(branchName)),
        FUID(fuid),
        MaximumRevisions(maximumRevisions),
        ClearCurrentValue(bClearCurrentValue) {}
  // Valid repository and branch names.
  bool Validate() override;

  std::optional<std::string> RepositoryName;
  std::optional<std::string> BranchName;
  uint64_t FUID = 0;
  int32_t MaximumRevisions = 0;
  bool ClearCurrentValue = false;  // resets the limit to unlimited (-1)

  VSCM_REQUEST(SetFileMaximumRevisionsRequest);
};

class SetFSAccessToRepositoryRequest : public AdminRequest {
 public:
  SetFSAccessToRepositoryRequest() = default;
  SetFSAccessToRepositoryRequest(std::optional<std::string> fsName,
                                 std::optional<std::string> repositoryName, FileServerAccess access)
      : FSName(std::move(fsName)), RepositoryName(std::move(repositoryName)), Access(access) {}
  // A file-server name by the user-name rule, a valid repository name and an access from
  // NoAccess to Primary.
  bool Validate() override;

  std::optional<std::string> FSName;
  std::optional<std::string> RepositoryName;
  FileServerAccess Access = FileServerAccess::NoAccess;  // NoAccess is stored, not removed

  VSCM_REQUEST(SetFSAccessToRepositoryRequest);
};

}  // namespace vscm
