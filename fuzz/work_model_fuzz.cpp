// Feeds arbitrary text to the readers of the stored history and work records: a changelist
// digest, a pending-operations file, a stash, workspace changelists, ignore rules, merge
// sessions, fs.json and the refresh cache. Every input must read or fail cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/startup.h"
#include "contracts/file_server_status.h"
#include "contracts/refresh_cache.h"
#include "foundation/json/json_text.h"
#include "protocol/model/change_list.h"
#include "protocol/model/file_operation.h"
#include "protocol/model/ignore_rules.h"
#include "protocol/model/merge_resolution.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/model/workspace_cl.h"

namespace {

// Writing what was read, twice over, settles on one text: the first round may differ from the
// input (null members that constructors fill are written absent and read back filled, missing
// GUIDs and times are drawn afresh), after that a reload must change nothing.
template <class T>
std::string RoundTrip(const std::string& text) {
  auto value = vscm::Utils::DeserializeFromJsonString<T>(text);
  if (!value) std::abort();  // what was written must read
  auto written = vscm::Utils::SerializeObjectToJsonString(*value);
  if (!written) std::abort();
  return *written;
}

template <class T>
void Check(std::string_view text) {
  auto value = vscm::Utils::DeserializeFromJsonString<T>(text);
  if (!value) return;
  auto first = vscm::Utils::SerializeObjectToJsonString(*value);
  if (!first) std::abort();
  const std::string second = RoundTrip<T>(*first);
  if (RoundTrip<T>(second) != second) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vscm::RegisterProcessComponents();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check<std::vector<vscm::ChangeList>>(text);
  Check<vscm::FileOperationArray>(text);
  Check<vscm::StashChangeList>(text);
  Check<vscm::WorkspaceCLList>(text);
  Check<vscm::IgnoreRules>(text);
  Check<vscm::MergeResolutionSessionData>(text);
  Check<vscm::FileServerStatus>(text);
  Check<vscm::RefreshCache>(text);
  return 0;
}
