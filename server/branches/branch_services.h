// BranchServices: what a branch needs of its server: where repositories are stored, the
// server-wide file-operation id counter, the server's cached texts of the user database,
// the file-server database and the rules, and the file servers that contracts go to. Branches take
// the cached texts rather than re-reading files that the server may be saving at that moment; a
// missing text counts as empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vscm {

class VorlenServer;
class FileServerConnections;

struct BranchServices {
  // "<server base path>Repos/".
  std::string RepositoriesFolder;
  // The next file-operation id, unique across every branch of the server.
  std::function<int64_t()> NextFileOpId;
  std::function<std::shared_ptr<const std::string>()> UserDatabaseText;
  std::function<std::shared_ptr<const std::string>()> FileServerDatabaseText;
  std::function<std::shared_ptr<const std::string>()> RulesText;
  // The registered file servers (not owned; null without a running server) and the server's
  // name, for the contracts of attachments.
  FileServerConnections* FileServers = nullptr;
  std::function<std::string()> ServerName;

  // The services of a running server (which must outlive the branches).
  static BranchServices ForServer(VorlenServer& server);
};

}  // namespace vscm
