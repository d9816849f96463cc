// WorkspaceDesc: the stored description of one workspace ("workspaces/<name>.json"): the
// server it belongs to, its repository map, where it lives, the file servers it prefers and its
// display settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"
#include "protocol/model/repository_map.h"

namespace vscm {

struct WorkspaceDesc : Record {
  // A file server the workspace prefers, and the endpoint it reaches it through.
  struct PreferredEndpoint {
    // The file server's name as the file-server database lists it; may be null.
    std::optional<std::string> FSName;
    // "host:port"; may be null.
    std::optional<std::string> Endpoint;

    friend bool operator==(const PreferredEndpoint&, const PreferredEndpoint&) = default;
    VSCM_NESTED_RECORD(PreferredEndpoint);
  };

  // Name and GUID text of the server the workspace belongs to; may be null.
  std::optional<std::string> ServerName;
  std::optional<std::string> ServerGUID;
  // The repository map the workspace follows; may be null.
  std::optional<::vscm::RepositoryMap> RepositoryMap;
  // Root folder of the workspace, a full path with "/" separators; may be null.
  std::optional<std::string> WorkspacePath;
  // The workspace's name (the file is named after it); may be null.
  std::optional<std::string> Name;
  // The owning user; may be null.
  std::optional<std::string> Username;
  // The highest changelist id processed from any repository link.
  uint64_t MostRecentCLID = 0;
  // Preferred primary and secondary file servers; null when none.
  std::optional<PreferredEndpoint> PrimaryFS;
  std::optional<PreferredEndpoint> SecondaryFS;
  // Display settings.
  bool ShowIgnoredFiles = false;
  bool ShowOnlyIgnoredFiles = false;
  bool ShowDeletedFiles = false;
  bool ShowAccessRightsOnFiles = false;
  bool ShowRepositoryOnFiles = false;
  // A rebuild of the workspace's metadata is pending.
  bool HardResetRequested = false;

  VSCM_RECORD(WorkspaceDesc);
};

}  // namespace vscm
