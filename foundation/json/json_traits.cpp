#include "foundation/json/json_traits.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace vscm::json_internal {

bool ParseUInt128Literal(std::string_view text, UInt128* out) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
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
    for (size_t i = 0; i < k; ++i) group = group * 10 + static_cast<unsigned>(digits[i] - '0');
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
