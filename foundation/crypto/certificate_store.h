// CertificateStore: the current user's personal certificate store, a folder of certificate files
// under the data directory ("Certificates/"). Certificates are found by SHA-1 thumbprint,
// expired and untrusted ones included. Files may be PEM (a certificate, optionally followed by
// its key), DER, or PKCS#12 without password; Add writes "<SHA-1>.pem" with mode 0600.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "foundation/crypto/certificate.h"
#include "foundation/values/result.h"

namespace vscm {

class CertificateStore {
 public:
  explicit CertificateStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

  // The store of the current user; fails when the data directory cannot be resolved.
  static Result<CertificateStore> OpenCurrentUser();

  const std::filesystem::path& directory() const { return directory_; }

  // Saves the certificate (and its key, when it has one) under its SHA-1 thumbprint.
  Status Add(const Certificate& cert) const;
  // The first certificate whose SHA-1 thumbprint equals `thumbprint` (normalised): the file named
  // after it first, then the others in name order. None when nothing matches or the store does
  // not exist yet. Fails for a blank
  // thumbprint or a folder that cannot be read. Files that are no certificate are skipped.
  Result<std::optional<Certificate>> FindBySha1Thumbprint(std::string_view thumbprint) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace vscm
