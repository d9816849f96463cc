// The administration requests that add and remove file servers, the query for the whole
// file-server database (as JSON text), and the query for the file servers of one repository.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/model/file_server_database.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

// Adds a file server: the server first creates its user account (group "FileServers", sign-in
// by password), then its database entry.
class CreateFSInfoRequest : public AdminRequest {
 public:
  CreateFSInfoRequest() = default;
  CreateFSInfoRequest(std::optional<FileServerInfo> fsInfo, std::optional<std::string> password)
      : FSInfo(std::move(fsInfo)), Password(std::move(password)) {}
  bool Validate() override;

  // Name (also the account's user and login name), backup-server flag and endpoints.
  std::optional<FileServerInfo> FSInfo;
  std::optional<std::string> Password;  // of the account; the server derives its key

  VSCM_REQUEST(CreateFSInfoRequest);
};

// Removes a file server and its user account; "FS-DEFAULT" cannot be removed.
class DeleteFSInfoRequest : public AdminRequest {
 public:
  DeleteFSInfoRequest() = default;
  explicit DeleteFSInfoRequest(std::optional<std::string> fsName) : FSName(std::move(fsName)) {}
  bool Validate() override;

  std::optional<std::string> FSName;

  VSCM_REQUEST(DeleteFSInfoRequest);
};

class GetFSDatabaseRequest : public AdminRequest {
 public:
  VSCM_REQUEST(GetFSDatabaseRequest);
};

class GetFSDatabaseResult : public VorlenResult {
 public:
  GetFSDatabaseResult() = default;
  explicit GetFSDatabaseResult(ResultCode code) : VorlenResult(code) {}

  // The FileServerDatabase as the server last rendered it (indented JSON).
  std::optional<std::string> jsonFSDatabase;

  VSCM_RECORD(GetFSDatabaseResult);
};

class GetRepositoryFSInfoRequest : public UserRequest {
 public:
  GetRepositoryFSInfoRequest() = default;
  explicit GetRepositoryFSInfoRequest(std::optional<std::string> repositoryName)
      : RepositoryName(std::move(repositoryName)) {}
  bool Validate() override;

  std::optional<std::string> RepositoryName;

  VSCM_REQUEST(GetRepositoryFSInfoRequest);
};

class GetRepositoryFSInfoResult : public VorlenResult {
 public:
  GetRepositoryFSInfoResult() = default;
  explicit GetRepositoryFSInfoResult(ResultCode code) : VorlenResult(code) {}

  std::optional<std::string> RepositoryName;  // as the request named it
  // The primary and secondary file servers in the order of the repository's access entries;
  // empty when it has entries but none of those levels, absent when it has none.
  std::optional<std::vector<FileServerInfo>> FileServers;

  VSCM_RECORD(GetRepositoryFSInfoResult);
};

}  // namespace vscm
