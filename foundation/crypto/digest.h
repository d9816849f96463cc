// One-shot message digests (SHA-1, SHA-256, MD5) through OpenSSL, and the hex text form that
// thumbprints and digests are shown in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vscm {

enum class DigestAlgorithm { Sha1, Sha256, Md5 };

// The digest of `data`: 20, 32 or 16 bytes.
std::vector<uint8_t> ComputeDigest(DigestAlgorithm algorithm, std::span<const uint8_t> data);
std::vector<uint8_t> ComputeDigest(DigestAlgorithm algorithm, std::string_view data);

// Hexadecimal digits of `bytes`, two per byte, no separators.
std::string ToHexUpper(std::span<const uint8_t> bytes);
std::string ToHexLower(std::span<const uint8_t> bytes);

}  // namespace vscm
