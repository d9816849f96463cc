// Feeds arbitrary text to the contract reader for a record holding every value kind. Whatever
// reads must write, and the written text must read back and write the same again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/startup.h"
#include "foundation/json/json_text.h"
#include "tests/support/json_test_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    vscm::RegisterProcessComponents();
    vscm::testing::RegisterJsonTestRecords();
    return true;
  }();
  (void)registered;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = vscm::Utils::DeserializeFromJsonString<vscm::testing::TestAllKinds>(text);
  if (!first) return 0;
  auto written = vscm::Utils::SerializeObjectToJsonString(*first);
  if (!written) {
    // Only a non-finite float cannot be written, and the reader refuses those.
    std::abort();
  }
  auto second = vscm::Utils::DeserializeFromJsonString<vscm::testing::TestAllKinds>(*written);
  if (!second) std::abort();
  auto again = vscm::Utils::SerializeObjectToJsonString(*second);
  if (!again || *again != *written) std::abort();
  return 0;
}
