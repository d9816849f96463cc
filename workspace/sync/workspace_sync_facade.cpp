// The Workspace methods of the sync layer: the file servers' endpoints and data connections,
// the reconcile of files behind their head at load, and the handlers that WorkspaceSync runs.
#include <algorithm>
#include <filesystem>
#include <set>

#include "foundation/crypto/md5_digest.h"
#include "foundation/net/endpoint.h"
#include "foundation/text/text.h"
#include "workspace/engine/workspace.h"

namespace vscm {

namespace fs = std::filesystem;

std::string Workspace::GetEndpointForFileServer(const std::string& file_server_name) const {
  const WorkspaceDesc description = Description();
  for (const auto* preferred : {&description.PrimaryFS, &description.SecondaryFS}) {
    if (*preferred && (*preferred)->FSName && *(*preferred)->FSName == file_server_name) {
      return (*preferred)->Endpoint.value_or("");
    }
  }
  if (file_server_database_) {
    if (const FileServerInfo* info = file_server_database_->GetFileServerInfo(file_server_name);
        info != nullptr && !info->Endpoints.empty()) {
      return info->Endpoints.front();
    }
  }
  return "";
}

ResultCode Workspace::ConnectToFSEndpoint(const std::string& endpoint, uint64_t contract_id,
                                          bool push, const std::optional<std::string>& sha256,
                                          const std::optional<std::string>& sha1,
                                          std::unique_ptr<DataTransferClient>& connection) {
  connection.reset();
  // A file server nobody vouched for is never talked to.
  if (IsBlank(sha256) && IsBlank(sha1)) {
    DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_FailedToConnectToFileServerAt,
                                 {endpoint});
    return ResultCode::InvalidServerCertificate;
  }
  std::string address;
  int port = 0;
  if (Status resolved = Utils::ResolveEndpointToIPAddress(endpoint, &address, &port);
      !resolved.ok()) {
    DiagLogExtensions::DiagInfo(
        logger_, DiagTextId::Workspace_Log_FailedToResolveIpAddressAndPortFromEndpoint,
        {endpoint, resolved.message()});
    return ResultCode::CannotResolveHost;
  }
  // The contract is bound to the name the server knows the user by.
  std::string user = Description().Username.value_or("");
  if (auto signed_in = access_.SignedInUser(); signed_in && signed_in->Name)
    user = *signed_in->Name;
  if (user.empty()) user = EffectiveLoginName();
  FileServerAuthPush push_auth;
  FileServerAuthPull pull_auth;
  Auth& auth = push ? static_cast<Auth&>(push_auth) : static_cast<Auth&>(pull_auth);
  auth.User = user;
  auth.Token = push ? "push" : "pull";
  push_auth.ContractId = pull_auth.ContractId = contract_id;
  auto data = std::make_unique<DataTransferClient>(address, port, ClientCertificate(), auth,
                                                   IsBlank(sha256) ? std::nullopt : sha256,
                                                   IsBlank(sha256) ? sha1 : std::nullopt);
  if (!data->connected()) {
    const bool certificate = data->connection().ServerCertificateValidationFailed();
    data.reset();
    Utils::InvalidateHostnameIPCache();
    DiagLogExtensions::DiagError(logger_, DiagTextId::Workspace_Log_FailedToConnectToFileServerAt,
                                 {endpoint});
    return certificate ? ResultCode::InvalidServerCertificate
                       : ResultCode::ConnectionToFileServerFailed;
  }
  connection = std::move(data);
  return ResultCode::Ok;
}

void Workspace::ReconcileFilesNotAtLatest() {
  // A sync that ended early (a crash, a kill) may have written files it could not record: a
  // file whose disk content is one of its revisions takes that revision, so it is neither
  // shown modified nor fetched again.
  bool changed = false;
  bool refresh_first = false;
  for (uint64_t wuid : file_revisions_->GetFilesNotAtLatest()) {
    WorkspaceFile* file = index_->GetWorkspaceFileByWUID(wuid);
    if (file == nullptr) continue;
    // Listed while recorded at the head this workspace knows: a submission of it was under way
    // when a process ended, and the server may have recorded it. The refresh runs before any
    // request, so that the new revision comes in while the disk still holds what was submitted.
    if (index_->GetCurrentFileRevisionNumberByWUID(wuid) >= file->OperationCount()) {
      refresh_first = true;
    }
    if (ReconcileFileNotAtLatest(*file)) changed = true;
  }
  if (HealRevisionsBehindHead()) changed = true;
  if (changed && parameters_.SaveFileRevisions) {
    if (Status s = file_revisions_->Save(); !s.ok()) logger_->Error(s.message());
  }
  if (refresh_first) AddRequest(std::make_shared<RequestRefreshWorkspace>());
}

bool Workspace::ReconcileFileNotAtLatest(WorkspaceFile& file) {
  file.SetNewRevisionAvailable(true);
  ReconcileQuietly(file);
  // Only a copy that differs from its recorded revision is read whole.
  if (!file.Has(WorkspaceFileFlag::Modified)) return false;
  const WorkspaceIndex::DiskMatch match = index_->MatchFileOnDiskToFileRevision(file);
  if (!match.matched || match.modified ||
      match.revision == index_->GetCurrentFileRevisionNumberByWUID(file.WUID()) ||
      !index_->SetCurrentFileRevisionNumberByWorkspaceFile(file, match.revision)) {
    return false;
  }
  sync_->MarkAtHeadOrBehind(file, match.revision);
  file.SetModified(false);
  ReconcileQuietly(file);
  return true;
}

bool Workspace::HealRevisionsBehindHead() {
  // A file recorded behind its head may be so because a process ended between taking in the
  // revision it submitted and saving it (or an old copy was saved over a newer one): its
  // content is read, and when that is the head or a revision this workspace submitted, the
  // file is recorded at it. Its recorded write time is not trusted here: it may have been
  // recorded for content that the record does not name.
  const std::set<uint64_t> listed = file_revisions_->GetFilesNotAtLatest();
  const std::string user = LocalUserName();
  const auto ours = [&](const WorkspaceFile::Operation* op) {
    const ChangeList* cl = op->OwnerChangeList;
    return cl != nullptr && cl->W == name_ && cl->U == user;
  };
  bool changed = false;
  // A check of every file, on every load: the tree is walked folder by folder for the few files
  // behind their head, which are then taken in UID order by their UIDs, since healing one may
  // change the model.
  std::vector<uint64_t> wuids;
  std::vector<const WorkspaceDirectory*> pending{index_->RootDirectory()};
  while (!pending.empty()) {
    const WorkspaceDirectory* directory = pending.back();
    pending.pop_back();
    for (const WorkspaceDirectory* sub : directory->GetSubDirectories()) pending.push_back(sub);
    for (const WorkspaceFile* file : directory->GetFiles()) {
      if (file_revisions_->GetRevision(file->WUID()) < file->OperationCount()) {
        wuids.push_back(file->WUID());
      }
    }
  }
  std::sort(wuids.begin(), wuids.end());
  for (uint64_t wuid : wuids) {
    WorkspaceFile* file = index_->GetWorkspaceFileByWUID(wuid);
    if (file == nullptr) continue;
    const uint32_t have = index_->GetCurrentFileRevisionNumberByWUID(wuid);
    const uint32_t head = file->OperationCount();
    if (have >= head) continue;
    const fs::path disk = root_path_ + file->Name();
    std::error_code ec;
    const bool present = fs::is_regular_file(disk, ec);
    const auto size = present ? fs::file_size(disk, ec) : 0;
    std::optional<UInt128> md5;
    uint32_t found = 0;
    for (uint32_t r = head; r > have && found == 0 && !ec; --r) {
      const WorkspaceFile::Operation* op = file->GetOperationAtRevision(r - 1);
      if (op == nullptr || (r != head && !ours(op))) continue;
      if (op->Op == "delete") {
        if (!present) found = r;
        continue;
      }
      if (!present || op->FS != static_cast<int64_t>(size)) continue;
      if (!md5) md5 = Utils::CalculateMD5(disk);
      if (op->MD5 == *md5) found = r;
    }
    if (found != 0 && index_->SetCurrentFileRevisionNumberByWorkspaceFile(*file, found)) {
      DiagLogExtensions::DiagInfo(
          logger_, DiagTextId::Workspace_Log_Message,
          {"Recorded '" + file->Name() + "' at revision " + std::to_string(found) +
           ", which its content is (it was recorded at " + std::to_string(have) + ")"});
      file->SetModified(false);
      sync_->MarkAtHeadOrBehind(*file, found);
      ReconcileQuietly(*file);
      changed = true;
    } else if (!listed.contains(wuid)) {
      // Behind its head until a sync: listed, so that the sync and the views know, and shown
      // now as the next load, which finds it listed, shows it.
      sync_->MarkAtHeadOrBehind(*file, have);
      ReconcileFileNotAtLatest(*file);
      changed = true;
    }
  }
  return changed;
}

std::shared_ptr<const VorlenResult> Workspace::RefreshWorkspace(RequestRefreshWorkspace& request) {
  return sync_->RefreshWorkspace(request);
}

std::shared_ptr<const VorlenResult> Workspace::SyncToRevision(RequestSyncToRevision& request) {
  return sync_->SyncToRevision(request);
}

std::shared_ptr<const VorlenResult> Workspace::PullFiles(
    RepositoryLink& link, std::vector<RequestPullFilesRequest::File>& files, Request& request,
    bool to_temporary_folder, const std::optional<std::string>& destination) {
  return sync_->PullFiles(link, files, request, to_temporary_folder, destination);
}

ResultCode Workspace::PullGrantedFiles(const RequestPullFilesResult& grant,
                                       const std::vector<std::string>& names,
                                       const std::string& folder, Request& request,
                                       const BlockPullTexts& texts) {
  return sync_->PullGrantedFiles(grant, names, folder, request, texts);
}

}  // namespace vscm
