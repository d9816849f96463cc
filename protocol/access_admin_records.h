// The administration requests that set or clear a group's access level at one scope of the
// access-rule tree (repository, branch, directory, file), a file's revision limit, and a file
// server's access to a repository. Groups are named by their exact name, directories and files
// by their UIDs. Each is answered with a plain VorlenResult.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/file_server_database.h"
#include "protocol/server_rules.h"
#include "protocol/vorlen_request.h"

namespace vscm {

class SetRepositoryAccessRequest : public AdminRequest {
 public:
  SetRepositoryAccessRequest() = default;
  SetRepositoryAccessRequest(std::optional<std::string> groupName,
                             std::optional<std::string> repositoryName, AccessLevel accessLevel,
                             bool bClearCurrentValue)
      : GroupName(std::move(groupName)),
        RepositoryName(std::move(repositoryName)),
        AccessLvl(accessLevel),
        ClearCurrentValue(bClearCurrentValue) {}
  // A valid group and repository name and a level from NoAccess to SuperUser.
  bool Validate() override;

  std::optional<std::string> GroupName;
  std::optional<std::string> RepositoryName;
  AccessLevel AccessLvl = AccessLevel::NoAccess;
  bool ClearCurrentValue = false;  // removes the group's entry instead of setting AccessLvl

  VSCM_REQUEST(SetRepositoryAccessRequest);
};

class SetBranchAccessRequest : public AdminRequest {
 public:
  SetBranchAccessRequest() = default;
  SetBranchAccessRequest(std::optional<std::string> groupName,
                         std::optional<std::string> repositoryName,
                         std::optional<std::string> branchName, AccessLevel accessLevel,
                         bool bClearCurrentValue)
      : GroupName(std::move(groupName)),
        RepositoryName(std::move(repositoryName)),
        BranchName(std::move(branchName)),
        AccessLvl(accessLevel),
        ClearCurrentValue(bClearCurrentValue) {}
  // As for a repository, and a valid branch name.
  bool Validate() override;

  std::optional<std::string> GroupName;
  std::optional<std::string> RepositoryName;
  std::optional<std::string> BranchName;
  AccessLevel AccessLvl = AccessLevel::NoAccess;
  bool ClearCurrentValue = false;

  VSCM_REQUEST(SetBranchAccessRequest);
};

class SetDirectoryAccessRequest : public AdminRequest {
 public:
  SetDirectoryAccessRequest() = default;
  SetDirectoryAccessRequest(std::optional<std::string> groupName,
                            std::optional<std::string> repositoryName,
                            std::optional<std::string> branchName, uint64_t directoryUID,
                            AccessLevel accessLevel, bool bClearCurrentValue)
      : GroupName(std::move(groupName)),
        RepositoryName(std::move(repositoryName)),
        BranchName(std::move(branchName)),
        DirectoryUID(directoryUID),
        AccessLvl(accessLevel),
        ClearCurrentValue(bClearCurrentValue) {}
  // As for a branch; the UID is not examined.
  bool Validate() override;

  std::optional<std::string> GroupName;
  std::optional<std::string> RepositoryName;
  std::optional<std::string> BranchName;
  uint64_t DirectoryUID = 0;
  AccessLevel AccessLvl = AccessLevel::NoAccess;
  bool ClearCurrentValue = false;

  VSCM_REQUEST(SetDirectoryAccessRequest);
};

class SetFileAccessRequest : public AdminRequest {
 public:
  SetFileAccessRequest() = default;
  SetFileAccessRequest(std::optional<std::string> groupName,
                       std::optional<std::string> repositoryName,
                       std::optional<std::string> branchName, uint64_t fuid,
                       AccessLevel accessLevel, bool bClearCurrentValue)
      : GroupName(std::move(groupName)),
        RepositoryName(std::move(repositoryName)),
        BranchName(std::move(branchName)),
        FUID(fuid),
        AccessLvl(accessLevel),
        ClearCurrentValue(bClearCurrentValue) {}
  // As for a branch; the UID is not examined.
  bool Validate() override;

  std::optional<std::string> GroupName;
  std::optional<std::string> RepositoryName;
  std::optional<std::string> BranchName;
  uint64_t FUID = 0;
  AccessLevel AccessLvl = AccessLevel::NoAccess;
  bool ClearCurrentValue = false;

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
