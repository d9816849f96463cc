// Untrusted bytes through every decoder of the cryptography and certificate units: none may
// crash, hang or read out of bounds, whatever the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cli/startup.h"
#include "foundation/crypto/base64.h"
#include "foundation/crypto/certificate.h"
#include "foundation/crypto/crypto.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vscm::RegisterProcessComponents();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vscm;
  static const VorlenKey key = *Crypto::GenerateVorlenKey("fuzz");
  std::span<const uint8_t> bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)Crypto::Decompress(bytes, 1 << 20);
  (void)Utils::FromBase64(text);
  (void)Crypto::DecryptString(text, &key);
  // The input as a decrypted plain text: inflate it and read the envelope.
  (void)Crypto::DecryptObject(bytes, &key, size % 2 == 0);
  if (auto cert = Certificate::FromPemOrDer(bytes); cert.ok()) {
    (void)cert->Sha256Thumbprint();
    (void)cert->CanBeUsedForServerAuth();
    (void)cert->Subject();
    (void)cert->IsTimeValid(0);
  }
  return 0;
}
