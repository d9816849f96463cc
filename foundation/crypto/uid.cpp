#include "foundation/crypto/uid.h"

#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/text/unicode_text.h"

namespace vscm::Utils {
namespace {

constexpr bool IsDirectorySeparator(char32_t cp) {
#ifdef _WIN32
  return cp == '/' || cp == '\\';
#else
  return cp == '/';
#endif
}

}  // namespace

uint64_t GenerateUID(std::string_view name) {
  if (name.empty()) return 0;
  // Both hashes in one pass over the lower-cased text; the file-name hash restarts after every
  // separator, so it ends up covering the part after the last one.
  VorlenHasher full;
  VorlenHasher file;
  size_t pos = 0;
  while (pos < name.size()) {
    // Names are mostly ASCII: its bytes are their own code points and lower-case by a shift.
    const unsigned char byte = static_cast<unsigned char>(name[pos]);
    char32_t cp;
    if (byte < 0x80) {
      cp = (byte >= 'A' && byte <= 'Z') ? byte + ('a' - 'A') : byte;
      ++pos;
    } else {
      cp = ToLowerInvariant(DecodeUtf8(name, pos));
    }
    full.AddCodePoint(cp);
    if (IsDirectorySeparator(cp)) {
      file = VorlenHasher();
    } else {
      file.AddCodePoint(cp);
    }
  }
  return (static_cast<uint64_t>(static_cast<uint32_t>(full.Finish())) << 32) |
         static_cast<uint32_t>(file.Finish());
}

}  // namespace vscm::Utils
