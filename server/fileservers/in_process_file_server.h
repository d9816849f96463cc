// InProcessFileServer: "FS-DEFAULT" as the central server starts it in its own process, a real
// file-server node behind the server's DefaultFileServer interface.
#pragma once

#include <memory>

#include "fileserver/node/vorlen_file_server.h"
#include "server/startup/default_file_server.h"

namespace vscm {

class InProcessFileServer : public DefaultFileServer {
 public:
  explicit InProcessFileServer(VorlenFileServerOptions options = {})
      : node_(std::make_unique<VorlenFileServer>(std::move(options))) {}

  bool Initialize(const DefaultFileServerParams& params) override;
  void Shutdown() override {
    node_->Shutdown(false);
    running_ = false;
  }
  bool IsRunning() const override { return running_; }

  VorlenFileServer& node() { return *node_; }

  // The factory the server uses unless its host chose another.
  static DefaultFileServerFactory Factory(VorlenFileServerOptions options = {});

 private:
  std::unique_ptr<VorlenFileServer> node_;
  bool running_ = false;
};

}  // namespace vscm
