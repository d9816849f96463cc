#include "foundation/net/internal/tls_context.h"

#include <openssl/err.h>

namespace vscm::transport_internal {

SslCtxPtr TlsContext::MakeBase(const Certificate& local, std::string* error) {
  SslCtxPtr c(SSL_CTX_new(TLS_method()));
  if (c == nullptr) {
    *error = "The TLS context cannot be created";
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(c.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(c.get(), SSL_OP_NO_RENEGOTIATION);
  // Record buffers are kept between reads: giving them back when idle (release mode) costs a
  // third of the bulk throughput. A write that has to wait is retried from a copy of the rest of
  // its frame, hence the moving buffer.
  SSL_CTX_set_mode(c.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate(c.get(), local.x509()) != 1 ||
      (local.private_key() != nullptr &&
       SSL_CTX_use_PrivateKey(c.get(), local.private_key()) != 1)) {
    ERR_clear_error();
    *error = "The local certificate cannot be used for TLS";
    return nullptr;
  }
  return c;
}

void TlsContext::UseBulkReads(SSL* ssl) {
  // Read-ahead in the session's own buffer of one record: a read then takes the rest of a record
  // and the start of the next in one call. A larger buffer costs more than the calls it saves:
  // before each record the session moves all it holds unread to the buffer's front, so a full
  // 64 KiB buffer moved up to one and a half times its bytes again, on top of copying them out.
  SSL_set_read_ahead(ssl, 1);
}

std::shared_ptr<const TlsContext> TlsContext::ForServer(std::shared_ptr<const Certificate> local,
                                                        std::string* error) {
  if (local == nullptr) {
    *error = "No server certificate";
    return nullptr;
  }
  SslCtxPtr c = MakeBase(*local, error);
  if (c == nullptr) return nullptr;
  SSL_CTX_set_verify(c.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                     [](int, X509_STORE_CTX*) { return 1; });
  SSL_CTX_set_num_tickets(c.get(), 0);
  auto context = std::make_shared<TlsContext>();
  context->ctx = std::move(c);
  context->certificate = std::move(local);
  return context;
}

}  // namespace vscm::transport_internal
