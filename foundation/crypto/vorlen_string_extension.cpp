/*
 * Both overloads drive one VorlenHasher, from UTF-16 units directly or from UTF-8 decoded to code
 * points, so the same valid text hashes alike.
 */
#include "foundation/crypto/vorlen_string_extension.h"

#include "foundation/text/unicode_text.h"

namespace vscm::VorlenStringExtension {

int32_t VorlenHashCode(std::u16string_view text) {
  VorlenHasher h;
  for (char16_t unit : text) h.Add(unit);
  return h.Finish();
}

int32_t VorlenHashCode(std::string_view utf8) {
  VorlenHasher h;
  size_t pos = 0;
  while (pos < utf8.size()) h.AddCodePoint(Utils::DecodeUtf8(utf8, pos));
  return h.Finish();
}

}  // namespace vscm::VorlenStringExtension
