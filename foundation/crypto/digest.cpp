/*
 * Hashes bytes with a chosen algorithm and writes bytes as hex text. Both digest overloads end in
 * the one over a byte span, and both hex functions share one loop that differs only in its digit
 * table.
 */
#include "foundation/crypto/digest.h"

#include <openssl/evp.h>

#include "foundation/values/result.h"

namespace vscm {
namespace {

const EVP_MD* MessageDigest(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Sha1:
      return EVP_sha1();
    case DigestAlgorithm::Sha256:
      return EVP_sha256();
    case DigestAlgorithm::Md5:
      return EVP_md5();
  }
  // Reached only for a value outside the enumeration; ComputeDigest's check then stops the process
  // flow there.
  return nullptr;
}

// The high half of each byte comes first: 0xA7 gives digit 10, then digit 7, so "A7" or "a7" by
// table.
std::string ToHex(std::span<const uint8_t> bytes, const char* digits) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0xF]);
  }
  return text;
}

}  // namespace

std::vector<uint8_t> ComputeDigest(DigestAlgorithm algorithm, std::span<const uint8_t> data) {
  const EVP_MD* md = MessageDigest(algorithm);
  VSCM_CHECK(md != nullptr);
  // Sized from the algorithm before hashing, because EVP_Digest writes without knowing the
  // buffer's length: 20 bytes for SHA-1, 32 for SHA-256, 16 for MD5.
  std::vector<uint8_t> out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int n = 0;
  // A one-shot digest fails only when the algorithm is unavailable, which start-up rules out.
  VSCM_CHECK(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) == 1);
  out.resize(n);
  return out;
}

std::vector<uint8_t> ComputeDigest(DigestAlgorithm algorithm, std::string_view data) {
  return ComputeDigest(algorithm, std::span<const uint8_t>(
                                      reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::string ToHexUpper(std::span<const uint8_t> bytes) { return ToHex(bytes, "0123456789ABCDEF"); }
std::string ToHexLower(std::span<const uint8_t> bytes) { return ToHex(bytes, "0123456789abcdef"); }

}  // namespace vscm
