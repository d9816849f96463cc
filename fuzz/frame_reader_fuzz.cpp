// Feeds arbitrary bytes to the frame reader of an authenticated connection and decodes every
// command frame it completes, as the connection would: nothing may crash, hang or allocate
// beyond the frame limits.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cli/startup.h"
#include "foundation/net/internal/frame_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vscm::RegisterProcessComponents();
  vscm::FrameReader reader(vscm::TcpConnectionFrameLimits::Default);
  while (size > 0) {
    const std::span<uint8_t> into = reader.Unfilled();
    const size_t n = std::min(into.size(), size);
    std::memcpy(into.data(), data, n);
    data += n;
    size -= n;
    switch (reader.Commit(n)) {
      case vscm::FrameReader::Event::kFault:
        return 0;
      case vscm::FrameReader::Event::kCommand:
        (void)vscm::DecodeCommandPayload(reader.payload_text());
        break;
      default:
        break;
    }
  }
  return 0;
}
