// TlsContext: an OpenSSL context presenting one local certificate. A listener makes one server
// context and shares it with every connection it accepts, so an accepted socket costs a TLS
// session, not a context of its own.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "foundation/crypto/certificate.h"

namespace vscm::transport_internal {

struct SslCtxDeleter {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

struct TlsContext {
  SslCtxPtr ctx;
  std::shared_ptr<const Certificate> certificate;  // never null

  // The settings both sides share; null with `error` set when OpenSSL refuses the certificate.
  static SslCtxPtr MakeBase(const Certificate& local, std::string* error);
  // Read-ahead for bulk frames: one read takes a record and the start of the next. A server
  // session gets it only once its peer has authenticated.
  static void UseBulkReads(SSL* ssl);
  // A server context: every client must present a certificate, which any certificate satisfies
  // here (the owners judge it in their authenticate handlers); sessions are never resumed.
  static std::shared_ptr<const TlsContext> ForServer(std::shared_ptr<const Certificate> local,
                                                     std::string* error);
};

}  // namespace vscm::transport_internal
