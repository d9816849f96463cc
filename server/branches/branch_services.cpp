/*
 * Fills in what a branch needs of its running server. Folder, name and operation limit are plain
 * values taken once, while ids, texts, links, events and queues go through functions that ask the
 * server at each call. These functions hold a reference to the server.
 */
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
  s.FileServerDatabaseParse = server.file_server_database_parse();
  s.RulesParse = server.rules_parse();
  s.FileServers = &server.file_servers();
  s.ServerName = server.ServerName();
  s.MaxOperationsPerChangeList = server.MaxOperationsPerChangeList();
  s.NextServerId = [&server] { return server.ObtainNextAvailableServerId(); };
  // The registry's mutex is held only for the lookup; the returned shared pointer keeps the link
  // alive after it is released.
  s.PrimaryFileServer = [&server](const std::string& repository) {
    MutexLock lock(server.file_servers().mutex());
    return server.file_servers().GetPrimaryFSForRepository(repository);
  };
  s.FileServerByName = [&server](const std::string& name) {
    MutexLock lock(server.file_servers().mutex());
    return server.file_servers().GetFSConnectionByName(name);
  };
  s.RaiseEventOnFileServers = [&server](const std::string& event) {
    server.RaiseEventOnFileServers(event);
  };
  s.QueueOnRepository = [&server](const std::string& repository,
                                  std::shared_ptr<RequestContext> context) {
    if (Repository* repo = server.FindRepository(repository)) {
      repo->AddRequest(std::move(context));
    } else {
      // No queue will run this request, so its context gets its result here.
      context->set_Result(std::make_shared<VorlenResult>(ResultCode::InvalidRepository));
    }
  };
  return s;
}

}  // namespace vscm
