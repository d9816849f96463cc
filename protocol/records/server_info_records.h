// The records with which a client asks the server about itself and obtains server-wide values:
// its identity, version, readable repositories and repository maps; the identity-provider
// configuration; fresh identifiers from the server's id sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/values/version.h"
#include "protocol/model/oidc_configuration.h"
#include "protocol/model/repository_map.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

class GetServerInfoRequest : public UserRequest {
 public:
  VSCM_REQUEST(GetServerInfoRequest);
};

// A caller the server does not know as a user gets Code InvalidUser and nothing else.
class GetServerInfoResult : public VorlenResult {
 public:
  GetServerInfoResult() = default;
  explicit GetServerInfoResult(ResultCode code) : VorlenResult(code) {}

  std::optional<std::string> Name;
  std::optional<std::string> GUID;  // the server's GUID as text
  std::optional<std::string> MachineName;
  std::optional<vscm::Version> Version;  // of the server program
  // Repositories at least one of the caller's groups may read, in the server's order.
  std::optional<std::vector<std::string>> RepositoryNames;
  // Every repository map of the server, by map name.
  std::optional<vscm::RepositoryMaps> RepositoryMaps;

  VSCM_RECORD(GetServerInfoResult);
};

// Carries a program version; nothing in the system requests or produces it.
class GetLatestSoftwareVersionResult : public VorlenResult {
 public:
  GetLatestSoftwareVersionResult() = default;
  explicit GetLatestSoftwareVersionResult(ResultCode code) : VorlenResult(code) {}

  std::optional<Version> LatestVersion;

  VSCM_RECORD(GetLatestSoftwareVersionResult);
};

class GetOpenIdConnectConfigurationRequest : public AdminRequest {
 public:
  VSCM_REQUEST(GetOpenIdConnectConfigurationRequest);
};

// For a caller with server administration rights; others get a plain AdminError result.
// Read through its constructor (code, configuration).
class GetOpenIdConnectConfigurationResult : public VorlenResult {
 public:
  GetOpenIdConnectConfigurationResult() = default;
  GetOpenIdConnectConfigurationResult(ResultCode code,
                                      std::optional<OIDCConfiguration> configuration)
      : VorlenResult(code), Configuration(std::move(configuration)) {}

  std::optional<OIDCConfiguration> Configuration;  // absent when the server has none

  VSCM_RECORD(GetOpenIdConnectConfigurationResult);
};

class AllocateServerIdRequest : public UserRequest {
 public:
  VSCM_REQUEST(AllocateServerIdRequest);
};

class AllocateServerIdResult : public VorlenResult {
 public:
  AllocateServerIdResult() = default;
  explicit AllocateServerIdResult(ResultCode code) : VorlenResult(code) {}

  uint64_t Id = 0;  // at least 1000; the sequence is saved before the answer goes out

  VSCM_RECORD(AllocateServerIdResult);
};

}  // namespace vscm
