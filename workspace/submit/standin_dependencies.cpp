// Stand-ins for engine operations other branches build (the selection helpers, the file-server
// endpoint and connection); dropped when those land.
#include <map>

#include "foundation/net/endpoint.h"
#include "workspace/engine/workspace.h"

namespace vscm {
namespace {

void CollectDirectoryFiles(WorkspaceDirectory& directory, int depth,
                           std::map<uint64_t, WorkspaceFile*>& out) {
  for (WorkspaceFile* file : directory.GetFiles()) out.emplace(file->WUID(), file);
  if (depth <= 0) return;
  for (WorkspaceDirectory* sub : directory.GetSubDirectories()) {
    CollectDirectoryFiles(*sub, depth - 1, out);
  }
}

}  // namespace

std::map<uint64_t, WorkspaceFile*> Workspace::GetAllWorkspaceFilesFromSelection(
    const std::vector<uint64_t>& directories, const std::vector<uint64_t>& files, int depth,
    uint32_t, Request*) {
  std::map<uint64_t, WorkspaceFile*> out;
  for (uint64_t wuid : files) {
    if (WorkspaceFile* file = index_->GetWorkspaceFileByWUID(wuid)) out.emplace(wuid, file);
  }
  for (uint64_t wuid : directories) {
    WorkspaceDirectory* directory =
        wuid == 0 ? index_->RootDirectory() : index_->GetWorkspaceDirectoryByWUID(wuid);
    if (directory) CollectDirectoryFiles(*directory, depth, out);
  }
  return out;
}

std::vector<std::pair<RepositoryLink*, std::vector<WorkspaceFile*>>>
Workspace::SplitFilesPerRepositoryLink(const std::map<uint64_t, WorkspaceFile*>& files) {
  std::vector<std::pair<RepositoryLink*, std::vector<WorkspaceFile*>>> groups;
  for (const auto& [wuid, file] : files) {
    RepositoryLink* link = file->Directory() ? file->Directory()->GetRepositoryLink() : nullptr;
    if (!link) continue;
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == link; });
    if (it == groups.end()) it = groups.insert(groups.end(), {link, {}});
    it->second.push_back(file);
  }
  return groups;
}

std::string Workspace::GetEndpointForFileServer(const std::string& name) {
  const WorkspaceDesc desc = Description();
  for (const auto& preferred : {desc.PrimaryFS, desc.SecondaryFS}) {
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
  std::string host;
  int port = 0;
  if (!Utils::ParseEndpoint(endpoint, &host, &port)) {
    return Status(ResultCode::CannotResolveHost, "cannot resolve '" + endpoint + "'");
  }
  if (!client_ || !push) return Status(ResultCode::ConnectionToFileServerFailed, "no client");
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
