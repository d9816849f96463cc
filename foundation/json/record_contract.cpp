/*
 * Compares member names for the contract's fallback lookup and cuts a type's short name from its
 * full one.
 */
#include "foundation/json/record_contract.h"

namespace vscm::json_internal {

bool NameMatches(std::string_view a, std::string_view b, bool case_sensitive) {
  if (a.size() != b.size()) return false;
  if (case_sensitive) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x == y) continue;
    // Only ASCII letters fold; bytes of UTF-8 sequences must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string LastNamePart(std::string_view full_name) {
  // Either separator counts, whichever comes last: "A.B+C" gives "C".
  const size_t p = full_name.find_last_of(".+");
  return std::string(p == std::string_view::npos ? full_name : full_name.substr(p + 1));
}

}  // namespace vscm::json_internal
