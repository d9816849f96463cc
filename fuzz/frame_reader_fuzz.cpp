// Feeds arbitrary bytes, cut into reads as the first byte says, to the frame reader of an
// authenticated connection and decodes every command frame it completes, as the connection
// would: nothing may crash, hang or allocate beyond the frame limits.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cli/startup.h"
#include "foundation/net/internal/frame_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vscm::RegisterProcessComponents();
  vscm::FrameReader reader(vscm::TcpConnectionFrameLimits::Default);
  if (size == 0) return 0;
  // The first byte sets how the stream is cut into reads: 0 as large as the reader takes.
  const size_t cut = data[0] == 0 ? std::numeric_limits<size_t>::max() : data[0];
  ++data;
  --size;
  while (size > 0) {
    const std::span<uint8_t> into = reader.Unfilled();
    const size_t n = std::min({into.size(), size, cut});
    std::memcpy(into.data(), data, n);
    data += n;
    size -= n;
    for (auto event = reader.Commit(n);; event = reader.CommitHeld()) {
      if (event == vscm::FrameReader::Event::kFault) return 0;
      if (event == vscm::FrameReader::Event::kCommand) {
        (void)vscm::DecodeCommandPayload(reader.payload_text());
      }
      if (!reader.HoldsNextBytes()) break;
    }
  }
  return 0;
}
