#include "foundation/json/json_traits.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace vscm::json_internal {
namespace {

uint64_t LoadEight(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);  // little-endian order
  return v;
}

// Whether the eight bytes at p are all decimal digits: each is 0x3?, and stays so after 6 is
// added (0x3A to 0x3F become 0x4?; no byte can carry into the next once all are 0x3?).
bool AllDigits(const char* p) {
  const uint64_t v = LoadEight(p);
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
  return (v & kHigh) == kThrees && ((v + 0x0606060606060606ull) & kHigh) == kThrees;
}

// The value of eight decimal digits at p (already checked), combined in pairs within one word.
uint64_t EightDigits(const char* p) {
  uint64_t v = LoadEight(p);
  v -= 0x3030303030303030ull;
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
  return (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
}

}  // namespace

bool ParseUInt128Literal(std::string_view text, UInt128* out) {
  if (text.empty()) return false;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    if (!AllDigits(text.data() + i)) return false;
  }
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // Up to 38 digits always fit; a 39-digit value fits when it is not above the maximum, which
  // compares as text. This keeps 128-bit divisions out of the loop of every MD5 read.
  std::string_view digits = text;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  static constexpr std::string_view kMax = "340282366920938463463374607431768211455";
  if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax)) return false;
  // Groups of up to 19 digits are gathered in 64 bits, then joined.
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
    for (; i + 8 <= k; i += 8) group = group * 100'000'000 + EightDigits(digits.data() + i);
    for (; i < k; ++i) group = group * 10 + static_cast<unsigned>(digits[i] - '0');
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
