// Names and free text from peers and users: tag evaluation, lower-casing, UIDs and the path
// check must never crash, and their results must agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/text/tags.h"
#include "foundation/text/unicode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vscm::Utils::EvaluateTags(text);
  (void)vscm::Utils::ReplaceEOLWithSpaces(text);

  // A UID does not change when its name is lower-cased first.
  const std::string lower = vscm::Utils::ToLowerInvariant(text);
  if (vscm::Utils::GenerateUID(text) != vscm::Utils::GenerateUID(lower)) std::abort();
  if (vscm::Utils::Utf16Length(lower) != vscm::Utils::Utf16Length(text)) std::abort();

  // A path that passes the check stays below the root after normalisation.
  auto joined = vscm::Utils::JoinPathUnderRoot("/root", text);
  if (joined.ok()) {
    const std::string normal = joined->lexically_normal().string();
    if (normal.rfind("/root/", 0) != 0) std::abort();
  }
  return 0;
}
