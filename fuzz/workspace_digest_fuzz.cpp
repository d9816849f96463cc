// Untrusted bytes as a link's history digest: decoding never crashes or over-reads, whatever
// decodes encodes to bytes that decode to the same image (lengths may be re-encoded shorter),
// and resolving it against a link either refuses it or yields changelists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/history/change_list_digest.h"
#include "workspace/history/digest_format.h"
#include "workspace/links/repository_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto image = vscm::DecodeDigest(bytes);
  if (!image.ok()) return 0;
  auto again = vscm::DecodeDigest(vscm::EncodeDigest(*image));
  if (!again.ok()) std::abort();
  again->TotalLength = image->TotalLength;
  if (!(*again == *image)) std::abort();
  static const vscm::RepositoryLink link;
  (void)vscm::ResolveDigestImage(*image, link);
  return 0;
}
