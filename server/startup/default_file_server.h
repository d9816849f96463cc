// What the central server needs of its in-process file server "FS-DEFAULT": start it with its
// credentials and end points, and stop it. The file-server node itself is its own library
// (InProcessFileServer adapts it); tests may start another implementation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/crypto/certificate.h"

namespace vscm {

struct DefaultFileServerParams {
  std::string Name;            // "FS-DEFAULT"
  std::string Password;        // its login secret (never logged)
  std::string OwnEndPoint;     // "localhost:<DefaultFileServerPort>"
  std::string ServerEndPoint;  // "localhost:<ServerPort>"
  std::string Location;        // DefaultFileServerLocation
  bool RequireTrustedServer = false;
  // The file server's own TLS certificate (a fresh self-signed one).
  std::shared_ptr<const vscm::Certificate> OwnCertificate;
  // The central server's SHA-256 thumbprint, pinned when the file server connects.
  std::optional<std::string> ServerSha256Thumbprint;
  // Progress texts; may be called from the file server's own threads.
  std::function<void(const std::string&)> Progress;
};

class DefaultFileServer {
 public:
  virtual ~DefaultFileServer() = default;
  // Starts the node; runs synchronously on the server's worker thread. False when it fails.
  virtual bool Initialize(const DefaultFileServerParams& params) = 0;
  // Stops it and waits for its threads; nothing when it never started.
  virtual void Shutdown() = 0;
  virtual bool IsRunning() const = 0;
};

// Makes the file server the central server starts (one per start).
using DefaultFileServerFactory = std::function<std::unique_ptr<DefaultFileServer>()>;

}  // namespace vscm
