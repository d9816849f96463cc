// The central server's own stored records: its configuration ("VorlenServer.json"), its id
// sequence ("ServerIdSequence.json") and the description of each repository and its branches
// ("Repos/<repository>/<repository>.json").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"
#include "foundation/values/version.h"
#include "protocol/model/oidc_configuration.h"

namespace vscm {

struct ServerConfiguration {
  static constexpr std::string_view kFileName = "VorlenServer.json";

  // A fresh random GUID; kept for the life of the server's storage.
  ServerConfiguration();

  std::optional<OIDCConfiguration> OIDC = OIDCConfiguration();
  std::optional<std::string> Name;
  std::optional<std::string> GUID;
  // Nothing sets it; a value read from the file is written back unchanged.
  std::optional<vscm::Version> Version;

  VSCM_NESTED_RECORD(ServerConfiguration);
};

struct ServerIdContainer {
  static constexpr std::string_view kFileName = "ServerIdSequence.json";
  static constexpr uint64_t kFirstId = 1000;

  // The next id of the server-wide sequence (changelists, stashes, allocated ids).
  uint64_t NextAvailableId = kFirstId;

  VSCM_NESTED_RECORD(ServerIdContainer);
};

struct BranchDesc {
  std::optional<std::string> Name;
  std::optional<std::string> RepositoryName;
  // "root" for a repository's first branch "main".
  std::optional<std::string> ParentBranchName;
  // The parent's changelist at which the branch starts; 0 for "main".
  uint64_t RootRevisionCLID = 0;

  VSCM_NESTED_RECORD(BranchDesc);
};

struct RepositoryDesc {
  int32_t VersionMajor = 1;
  int32_t VersionMinor = 0;
  // Equal to the name of the repository's folder.
  std::optional<std::string> Name;
  std::vector<BranchDesc> Branches;

  VSCM_NESTED_RECORD(RepositoryDesc);
};

// The stored description of one repository link of a workspace ("Repos/<UID>/<UID>.json").
struct RepositoryLinkDesc : Record {
  // Utils::GenerateUID of "<repository>/<branch>/<workspace path>"; names the link's folder.
  uint64_t UID = 0;
  std::optional<std::string> Repository;
  std::optional<std::string> Branch;
  std::optional<std::string> WorkspacePath;
  // The most recent changelist of the branch the link holds; 0 for a new link.
  uint64_t MostRecentCLID = 0;

  VSCM_RECORD(RepositoryLinkDesc);
};

}  // namespace vscm
