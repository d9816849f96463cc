/*
 * Makes, reads and writes 16-byte identifiers. NewGuid draws the bytes from OpenSSL and ends the
 * process if that fails. IsGuidText relies on Parse, so both accept the same texts.
 */
#include "foundation/values/guid.h"

#include <openssl/rand.h>

#include "foundation/values/hex_digit.h"
#include "foundation/values/result.h"

namespace vscm {
namespace {

bool IsDashPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Guid Guid::NewGuid() {
  Guid g;
  VSCM_CHECK(RAND_bytes(g.bytes.data(), static_cast<int>(g.bytes.size())) == 1);
  // Sets the version and variant bits: byte 6 of 0xA7 becomes 0x47, and byte 8 starts with 8, 9, a
  // or b.
  g.bytes[6] = static_cast<uint8_t>((g.bytes[6] & 0x0F) | 0x40);
  g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3F) | 0x80);
  return g;
}

std::optional<Guid> Guid::Parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Guid g;
  size_t b = 0;
  for (size_t i = 0; i < 36;) {
    if (IsDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = HexDigitValue(text[i]);
    // Pairs start at 34 at the latest, so i + 1 stays inside the text.
    const int lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0 || IsDashPosition(i + 1)) return std::nullopt;
    g.bytes[b++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return g;
}

// Adds no terminating null.
void Guid::FormatTo(char* out) const {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHex[bytes[i] >> 4];
    *out++ = kHex[bytes[i] & 15];
  }
}

std::string Guid::ToString() const {
  std::string out(36, '\0');
  FormatTo(out.data());
  return out;
}

bool Guid::IsEmpty() const {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

bool IsGuidText(std::string_view text) { return Guid::Parse(text).has_value(); }

}  // namespace vscm
