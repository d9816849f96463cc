// RepositoryLinkDesc: what a workspace stores about one of its repository links
// ("Repos/<UID>/<UID>.json" under the workspace's metadata folder).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/record_contract.h"

namespace vscm {

class RepositoryLinkDesc : public Record {
 public:
  // GenerateUID of "<repository>/<branch>/<workspace path>"; also the folder and file name.
  uint64_t UID = 0;
  std::optional<std::string> Repository;
  std::optional<std::string> Branch;
  std::optional<std::string> WorkspacePath;
  // The newest changelist recorded for the link; refreshes ask for changelists from here on.
  uint64_t MostRecentCLID = 0;

  VSCM_RECORD(RepositoryLinkDesc);
};

}  // namespace vscm
