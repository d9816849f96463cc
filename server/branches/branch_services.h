// BranchServices: what a branch needs of its server: where repositories are stored, the
// server-wide file-operation id counter, the server's cached texts of the user database,
// the file-server database and the rules, and for submissions, pulls and attachments the
// server's name, its id sequence, its file-server links, its events and its repository queues.
// Branches take the cached texts rather than re-reading files that the server may be saving at
// that moment; a missing text counts as empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/values/result.h"
#include "protocol/model/file_server_database.h"
#include "protocol/model/server_rules.h"
#include "server/branches/shared_parse.h"
#include "server/startup/init_params.h"

namespace vscm {

class VorlenServer;
class RequestContext;
class FileServerConnections;
struct FileServerConnection;

struct BranchServices {
  // "<server base path>Repos/".
  std::string RepositoriesFolder;
  // The next file-operation id, unique across every branch of the server.
  std::function<int64_t()> NextFileOpId;
  std::function<std::shared_ptr<const std::string>()> UserDatabaseText;
  std::function<std::shared_ptr<const std::string>()> FileServerDatabaseText;
  std::function<std::shared_ptr<const std::string>()> RulesText;
  // Readings of the two texts shared by the server's branches; null: each branch reads its own.
  std::shared_ptr<SharedParse<FileServerDatabase>> FileServerDatabaseParse;
  std::shared_ptr<SharedParse<ServerRules>> RulesParse;
  // The registered file servers (not owned; null without a running server), for the contracts
  // of attachments.
  FileServerConnections* FileServers = nullptr;

  // The server's name (the first segment of stored-file paths on file servers).
  std::string ServerName;
  // The most operations one recorded changelist holds; a larger submission is split.
  size_t MaxOperationsPerChangeList = VorlenServerInitParams().MaxOperationsPerChangeList;
  // The next id of the server's persisted sequence (changelist ids); null: none can be had.
  std::function<Result<uint64_t>()> NextServerId;
  // The link of the repository's primary file server, or of a file server by name; null when
  // none is registered. Null functions count as no file server.
  std::function<std::shared_ptr<FileServerConnection>(const std::string&)> PrimaryFileServer;
  std::function<std::shared_ptr<FileServerConnection>(const std::string&)> FileServerByName;
  // Raises an event without argument on every registered file server.
  std::function<void(const std::string&)> RaiseEventOnFileServers;
  // Queues a request on the queue of the branch's own repository (by name).
  std::function<void(const std::string&, std::shared_ptr<RequestContext>)> QueueOnRepository;

  // The services of a running server (which must outlive the branches).
  static BranchServices ForServer(VorlenServer& server);
};

}  // namespace vscm
