// KeptClientCertificate: the client's own self-signed certificate, made once per user data
// directory and presented by every command, host and workspace of that user, so that no command
// pays for a new RSA key. It is kept beside the login token as PKCS#12 ("ClientCertificate.pfx",
// mode 0600) under a random secret held in a second 0600 file ("ClientCertificate.key"); an
// unreadable or expired one is moved aside and made anew.
#pragma once

#include <memory>
#include <string>

#include "foundation/crypto/certificate.h"
#include "foundation/values/result.h"

namespace vscm {

class KeptClientCertificate {
 public:
  static constexpr const char* kFileName = "ClientCertificate.pfx";
  static constexpr const char* kSecretFileName = "ClientCertificate.key";

  // The certificate kept in `data_dir` (a folder path ending in '/') when it reads, has its key
  // and is valid now; otherwise a fresh one, kept there. Processes that start together agree on
  // one: the first file to appear wins and the others read it. A certificate that cannot be
  // kept (a read-only folder) is still returned.
  static Result<std::shared_ptr<const Certificate>> LoadOrCreateIn(const std::string& data_dir);
  // The same for the current data directory, read once per process.
  static Result<std::shared_ptr<const Certificate>> ForCurrentUser();
};

}  // namespace vscm
