// Feeds arbitrary text to the composite formatter (as a template) and to the request-field
// checks: neither may crash, hang or read out of bounds, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/text/composite_format.h"
#include "protocol/results/validation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vscm::FormatArg args[] = {"x",  -42,
                                  3.25, uint64_t{0xFFFFFFFFFFFFFFFF},
                                  true, vscm::DateTimeOffset{638000000000000000, 60}};
  (void)vscm::Utils::FormatComposite(text, args);
  (void)vscm::Utils::FormatComposite(text, args, vscm::NumberCulture::ForName("fr-FR"));

  using V = vscm::Validation;
  (void)V::IsValidUsername(text);
  (void)V::IsValidLoginName(text);
  (void)V::IsValidBranchName(text);
  (void)V::IsValidDescription(text);
  (void)V::IsValidFilename(text);
  (void)V::IsValidChangeListAttachmentKey(text);
  std::optional<std::string> normalized;
  (void)V::TryNormalizeSha256Thumbprint(text, &normalized);
  return 0;
}
