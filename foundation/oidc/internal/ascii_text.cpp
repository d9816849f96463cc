/*
 * Changes letter case and trims blanks byte by byte, leaving bytes outside ASCII as they are.
 */
#include "foundation/oidc/internal/ascii_text.h"

#include <algorithm>

namespace vscm::internal {

std::string AsciiLowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// The result points into the caller's text and lives no longer than it; all-blank input is already
// empty after the first loop.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlankChar(s.back())) s.remove_suffix(1);
  return s;
}

bool IsBlankText(std::string_view s) { return TrimBlanks(s).empty(); }

}  // namespace vscm::internal
