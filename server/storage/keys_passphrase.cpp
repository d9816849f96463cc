/*
 * Decides which secret the keys file is used with, trying the sources in a fixed order and
 * stopping at the first that answers. A new secret comes last and is stored before it is returned,
 * so the next start finds the same one.
 */
#include "server/storage/keys_passphrase.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/crypto/base64.h"
#include "foundation/crypto/crypto.h"
#include "foundation/files/file_persistence.h"

namespace vscm {

std::string GenerateKeysPassphrase() {
  // 24 bytes give 32 Base64 characters without padding; the first 26 carry 156 random bits.
  return Utils::ToBase64(Crypto::SecureRandomBytes(24)).substr(0, kKeysPassphraseLength);
}

Result<std::string> ResolveKeysPassphrase(const ServerPaths& paths, bool create_if_missing) {
  // A variable set to empty text counts as unset. Its value is taken as it stands, without the
  // trimming done below for the file.
  if (const char* v = std::getenv(kKeysPassphraseEnvironmentVariable); v != nullptr && *v) {
    return std::string(v);
  }
  std::ifstream in(paths.KeysPassphrase, std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), {});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
    if (text.empty()) return Status::Error("The keys pass phrase file is empty");
    return text;
  }
  // Only a missing file may lead to a fresh secret. Another error, such as denied permission, ends
  // here, because a new secret could not read a "keys" text written with the old one.
  if (errno != ENOENT) {
    return Status::Error("Could not read the keys pass phrase: " +
                         std::string(std::strerror(errno)));
  }
  if (!create_if_missing) return Status::Error("The keys pass phrase file is missing");
  std::string secret = GenerateKeysPassphrase();
  VSCM_RETURN_IF_ERROR(Utils::internal::CreateParentDirectory(paths.KeysPassphrase));
  VSCM_RETURN_IF_ERROR(Utils::internal::WriteFileText(paths.KeysPassphrase, secret, /*safe=*/true,
                                                      Utils::internal::kProtectedFileMode));
  return secret;
}

}  // namespace vscm
