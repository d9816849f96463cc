#include "server/fileservers/in_process_file_server.h"

#include <thread>

namespace vscm {

bool InProcessFileServer::Initialize(const DefaultFileServerParams& params) {
  VorlenFileServerParams fs;
  fs.Name = params.Name;
  fs.Password = params.Password;
  fs.OwnEndPoint = params.OwnEndPoint;
  fs.ServerEndPoint = params.ServerEndPoint;
  fs.Location = params.Location;
  fs.RequireTrustedServerCertificate = params.RequireTrustedServer;
  fs.OwnCertificate = params.OwnCertificate;
  // Only the texts of Initialize itself reach the server's start-up status; the worker's texts
  // would otherwise race with the server's own reports after Initialize returned.
  if (params.Progress) {
    fs.Progress = [progress = params.Progress,
                   starter = std::this_thread::get_id()](const std::string& text) {
      if (std::this_thread::get_id() == starter) progress(text);
    };
  }
  fs.ServerSha256Thumbprint = params.ServerSha256Thumbprint;
  running_ = node_->Initialize(std::move(fs));
  return running_;
}

DefaultFileServerFactory InProcessFileServer::Factory(VorlenFileServerOptions options) {
  return [options]() -> std::unique_ptr<DefaultFileServer> {
    return std::make_unique<InProcessFileServer>(options);
  };
}

}  // namespace vscm
