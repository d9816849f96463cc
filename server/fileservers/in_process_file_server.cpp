#include "server/fileservers/in_process_file_server.h"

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
  fs.Progress = params.Progress;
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
