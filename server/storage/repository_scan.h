// The start-up scan of the repository folder: which repositories the server loads, and the
// highest changelist id each branch has stored, so that the id sequence can never fall behind
// what is on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/model/server_configuration.h"
#include "server/storage/server_paths.h"

namespace vscm {

// The descriptions read from "Repos/<D>/<D>.json" (backup fallback) whose Name equals D
// exactly, in listing order; of names that differ only in letter case the first listed is
// kept and the others are logged. None when the folder is missing.
std::vector<RepositoryDesc> ScanRepositories(const ServerPaths& paths);

// The highest id among "ChangeLists/<id/1000>/<id/100>/<id>.json" of a branch folder, found by
// descending the highest numbered folders (so the cost does not grow with the history); 0 when
// the branch has none.
uint64_t HighestStoredChangeListId(const std::string& branch_folder);

// "<repositories><repository>/Branches/<branch>/".
std::string BranchFolder(const ServerPaths& paths, const std::string& repository,
                         const std::string& branch);

}  // namespace vscm
