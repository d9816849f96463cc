#include "foundation/files/kept_client_certificate.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/crypto.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/log_manager.h"

namespace vscm {

namespace {

namespace fs = std::filesystem;

const LogManager::AotLog& Log() {
  static const LogManager::AotLog& log = LogManager::GetLogger("[certificate]");
  return log;
}

std::string RandomText(size_t bytes) {
  std::string text = Utils::ToBase64(Crypto::SecureRandomBytes(bytes));
  for (char& c : text) {
    if (c == '/') c = '_';
    if (c == '+') c = '-';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Writes `bytes` to `path` only when no file is there yet: through a private temporary name
// and a hard link, so that of two processes starting together the first one's file stands.
// Ok when the file was written or was already there.
Status PublishIfAbsent(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp-" + RandomText(9);
  VSCM_RETURN_IF_ERROR(Utils::internal::WriteFileText(tmp, bytes, /*safe=*/false,
                                                      Utils::internal::kProtectedFileMode));
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int error = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && error != EEXIST) {
    return Status::Error("Could not store '" + path.string() + "': " + std::strerror(error));
  }
  return Status::Ok();
}

// The secret the certificate file is kept under; made when there is none. A damaged secret
// file is moved aside and replaced (the certificate under it then no longer reads either).
Result<std::string> ReadOrMakeSecret(const fs::path& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    fs::path from;
    Result<std::optional<std::string>> text =
        Utils::internal::ReadStoredText(path, /*fallback=*/false, &from);
    if (text.ok() && text->has_value() && (*text)->size() >= 16) return std::move(**text);
    if (text.ok() && text->has_value()) {
      (void)Utils::internal::HandleDamagedFile(path, Status::Error("the secret is too short"),
                                               DamagedFilePolicy::kMoveAside);
    } else if (!text.ok()) {
      (void)Utils::internal::HandleDamagedFile(path, text.status(), DamagedFilePolicy::kMoveAside);
    }
    VSCM_RETURN_IF_ERROR(PublishIfAbsent(path, RandomText(24)));
  }
  return Status::Error("The client certificate's secret could not be kept");
}

// The kept certificate, or why it cannot serve; none when there is no file.
Result<std::optional<Certificate>> ReadStored(const fs::path& file, const std::string& secret) {
  fs::path from;
  VSCM_ASSIGN_OR_RETURN(std::optional<std::string> bytes,
                        Utils::internal::ReadStoredText(file, /*fallback=*/false, &from));
  if (!bytes) return std::optional<Certificate>();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
  VSCM_ASSIGN_OR_RETURN(Certificate stored,
                        Certificate::FromPkcs12(std::span(data, bytes->size()), secret));
  if (!stored.has_private_key()) return Status::Error("it holds no private key");
  if (!stored.IsTimeValid(std::time(nullptr))) return Status::Error("it is no longer valid");
  return std::optional<Certificate>(std::move(stored));
}

std::shared_ptr<const Certificate> Shared(Certificate certificate) {
  return std::make_shared<const Certificate>(std::move(certificate));
}

}  // namespace

Result<std::shared_ptr<const Certificate>> KeptClientCertificate::LoadOrCreateIn(
    const std::string& data_dir) {
  const fs::path file = data_dir + kFileName;
  Result<std::string> secret = ReadOrMakeSecret(data_dir + kSecretFileName);
  if (!secret.ok()) {
    Log().Warn("The client certificate cannot be kept; a new one is made for this process: " +
               secret.status().message());
    VSCM_ASSIGN_OR_RETURN(Certificate fresh, Crypto::GenerateSelfSignedCertificate());
    return Shared(std::move(fresh));
  }
  Result<std::optional<Certificate>> stored = ReadStored(file, *secret);
  if (stored.ok() && stored->has_value()) return Shared(std::move(**stored));
  if (!stored.ok()) {
    (void)Utils::internal::HandleDamagedFile(file, stored.status(), DamagedFilePolicy::kMoveAside);
  }
  VSCM_ASSIGN_OR_RETURN(Certificate fresh, Crypto::GenerateSelfSignedCertificate());
  Result<std::vector<uint8_t>> exported = fresh.ExportPkcs12(*secret);
  Status kept = exported.status();
  if (exported.ok()) {
    kept = PublishIfAbsent(
        file, std::string_view(reinterpret_cast<const char*>(exported->data()), exported->size()));
  }
  if (!kept.ok()) {
    Log().Warn("The client certificate could not be kept: " + kept.message());
    return Shared(std::move(fresh));
  }
  // Another process may have kept its own first: take that one, so that all of them agree.
  Result<std::optional<Certificate>> winner = ReadStored(file, *secret);
  if (winner.ok() && winner->has_value()) return Shared(std::move(**winner));
  return Shared(std::move(fresh));
}

Result<std::shared_ptr<const Certificate>> KeptClientCertificate::ForCurrentUser() {
  VSCM_ASSIGN_OR_RETURN(std::string data_dir, Utils::GetApplicationDataPath());
  return LoadOrCreateIn(data_dir);
}

}  // namespace vscm
