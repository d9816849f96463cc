// Certificate: one X.509 certificate and, when it has one, its private key; the unit every TLS
// endpoint presents and every peer is recognised by (through its thumbprints). Also the checks
// that connections apply to a peer's certificate: thumbprint pins, server-authentication usage,
// validity and chain trust.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values/result.h"

namespace vscm {

struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

class Certificate {
 public:
  // Takes ownership of both; `key` may be null. The key, when given, must belong to `cert`.
  Certificate(X509Ptr cert, EvpPkeyPtr key);
  Certificate(Certificate&&) noexcept = default;
  Certificate& operator=(Certificate&&) noexcept = default;

  // A fresh RSA-2048 certificate signed by its own key: subject and issuer CN=<common_name>,
  // valid from a day ago for a year, not a CA, digital signature and key encipherment, server
  // authentication, DNS name <common_name>, subject key identifier; no extension critical.
  static Result<Certificate> CreateSelfSigned(std::string_view common_name = "SelfSigned");

  // A ".pfx" or ".p12" file (any case) is read as PKCS#12 with `password` (empty: none) and
  // comes with its key; any other file is a PEM or DER certificate without key.
  static Result<Certificate> LoadFile(const std::filesystem::path& path, std::string_view password);
  static Result<Certificate> FromPkcs12(std::span<const uint8_t> der, std::string_view password);
  // A PEM certificate (the first in the text) or a DER one.
  static Result<Certificate> FromPemOrDer(std::span<const uint8_t> data);

  // The certificate that a login request read from JSON carries: it holds no data, so its
  // thumbprints and names are empty, it is never valid, and no chain can be built for it.
  static std::shared_ptr<const Certificate> WithoutData();
  bool has_data() const { return cert_ != nullptr; }

  // Another handle on the same certificate and key (OpenSSL reference counts).
  Certificate Clone() const;

  // Upper-case hex of the hash of the DER encoding: 40 and 64 digits (empty without data).
  std::string Sha1Thumbprint() const;
  std::string Sha256Thumbprint() const;

  // Null for a certificate without data.
  X509* x509() const { return cert_.get(); }
  // Null when the certificate came without its key.
  EVP_PKEY* private_key() const { return key_.get(); }
  bool has_private_key() const { return key_ != nullptr; }

  // One-line texts of the names, e.g. "CN=SelfSigned", for log lines.
  std::string Subject() const;
  std::string Issuer() const;
  std::time_t NotBefore() const;
  std::time_t NotAfter() const;
  // Within the validity period at `now`.
  bool IsTimeValid(std::time_t now) const;
  // The extended key usage lists server authentication.
  bool CanBeUsedForServerAuth() const;

  // PKCS#12 (certificate and key when present) protected by `password`.
  Result<std::vector<uint8_t>> ExportPkcs12(std::string_view password) const;
  std::string ExportPem() const;
  std::vector<uint8_t> ExportDer() const;
  // The private key as unencrypted PKCS#8 PEM; an error when there is no key.
  Result<std::string> ExportPrivateKeyPem() const;

 private:
  Certificate() = default;

  X509Ptr cert_;  // null only for the certificate without data
  EvpPkeyPtr key_;
};

// The thumbprint a user wrote, without colons, hyphens and white space, in upper case. The
// result is not checked to be hex; see IsThumbprintText.
std::string NormalizeThumbprint(std::string_view text);
// `normalized` has exactly `digits` hexadecimal digits and nothing else.
bool IsThumbprintText(std::string_view normalized, size_t digits);

// Builds and checks the chain of `cert` (with `intermediates`) against the system's trusted
// roots and `extra_roots`, without revocation checks. With `host`, the certificate must also
// name that DNS name or IP address.
Status VerifyCertificateChain(const Certificate& cert, std::span<const Certificate> intermediates,
                              std::optional<std::string_view> host = std::nullopt,
                              std::span<const Certificate> extra_roots = {});

namespace Crypto {
// The self-signed stand-in for endpoints without a configured certificate.
Result<Certificate> GenerateSelfSignedCertificate();
}  // namespace Crypto

namespace Utils {
// None for no certificate, or one without data.
std::optional<std::string> GetSha256ThumbprintFromCertificate(const Certificate* cert);
std::optional<std::string> GetSha1ThumbprintFromCertificate(const Certificate* cert);
// True when `expected`, normalised, is a whole thumbprint equal to the certificate's.
bool DoesCertificateSha256ThumbprintMatch(const Certificate* cert,
                                          std::optional<std::string_view> expected);
// SHA-1 pins serve peers of versions before 0.9; from 0.9.0 on this always answers false.
bool DoesCertificateSha1ThumbprintMatch(const Certificate* cert,
                                        std::optional<std::string_view> expected);
bool CanCertificateBeUsedForServerAuth(const Certificate* cert);
}  // namespace Utils

}  // namespace vscm
