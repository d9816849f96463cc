// StoredServerCertificate: the own self-signed certificate of the central server or of a hosted
// file server, kept across starts so that saved logins and the peers that pinned its thumbprint
// keep working after a restart. It lives beside the server's (or the file server's) files as
// PKCS#12 under the installation's keys secret (mode 0600) and is made anew only when it is
// missing, unreadable or no longer valid.
#pragma once

#include <string>

#include "foundation/crypto/certificate.h"
#include "foundation/text/log_manager.h"
#include "foundation/values/result.h"

namespace vscm {

class StoredServerCertificate {
 public:
  // The file's name beside the other server files.
  static constexpr const char* kFileName = "ServerCertificate.pfx";

  // The certificate stored at `file` when it reads under `passphrase`, has its key, may serve
  // server authentication and is valid now; otherwise a fresh one, stored there (an unreadable
  // file is moved aside first). A certificate that cannot be stored is still returned.
  static Result<Certificate> LoadOrCreate(const std::string& file, const std::string& passphrase,
                                          const LogManager::AotLog& log);
  // The same for the certificate file in `folder` (ending in "/") under the secret kept there
  // beside it ("keys.passphrase", or the keys setting). Without that secret, and unless
  // `create_secret` makes one, a fresh certificate that is not kept.
  static Result<Certificate> LoadOrCreateIn(const std::string& folder, bool create_secret,
                                            const LogManager::AotLog& log);
};

}  // namespace vscm
