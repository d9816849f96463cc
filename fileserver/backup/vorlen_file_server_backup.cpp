// The file server's copies of the central server's stored files: the backup pass of a backup
// file server and the changelist copies every replicating file server keeps.
#include <exception>
#include <set>
#include <string>

#include "fileserver/backup/server_backup_writer.h"
#include "fileserver/node/vorlen_file_server.h"
#include "foundation/text/text.h"

namespace vscm {

std::string VorlenFileServer::GetServerBackupRootPath() const {
  MutexLock lock(server_name_mu_);
  if (server_name_.empty()) return "";
  return ServerBackupWriter::RootFor(base_path_, server_name_).value_or("");
}

void VorlenFileServer::UpdateServerBackupData() {
  if (!backup_role_.load()) return;
  std::shared_ptr<GetServerBackupDataResult> data;
  {
    std::lock_guard lock(links_mu_);
    if (!user_link_) return;
    data = user_link_->GetServerBackupData();
  }
  if (!data || data->Code != ResultCode::Ok) {
    // The copies of the last pass stay as they are.
    DiagLogExtensions::DiagError(log_,
                                 DiagTextId::VorlenFileServer_Log_FailedToObtainServerBackupData);
    return;
  }
  const std::string root = GetServerBackupRootPath();
  if (root.empty()) {
    log_->Error("No backup folder for the server named '" + current_server_ + "'");
    return;
  }
  std::set<std::string> served;
  {
    MutexLock lock(storage_->status_mutex());
    if (const auto* entry = storage_->status().Servers.Find(current_server_)) {
      for (const auto& [name, repository] : entry->Repositories) served.insert(name);
    }
  }
  try {
    ServerBackupWriter(root, log_).Write(*data, served);
  } catch (const std::exception& e) {
    // A pass that breaks off must not cost the connection it runs in; the next one rewrites.
    log_->Error(std::string("Server backup pass failed: ") + e.what());
    return;
  }
  backup_passes_.fetch_add(1);
}

Status VorlenFileServer::SaveChangeList(const std::string& repository, const std::string& branch,
                                        const ChangeList& changelist) {
  const std::string root = GetServerBackupRootPath();
  if (root.empty()) return Status::Error("No backup folder before the first connection");
  return ServerBackupWriter(root, log_).SaveChangeList(repository, branch, changelist);
}

}  // namespace vscm
