// FileServerStatus: a file server's own state, the file "fs.json" at the root of its storage:
// the central servers it serves, their repositories it holds and in which role, how far each
// branch has been replicated here, and the endpoints through which it reaches other file
// servers. The file server owns, changes and saves it under its status lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/dictionary.h"
#include "foundation/json/record_contract.h"
#include "protocol/model/file_server_database.h"

namespace vscm {

struct FileServerStatus {
  // One central server.
  struct ServerStatus {
    // One repository of that server.
    struct RepositoryStatus {
      // One branch of that repository.
      struct BranchStatus {
        // The newest changelist of the branch whose files this file server holds; 0 for none.
        uint64_t CLID = 0;
        // The branch name, equal to the entry's key; may be null.
        std::optional<std::string> Name;

        friend bool operator==(const BranchStatus&, const BranchStatus&) = default;
        VSCM_NESTED_RECORD(BranchStatus);
      };

      std::optional<std::string> Name;
      // This file server's role for the repository.
      FileServerAccess Access = FileServerAccess::NoAccess;
      // Branches by name, compared exactly.
      Dictionary<std::string, BranchStatus> Branches;

      friend bool operator==(const RepositoryStatus&, const RepositoryStatus&) = default;
      VSCM_NESTED_RECORD(RepositoryStatus);
    };

    std::optional<std::string> Name;
    // Repositories by name, compared exactly.
    Dictionary<std::string, RepositoryStatus> Repositories;

    friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
    VSCM_NESTED_RECORD(ServerStatus);
  };

  // The file server's own name; may be null.
  std::optional<std::string> Name;
  // Central servers by name, compared exactly.
  Dictionary<std::string, ServerStatus> Servers;
  // "host:port" of each other file server, by its name.
  Dictionary<std::string, std::string> FSEndpointBindings;

  friend bool operator==(const FileServerStatus&, const FileServerStatus&) = default;
  VSCM_NESTED_RECORD(FileServerStatus);
};

}  // namespace vscm
