/*
 * Joins OpenSSL's queued errors into one message, and wraps caller-owned bytes as a BIO or copies
 * a BIO's bytes out.
 */
#include "foundation/crypto/internal/openssl_util.h"

#include <openssl/err.h>

#include <climits>

namespace vscm::internal {

std::string OpenSslError(std::string_view what) {
  std::string text(what);
  bool first = true;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += first ? ": " : "; ";
    text += buf;
    first = false;
  }
  return text;
}

BioPtr MemoryBio(const void* data, size_t size) {
  // BIO_new_mem_buf takes an int length, and a negative one would make it call strlen on the data.
  if (size > static_cast<size_t>(INT_MAX)) return nullptr;
  return BioPtr(BIO_new_mem_buf(data, static_cast<int>(size)));
}

std::string BioContents(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

}  // namespace vscm::internal
