/*
 * Gives a server a certificate that stays the same across starts where it can be stored.
 * LoadOrCreateIn finds the secret for a folder and hands over to LoadOrCreate, which takes the
 * stored certificate if ReadStored accepts it and otherwise makes and saves a new one. Trouble
 * with the secret, the old file or saving does not fail the call; failing to generate a
 * certificate does.
 */
#include "server/startup/stored_server_certificate.h"

#include <ctime>
#include <filesystem>
#include <span>

#include "foundation/files/file_persistence.h"
#include "server/storage/keys_passphrase.h"
#include "server/storage/server_paths.h"

namespace vscm {

namespace {

// The stored certificate, or why it cannot serve; none when there is no file.
Result<std::optional<Certificate>> ReadStored(const std::string& file,
                                              const std::string& passphrase) {
  std::filesystem::path from;
  VSCM_ASSIGN_OR_RETURN(std::optional<std::string> bytes,
                        Utils::internal::ReadStoredText(file, /*fallback=*/false, &from));
  // A missing file is a success without a value, so the caller creates one and has nothing to move
  // aside.
  if (!bytes) return std::optional<Certificate>();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
  VSCM_ASSIGN_OR_RETURN(Certificate stored,
                        Certificate::FromPkcs12(std::span(data, bytes->size()), passphrase));
  if (!stored.has_private_key()) return Status::Error("it holds no private key");
  if (!stored.CanBeUsedForServerAuth()) return Status::Error("it may not serve as a server's");
  if (!stored.IsTimeValid(std::time(nullptr))) return Status::Error("it is no longer valid");
  return std::optional<Certificate>(std::move(stored));
}

}  // namespace

Result<Certificate> StoredServerCertificate::LoadOrCreate(const std::string& file,
                                                          const std::string& passphrase,
                                                          const LogManager::AotLog& log) {
  Result<std::optional<Certificate>> stored = ReadStored(file, passphrase);
  if (stored.ok() && stored->has_value()) return std::move(**stored);
  // An expired or keyless certificate comes here as well as an unreadable file, since ReadStored
  // reports each as an error.
  if (!stored.ok()) {
    // Kept aside rather than overwritten: it may be the one the clients pinned.
    (void)Utils::internal::HandleDamagedFile(file, stored.status(), DamagedFilePolicy::kMoveAside);
  }
  VSCM_ASSIGN_OR_RETURN(Certificate fresh, Crypto::GenerateSelfSignedCertificate());
  Result<std::vector<uint8_t>> exported = fresh.ExportPkcs12(passphrase);
  // Starts as the export's status, so the one check below covers a failed export and a failed
  // write.
  Status saved = exported.status();
  if (exported.ok()) {
    saved = Utils::internal::WriteFileText(
        file, std::string_view(reinterpret_cast<const char*>(exported->data()), exported->size()),
        /*safe=*/true, Utils::internal::kProtectedFileMode);
  }
  if (!saved.ok()) {
    log.Warn("The server certificate could not be stored; it changes at the next start: " +
             saved.message());
  }
  return fresh;
}

Result<Certificate> StoredServerCertificate::LoadOrCreateIn(const std::string& folder,
                                                            bool create_secret,
                                                            const LogManager::AotLog& log) {
  Result<std::string> passphrase =
      ResolveKeysPassphrase(ServerPaths::ForBase(folder), create_secret);
  // Without the secret the folder's certificate file is neither read, moved nor written.
  if (!passphrase.ok()) return Crypto::GenerateSelfSignedCertificate();
  // Plain joining, hence the required final slash: "data/" gives "data/ServerCertificate.pfx".
  return LoadOrCreate(folder + kFileName, *passphrase, log);
}

}  // namespace vscm
