// Stand-ins for engine operations another branch builds (the file-server endpoint and
// connection); dropped when those land.
#include "foundation/net/endpoint.h"
#include "workspace/engine/workspace.h"

namespace vscm {
std::string Workspace::GetEndpointForFileServer(const std::string& name) {
  const WorkspaceDesc desc = Description();
  for (const auto& preferred : {desc.PrimaryFS, desc.SecondaryFS}) {
    // The workspace's own two servers come before the database, the primary before the secondary.
    // A match by name ends the search even when it carries no endpoint; the answer is then empty
    // and the database is not asked.
    if (preferred && preferred->FSName == name) return preferred->Endpoint.value_or("");
  }
  if (file_server_database_) {
    if (const FileServerInfo* info = file_server_database_->GetFileServerInfo(name)) {
      if (!info->Endpoints.empty()) return info->Endpoints.front();
    }
  }
  return "";
}

Result<std::unique_ptr<DataTransferClient>> Workspace::ConnectToFSEndpoint(
    const std::string& endpoint, uint64_t id, bool push, const std::optional<std::string>& sha256,
    const std::optional<std::string>&) {
  // Failures keep their kinds apart: text that does not parse as an endpoint gives
  // CannotResolveHost, while a missing client, a pull or a refused connection gives
  // ConnectionToFileServerFailed.
  std::string host;
  int port = 0;
  if (!Utils::ParseEndpoint(endpoint, &host, &port)) {
    return Status(ResultCode::CannotResolveHost, "cannot resolve '" + endpoint + "'");
  }
  if (!client_ || !push) return Status(ResultCode::ConnectionToFileServerFailed, "no client");
  // The contract id travels with the user name, which ties this connection to one push contract.
  FileServerAuthPush auth;
  auth.User = client_->UserName();
  auth.ContractId = id;
  auto data =
      std::make_unique<DataTransferClient>(host, port, parameters_.ClientCertificate, auth, sha256);
  if (!data->connected()) {
    return Status(ResultCode::ConnectionToFileServerFailed, "cannot connect to " + endpoint);
  }
  return data;
}

}  // namespace vscm
