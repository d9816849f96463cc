#include "server/branches/branch_services.h"

#include "server/startup/vorlen_server.h"

namespace vscm {

BranchServices BranchServices::ForServer(VorlenServer& server) {
  BranchServices s;
  s.RepositoriesFolder = server.paths().Repositories;
  s.NextFileOpId = [&server] { return server.ObtainNextAvailableFileOpId(); };
  s.UserDatabaseText = [&server] { return server.store().UserDatabaseText(); };
  s.FileServerDatabaseText = [&server] { return server.store().FileServerDatabaseText(); };
  s.RulesText = [&server] { return server.store().RulesText(); };
  s.FileServers = &server.file_servers();
  s.ServerName = [&server] {
    auto lock = server.store().LockConfiguration();
    return server.store().configuration().Name.value_or("");
  };
  return s;
}

}  // namespace vscm
