// CertificateReference: where an endpoint's certificate comes from, as server configurations
// and the saved login binding store it: nothing, a certificate file, or a SHA-1 thumbprint in
// the current user's certificate store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/crypto/certificate.h"
#include "foundation/crypto/certificate_store.h"
#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"

namespace vscm {

struct CertificateReference : Record {
  enum class Source : int32_t { None = 0, File = 1, Store = 2 };

  Source CertificateSource = Source::None;
  // Path of the certificate file (source File).
  std::optional<std::string> CertificateFileLocation;
  // Password of a PKCS#12 file; none for a file without password. Never logged.
  std::optional<std::string> CertificateFilePassword;
  // SHA-1 thumbprint, hex, of a certificate in the user's store (source Store).
  std::optional<std::string> CertificateStoreThumbprint;

  // Why the last load failed; not stored.
  std::string LoadError;

  // The certificate, or none with LoadError set (source None: none, LoadError empty). The
  // store form searches the current user's store, or `store` when given.
  std::optional<Certificate> LoadX509Certificate(const CertificateStore* store = nullptr);

  VSCM_RECORD(CertificateReference);
};

}  // namespace vscm
