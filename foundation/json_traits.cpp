/*
 * Strict number parsing for JSON: the whole text must be one literal, and *out is written only on
 * success.
 */
#include "foundation/json_traits.h"

#include <cstdlib>

namespace vscm::json_internal {

bool ParseUInt128Literal(std::string_view text, UInt128* out) {
  if (text.empty() || text.size() > 39) return false;
  UInt128 v = 0;
  const UInt128 max = ~UInt128{0};
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so v * 10 + d cannot wrap past the 128-bit maximum.
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

bool ParseFloatLiteral(std::string_view text, float* out) {
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  const float f = static_cast<float>(d);
  // 1e39 fits a double but not a float, so it is refused here.
  if (!std::isfinite(f)) return false;
  *out = f;
  return true;
}

}  // namespace vscm::json_internal
