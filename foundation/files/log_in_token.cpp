/*
 * Builds, saves and reloads the login binding, with the user's key and the client certificate
 * reference encrypted separately. A save runs from CreateLogInToken, which encrypts, to the
 * one-argument SaveLogInToken, which stamps the expiry and writes the file; the conditional save
 * loads and compares first. A load returns the record as stored and fills a decrypted view beside
 * it. A key that cannot be derived, or a field that does not decrypt, leaves that field empty
 * instead of failing the call.
 */
#include "foundation/files/log_in_token.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/net/machine_name.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(LogInToken, "VorlenSCM.LogInToken", "VorlenSCM") {
  c.Member("Endpoint", &LogInToken::Endpoint);
  c.Member("ServerName", &LogInToken::ServerName);
  c.Member("ServerGUID", &LogInToken::ServerGUID);
  c.Member("User", &LogInToken::User);
  c.Member("k", &LogInToken::k);
  c.Member("TimeStamp", &LogInToken::TimeStamp);
  c.Member("ServerMustProvideTrustedCertificate", &LogInToken::ServerMustProvideTrustedCertificate);
  c.Member("ServerCertificateSha256Thumbprint", &LogInToken::ServerCertificateSha256Thumbprint);
  c.Member("ClientCertificate", &LogInToken::ClientCertificate);
}

namespace Utils {

namespace {

// The name is appended as plain text, so the data path must already end in '/'.
std::optional<std::filesystem::path> TokenPath() {
  auto appdata = GetApplicationDataPath();
  if (!appdata.ok()) return std::nullopt;
  return std::filesystem::path(*appdata + "token");
}

int64_t ExpiryFromNow() { return DateTime::UtcNow().ticks + kLogInTokenLifetimeTicks; }

// The key of a user or machine name (neither is a secret). Derivation is slow and every command
// reads the binding twice and writes it once: keep one key per name seen (in practice two).
std::optional<VorlenKey> NameKey(const std::string& name) {
  // The lock is held through the derivation too, so threads asking for the same new name at once
  // derive it one time and the later ones find it in the map.
  static std::mutex mu;
  static std::map<std::string, VorlenKey> keys;
  std::lock_guard lock(mu);
  auto it = keys.find(name);
  if (it == keys.end()) {
    // A failed derivation is not stored, so the next call for that name tries again.
    std::optional<VorlenKey> key = Crypto::GenerateVorlenKey(name);
    if (!key) return std::nullopt;
    it = keys.emplace(name, std::move(*key)).first;
  }
  return it->second;
}

}  // namespace

LogInToken CreateLogInToken(std::string_view endpoint, std::string_view user, const VorlenKey& key,
                            bool must_provide_trusted_certificate,
                            const CertificateReference* certificate, int64_t expiry_ticks,
                            std::optional<std::string> server_name,
                            std::optional<std::string> server_guid,
                            std::optional<std::string> server_sha256_thumbprint) {
  LogInToken token;
  token.Endpoint = std::string(endpoint);
  token.User = std::string(user);
  token.ServerName = std::move(server_name);
  token.ServerGUID = std::move(server_guid);
  token.ServerCertificateSha256Thumbprint = std::move(server_sha256_thumbprint);
  token.ServerMustProvideTrustedCertificate = must_provide_trusted_certificate;
  token.TimeStamp = expiry_ticks;
  // Without a user key the token is still returned, with `k` unset; a later load then reports no
  // key.
  if (auto user_key = NameKey(std::string(user))) {
    token.k = Crypto::EncryptObject(key, *user_key, /*compress=*/true);
  }
  if (certificate != nullptr) {
    if (auto machine_key = NameKey(GetMachineName())) {
      token.ClientCertificate = Crypto::EncryptObject(*certificate, *machine_key, true);
    }
  }
  return token;
}

bool SaveLogInToken(std::string_view endpoint, std::string_view user, const VorlenKey& key,
                    bool must_provide_trusted_certificate, const CertificateReference* certificate,
                    std::optional<std::string> server_name, std::optional<std::string> server_guid,
                    std::optional<std::string> server_sha256_thumbprint) {
  // The expiry of 0 is only a filler: the overload called here overwrites TimeStamp before
  // writing.
  return SaveLogInToken(CreateLogInToken(
      endpoint, user, key, must_provide_trusted_certificate, certificate, 0, std::move(server_name),
      std::move(server_guid), std::move(server_sha256_thumbprint)));
}

bool SaveLogInToken(LogInToken token) {
  token.TimeStamp = ExpiryFromNow();
  auto path = TokenPath();
  if (!path) return false;
  return SerializeToProtectedFile(token, *path).ok();
}

bool SaveLogInTokenIfChanged(std::string_view endpoint, std::string_view user, const VorlenKey& key,
                             bool must_provide_trusted_certificate,
                             const CertificateReference* certificate,
                             std::optional<std::string> server_name,
                             std::optional<std::string> server_guid,
                             std::optional<std::string> server_sha256_thumbprint) {
  LogInTokenContents saved;
  // Both results are needed: `saved` has the decrypted values, while the server name and GUID are
  // only in the token itself.
  const std::optional<LogInToken> token = LoadFromLogInToken(&saved);
  // Records compare by their JSON form: neither has an equality of its own.
  const auto same = [](const auto& a, const auto& b) {
    // A record that fails to serialize counts as different, which leads to a write rather than a
    // wrongly skipped one.
    const auto text_a = SerializeJson(a, false);
    const auto text_b = SerializeJson(b, false);
    return text_a.ok() && text_b.ok() && *text_a == *text_b;
  };
  // The age is judged by the lifetime left: 12 hours minus 1 is 11. A binding saved 30 minutes ago
  // has 11.5 hours left and is current; one saved 2 hours ago has 10 left and is written again.
  const bool current = token && token->TimeStamp - DateTime::UtcNow().ticks >=
                                    kLogInTokenLifetimeTicks - kLogInTokenRenewAfterTicks;
  // The order matters: `saved.key` is tested before it is dereferenced, and the presence of both
  // certificates is matched before their contents are compared. A saved key that did not decrypt
  // therefore forces a new save.
  if (current && saved.endpoint == endpoint && saved.user == user && saved.key &&
      same(*saved.key, key) &&
      saved.must_provide_trusted_certificate == must_provide_trusted_certificate &&
      saved.certificate.has_value() == (certificate != nullptr) &&
      (certificate == nullptr || same(*saved.certificate, *certificate)) &&
      token->ServerName == server_name && token->ServerGUID == server_guid &&
      saved.thumbprint == server_sha256_thumbprint) {
    return true;
  }
  return SaveLogInToken(endpoint, user, key, must_provide_trusted_certificate, certificate,
                        std::move(server_name), std::move(server_guid),
                        std::move(server_sha256_thumbprint));
}

// `out` is cleared first, so an early return never leaves values from a previous load. A returned
// token does not mean that decryption worked: callers must check `key` and `certificate` in `out`.
std::optional<LogInToken> LoadFromLogInToken(LogInTokenContents* out) {
  *out = LogInTokenContents{};
  auto path = TokenPath();
  if (!path) return std::nullopt;
  std::optional<LogInToken> token = LoadAndDeserializeFromProtectedFile<LogInToken>(*path);
  if (!token) return std::nullopt;
  out->endpoint = token->Endpoint.value_or("");
  out->user = token->User.value_or("");
  out->must_provide_trusted_certificate = token->ServerMustProvideTrustedCertificate;
  out->thumbprint = token->ServerCertificateSha256Thumbprint;
  if (token->k) {
    // The key comes from the user name stored in the same record, so `out->user` must be set
    // before this point.
    if (auto user_key = NameKey(out->user)) {
      if (auto key = Crypto::DecryptObjectAs<VorlenKey>(*token->k, &*user_key, true)) {
        out->key = std::move(*key);
      }
    }
  }
  if (token->ClientCertificate) {
    if (auto machine_key = NameKey(GetMachineName())) {
      if (auto cert = Crypto::DecryptObjectAs<CertificateReference>(*token->ClientCertificate,
                                                                    &*machine_key, true)) {
        out->certificate = std::move(*cert);
      }
    }
  }
  return token;
}

}  // namespace Utils

}  // namespace vscm
