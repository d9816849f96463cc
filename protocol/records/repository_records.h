// The records with which clients create and delete repositories and branches and ask the server
// about repositories, branches and directories. Changelist ids and UIDs are unsigned 64-bit
// values and travel as unsigned numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto/crypto.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// Creates a repository with one branch "main".
class CreateRepositoryRequest : public AdminRequest {
 public:
  CreateRepositoryRequest() = default;
  explicit CreateRepositoryRequest(std::optional<std::string> repositoryName)
      : RepositoryName(std::move(repositoryName)) {}
  bool Validate() override;

  std::optional<std::string> RepositoryName;

  VSCM_REQUEST(CreateRepositoryRequest);
};

// Deletes a repository with its stored data. Nothing in the system sends it.
class DeleteRepositoryRequest : public AdminRequest {
 public:
  DeleteRepositoryRequest() = default;
  explicit DeleteRepositoryRequest(std::optional<std::string> repositoryName)
      : RepositoryName(std::move(repositoryName)) {}
  bool Validate() override;

  std::optional<std::string> RepositoryName;

  VSCM_REQUEST(DeleteRepositoryRequest);
};

// Deletes one branch with its stored data and access rules; the server passes it on to the
// repository's worker as a DeleteBranchRequest.
class DeleteRepositoryBranchRequest : public AdminRequest {
 public:
  DeleteRepositoryBranchRequest() = default;
  DeleteRepositoryBranchRequest(std::optional<std::string> repositoryName,
                                std::optional<std::string> branchName)
      : RepositoryName(std::move(repositoryName)), BranchName(std::move(branchName)) {}
  bool Validate() override;

  std::optional<std::string> RepositoryName;
  std::optional<std::string> BranchName;

  VSCM_REQUEST(DeleteRepositoryBranchRequest);
};

// Creates a branch from an existing branch of the same repository.
class CreateBranchRequest : public RepositoryRequest {
 public:
  CreateBranchRequest() = default;
  CreateBranchRequest(std::optional<std::string> repositoryName,
                      std::optional<std::string> parentBranchName,
                      std::optional<std::string> newBranchName, uint64_t changeListId)
      : RepositoryRequest(std::move(repositoryName)),
        BranchName(std::move(parentBranchName)),
        NewBranchName(std::move(newBranchName)),
        CLID(changeListId) {}
  // The parent branch name is not checked.
  bool Validate() override;

  std::optional<std::string> BranchName;     // the parent branch
  std::optional<std::string> NewBranchName;  // must not exist yet
  uint64_t CLID = 0;  // the parent's changelist the new branch starts at (its root revision)

  VSCM_REQUEST(CreateBranchRequest);
};

class DeleteBranchRequest : public RepositoryRequest {
 public:
  DeleteBranchRequest() = default;
  DeleteBranchRequest(std::optional<std::string> repositoryName,
                      std::optional<std::string> branchName)
      : RepositoryRequest(std::move(repositoryName)), BranchName(std::move(branchName)) {}
  bool Validate() override;

  std::optional<std::string> BranchName;

  VSCM_REQUEST(DeleteBranchRequest);
};

class GetRepositoryInfoRequest : public UserRequest {
 public:
  GetRepositoryInfoRequest() = default;
  explicit GetRepositoryInfoRequest(std::optional<std::string> repositoryName)
      : RepositoryName(std::move(repositoryName)) {}
  bool Validate() override;

  std::optional<std::string> RepositoryName;

  VSCM_REQUEST(GetRepositoryInfoRequest);
};

// A repository's branches and the registered file servers that serve it; a failure carries
// Code only.
class GetRepositoryInfoResult : public VorlenResult {
 public:
  // One file server of the repository.
  struct FSLink {
    std::optional<std::string> FSName;  // also the name of its user account
    // The key the file server registered with; results sent to clients carry it empty.
    std::optional<VorlenKey> FSKey;
    VSCM_NESTED_RECORD(FSLink);
  };

  GetRepositoryInfoResult() = default;
  explicit GetRepositoryInfoResult(ResultCode code) : VorlenResult(code) {}

  std::optional<std::vector<std::string>> BranchNames;  // in the repository's order
  // Present only when the primary file server has registered since the server started.
  std::optional<FSLink> PrimaryFileServer;
  // The registered secondary file servers; the server always fills it.
  std::optional<std::vector<FSLink>> SecondaryFileServers;

  VSCM_RECORD(GetRepositoryInfoResult);
};

// Own members, not those of RepositoryBranchRequest: a user request.
class GetRepositoryBranchInfoRequest : public UserRequest {
 public:
  GetRepositoryBranchInfoRequest() = default;
  GetRepositoryBranchInfoRequest(std::optional<std::string> repositoryName,
                                 std::optional<std::string> branchName)
      : RepositoryName(std::move(repositoryName)), BranchName(std::move(branchName)) {}
  bool Validate() override;

  std::optional<std::string> RepositoryName;
  std::optional<std::string> BranchName;

  VSCM_REQUEST(GetRepositoryBranchInfoRequest);
};

// One branch's lineage and latest changelist; a failure carries Code only.
class GetRepositoryBranchInfoResult : public VorlenResult {
 public:
  GetRepositoryBranchInfoResult() = default;
  explicit GetRepositoryBranchInfoResult(ResultCode code) : VorlenResult(code) {}

  std::optional<std::string> RepositoryName;
  std::optional<std::string> ParentBranchName;  // "root" for a repository's first branch
  std::optional<std::string> GUID;              // never filled by the server
  uint64_t RootRevisionCLID = 0;                // 0 for "main"
  uint64_t LatestCLID = 0;                      // 0 while the branch holds no changelist

  VSCM_RECORD(GetRepositoryBranchInfoResult);
};

// The contents of one directory of a branch. Nothing in the system sends it.
class GetDirectoryInfoRequest : public RepositoryBranchRequest {
 public:
  GetDirectoryInfoRequest() = default;
  GetDirectoryInfoRequest(std::optional<std::string> repositoryName,
                          std::optional<std::string> branchName, uint64_t directoryUID)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        DirectoryUID(directoryUID) {}

  uint64_t DirectoryUID = 0;  // UID of the directory's "/"-rooted path; 0 is the root "/"

  VSCM_REQUEST(GetDirectoryInfoRequest);
};

// A directory's direct sub-directories and files, in the order the branch first recorded them;
// Code only for a UID that names no directory.
class GetDirectoryInfoResult : public VorlenResult {
 public:
  GetDirectoryInfoResult() = default;
  explicit GetDirectoryInfoResult(ResultCode code) : VorlenResult(code) {}

  std::optional<std::vector<std::string>> DirectoryNames;  // full paths from the branch root
  std::optional<std::vector<std::string>> FileNames;       // as the changelists name them

  VSCM_RECORD(GetDirectoryInfoResult);
};

// A record of the vocabulary that no request is answered with.
class GetIgnoreRulesResult : public VorlenResult {
 public:
  GetIgnoreRulesResult() = default;
  explicit GetIgnoreRulesResult(ResultCode code) : VorlenResult(code) {}

  std::optional<std::string> IgnoreRules;

  VSCM_RECORD(GetIgnoreRulesResult);
};

}  // namespace vscm
