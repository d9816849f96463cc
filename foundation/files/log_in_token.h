// LogInToken: the saved login binding of the front end, the protected file "token" in the
// per-user data directory. It remembers where and as whom the user last logged in, the user's
// key (encrypted under a key derived from the user name), the server certificate that was
// accepted, and the client certificate reference (encrypted under a key derived from the
// machine name, so the binding does not carry it to another machine).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/crypto/certificate_reference.h"
#include "foundation/crypto/crypto.h"
#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"
#include "foundation/values/date_time.h"

namespace vscm {

struct LogInToken : Record {
  std::optional<std::string> Endpoint;    // the server endpoint host:port
  std::optional<std::string> ServerName;  // the server's name
  std::optional<std::string> ServerGUID;  // the server's GUID text
  std::optional<std::string> User;        // the login name
  // The user's VorlenKey as a compressed encrypted object under the key derived from User.
  std::optional<std::vector<uint8_t>> k;
  // Expiry in ticks (100 ns since 0001-01-01 UTC): the time of saving plus 12 hours.
  int64_t TimeStamp = 0;
  bool ServerMustProvideTrustedCertificate = false;
  std::optional<std::string> ServerCertificateSha256Thumbprint;  // the pinned server thumbprint
  // The CertificateReference as a compressed encrypted object under the key derived from the
  // machine name; absent when no client certificate is used.
  std::optional<std::vector<uint8_t>> ClientCertificate;
  VSCM_RECORD(LogInToken);
};

// What LoadFromLogInToken reads out of the binding.
struct LogInTokenContents {
  std::string endpoint;
  std::string user;
  std::optional<VorlenKey> key;  // none when it does not decrypt under the user name
  bool must_provide_trusted_certificate = false;
  // None when absent or not decryptable here (another machine).
  std::optional<CertificateReference> certificate;
  std::optional<std::string> thumbprint;
};

namespace Utils {

// 12 hours in ticks of 100 ns: how long a saved binding is good for.
inline constexpr int64_t kLogInTokenLifetimeTicks = 432'000'000'000;

LogInToken CreateLogInToken(std::string_view endpoint, std::string_view user, const VorlenKey& key,
                            bool must_provide_trusted_certificate,
                            const CertificateReference* certificate, int64_t expiry_ticks,
                            std::optional<std::string> server_name,
                            std::optional<std::string> server_guid,
                            std::optional<std::string> server_sha256_thumbprint);

// Writes <appdata>token (mode 0600), expiring 12 hours from now; false on any failure.
bool SaveLogInToken(std::string_view endpoint, std::string_view user, const VorlenKey& key,
                    bool must_provide_trusted_certificate, const CertificateReference* certificate,
                    std::optional<std::string> server_name, std::optional<std::string> server_guid,
                    std::optional<std::string> server_sha256_thumbprint);
// The same for a ready binding, whose TimeStamp is set here.
bool SaveLogInToken(LogInToken token);

// How much of a saved binding's lifetime may pass before SaveLogInTokenIfChanged renews it.
inline constexpr int64_t kLogInTokenRenewAfterTicks = 36'000'000'000;  // 1 hour

// SaveLogInToken, unless the saved binding already holds the same values (its key and client
// certificate reference compared decrypted) and was saved less than kLogInTokenRenewAfterTicks
// ago: then nothing is written, since every load would otherwise encrypt and flush the same
// binding again. True when the binding on disk holds the values.
bool SaveLogInTokenIfChanged(std::string_view endpoint, std::string_view user, const VorlenKey& key,
                             bool must_provide_trusted_certificate,
                             const CertificateReference* certificate,
                             std::optional<std::string> server_name,
                             std::optional<std::string> server_guid,
                             std::optional<std::string> server_sha256_thumbprint);

// The binding in <appdata>token, or none when it is missing or unreadable (then `out` holds
// empty values). The expiry is not checked here.
std::optional<LogInToken> LoadFromLogInToken(LogInTokenContents* out);

}  // namespace Utils

}  // namespace vscm
