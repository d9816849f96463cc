// Requests that carry a whole stored record, or its JSON text, to the place that keeps it: the
// server's hand-overs of its user database, file-server database and rules to each branch
// (queued by the server for itself, never accepted from a connection), and the administration
// uploads of a file server's endpoints, the OpenID Connect settings and a repository map.
#pragma once

#include <optional>
#include <string>

#include "protocol/model/file_server_database.h"
#include "protocol/model/oidc_configuration.h"
#include "protocol/model/repository_map.h"
#include "protocol/model/server_rules.h"
#include "protocol/records/vorlen_request.h"

namespace vscm {

class UpdateUserDatabaseRequest : public RepositoryBranchRequest {
 public:
  UpdateUserDatabaseRequest() = default;
  explicit UpdateUserDatabaseRequest(std::optional<std::string> userDatabaseJson)
      : UserDatabaseJson(std::move(userDatabaseJson)) {}

  std::optional<std::string> UserDatabaseJson;  // the indented text of the UserDatabase

  VSCM_REQUEST(UpdateUserDatabaseRequest);
};

class UpdateFileServerDatabaseRequest : public RepositoryBranchRequest {
 public:
  UpdateFileServerDatabaseRequest() = default;
  explicit UpdateFileServerDatabaseRequest(std::optional<std::string> fsDatabaseJson)
      : FSDatabaseJson(std::move(fsDatabaseJson)) {}

  std::optional<std::string> FSDatabaseJson;  // the indented text of the FileServerDatabase

  VSCM_REQUEST(UpdateFileServerDatabaseRequest);
};

class UpdateServerRulesRequest : public RepositoryBranchRequest {
 public:
  UpdateServerRulesRequest() = default;
  explicit UpdateServerRulesRequest(std::optional<ServerRules> newRules)
      : NewRules(std::move(newRules)) {}

  std::optional<ServerRules> NewRules;

  VSCM_REQUEST(UpdateServerRulesRequest);
};

// Replaces the endpoints and the backup flag of the registered file server FSInfo.Name.
class UpdateFSInfoRequest : public AdminRequest {
 public:
  UpdateFSInfoRequest() = default;
  explicit UpdateFSInfoRequest(std::optional<FileServerInfo> fsInfo) : FSInfo(std::move(fsInfo)) {}
  // A file server named by the user-name rule whose endpoints are valid texts of 4 to 256.
  bool Validate() override;

  std::optional<FileServerInfo> FSInfo;

  VSCM_REQUEST(UpdateFSInfoRequest);
};

class UpdateOpenIdConnectConfigurationRequest : public AdminRequest {
 public:
  UpdateOpenIdConnectConfigurationRequest() = default;
  explicit UpdateOpenIdConnectConfigurationRequest(std::optional<OIDCConfiguration> configuration)
      : Configuration(std::move(configuration)) {}
  // A configuration whose clock skew is not negative and whose texts are blank or valid (up to
  // 2048 characters for addresses and scopes, 256 for the others).
  bool Validate() override;

  std::optional<OIDCConfiguration> Configuration;

  VSCM_REQUEST(UpdateOpenIdConnectConfigurationRequest);
};

class UploadRepositoryMapRequest : public AdminRequest {
 public:
  UploadRepositoryMapRequest() = default;
  UploadRepositoryMapRequest(std::optional<::vscm::RepositoryMap> map, bool overwrite)
      : RepositoryMap(std::move(map)), Overwrite(overwrite) {}
  // A valid map.
  bool Validate() override;

  std::optional<::vscm::RepositoryMap> RepositoryMap;
  bool Overwrite = false;  // replaces a stored map of the same name

  VSCM_REQUEST(UploadRepositoryMapRequest);
};

}  // namespace vscm
