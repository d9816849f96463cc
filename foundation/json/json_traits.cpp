#include "foundation/json/json_traits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace vscm::json_internal {
namespace {

// Eight bytes at p, the first in the lowest byte.
uint64_t LoadEight(const char* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The value of the eight decimal digits at p; false when one of the bytes is no digit. A digit
// byte is 0x3? and stays so after 6 is added (0x3A to 0x3F become 0x4?; once all bytes are 0x3?
// none can carry into the next). The digits then combine in pairs within the word.
bool EightDigits(const char* p, uint64_t* out) {
  uint64_t v = LoadEight(p);
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
  if ((v & kHigh) != kThrees || ((v + 0x0606060606060606ull) & kHigh) != kThrees) return false;
  v -= kThrees;
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
  *out = (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
  return true;
}

}  // namespace

bool ParseUInt128Literal(std::string_view text, UInt128* out) {
  if (text.empty()) return false;
  // Up to 38 digits always fit; a 39-digit value fits when it is not above the maximum, which
  // compares as text (a text with other characters fails below all the same). This keeps
  // 128-bit divisions out of the loop of every MD5 read.
  std::string_view digits = text;
  while (digits.size() > 38 && digits.front() == '0') digits.remove_prefix(1);
  static constexpr std::string_view kMax = "340282366920938463463374607431768211455";
  if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax)) return false;
  // Groups of up to 19 digits are gathered in 64 bits, eight at a time, then joined.
  static constexpr auto kPow10 = [] {
    std::array<uint64_t, 20> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  UInt128 v = 0;
  while (!digits.empty()) {
    const size_t k = std::min<size_t>(digits.size(), 19);
    uint64_t group = 0;
    size_t i = 0;
    for (uint64_t eight = 0; i + 8 <= k; i += 8) {
      if (!EightDigits(digits.data() + i, &eight)) return false;
      group = group * 100'000'000 + eight;
    }
    for (; i < k; ++i) {
      const char c = digits[i];
      if (c < '0' || c > '9') return false;
      group = group * 10 + static_cast<unsigned>(c - '0');
    }
    v = v * kPow10[k] + group;
    digits.remove_prefix(k);
  }
  *out = v;
  return true;
}

bool ParseFloatLiteral(std::string_view text, float* out) {
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  const float f = static_cast<float>(d);
  if (!std::isfinite(f)) return false;
  *out = f;
  return true;
}

}  // namespace vscm::json_internal
