// The exchange with which a backup file server copies the central server's stored state. Most
// members of the result are whole indented JSON texts carried as strings, so the receiver can
// store them as files unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/model/server_configuration.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

class GetServerBackupDataRequest : public UserRequest {
 public:
  VSCM_REQUEST(GetServerBackupDataRequest);
};

// A copy of the server's stored state. A failure carries only Code and the (always present,
// empty) list of repository descriptions.
class GetServerBackupDataResult : public VorlenResult {
 public:
  GetServerBackupDataResult() = default;
  explicit GetServerBackupDataResult(ResultCode code) : VorlenResult(code) {}

  std::optional<std::string> UserDatabase;         // indented UserDatabase
  std::optional<std::string> FSDatabase;           // indented FileServerDatabase
  std::optional<std::string> Rules;                // indented ServerRules
  std::optional<std::string> ServerConfiguration;  // indented ServerConfiguration
  // The key store as indented JSON, encrypted as the server's key file is.
  std::optional<std::string> Keys;
  std::optional<std::string> RepositoryMaps;    // object: map name -> RepositoryMap
  std::optional<std::string> StashChangeLists;  // array of StashChangeList
  // Object: stash GUID -> array of ChangeListAttachment.
  std::optional<std::string> StashAttachmentsMetadata;
  // Object: path relative to the server's base folder ("/" separators) -> the file's text.
  std::optional<std::string> ChangeListMetadataFiles;
  // Nested records, not text; both constructors start it empty.
  std::optional<std::vector<RepositoryDesc>> RepositoryDescriptions = std::vector<RepositoryDesc>();

  VSCM_RECORD(GetServerBackupDataResult);
};

}  // namespace vscm
