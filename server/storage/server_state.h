// ServerState: the whole stored state of a central server, as start-up creates or loads it:
// the server-level stores, the id sequence, the stashes and the repository descriptions. Open
// runs the storage half of the start-up sequence (the keys pass phrase, loading or creating the
// files, the cached texts, the repository scan and the id counters), so the server and tools
// that need the same state (crash tests, benchmarks) go through one path.
#pragma once

#include <string_view>
#include <vector>

#include "foundation/text/log_manager.h"
#include "foundation/values/result.h"
#include "protocol/model/server_configuration.h"
#include "server/storage/server_id_sequence.h"
#include "server/storage/server_paths.h"
#include "server/storage/server_store.h"
#include "server/storage/stash_store.h"

namespace vscm {

class ServerState {
 public:
  ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // Creates the stored files of a new server when `paths.Base` does not exist, else loads them,
  // stopping at the first failure; then caches the texts, scans the repositories and saves the
  // id sequence raised above every stored id. A failure's message is the start-up error text.
  Status Open(const ServerPaths& paths, std::string_view server_name);

  ServerStore& store() { return store_; }
  const ServerStore& store() const { return store_; }
  ServerIdSequence& ids() { return ids_; }
  StashStore& stashes() { return stashes_; }
  const std::vector<RepositoryDesc>& repositories() const { return repositories_; }
  // Changed by repository creation and deletion on the worker, under the configuration lock.
  std::vector<RepositoryDesc>& repositories() { return repositories_; }

 private:
  Status LoadExisting();
  void CreateNew(std::string_view server_name);
  Status ComputeIdCounters();

  LogManager::AotLog& log_;
  ServerStore store_;
  ServerIdSequence ids_;
  StashStore stashes_;
  std::vector<RepositoryDesc> repositories_;
};

}  // namespace vscm
