// Untrusted lines from an editor plug-in: each line of the input goes to the editor host, whose
// workspace helper has nothing loaded and a private data folder with no saved workspace. The
// host never ends on bad input, and each reply it gives is one line of JSON.
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/hosts/editor_host.h"
#include "cli/startup.h"
#include "foundation/text/log_manager.h"
#include "fuzz/internal/fuzz_input.h"
#include "helper/core/workspace_helper.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path appdata = vscm::fuzzing::ProcessFolder("editor-host");
  std::filesystem::create_directories(appdata);
  ::setenv("VORLEN_SCM_APPDATA", appdata.c_str(), 1);
  vscm::RegisterProcessComponents();
  (void)vscm::LogManager::Configure((appdata / "logs" / "VSCM.log").string(), false);
  vscm::WorkspaceHelper::GetInstance().Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vscm::EditorHost host(vscm::WorkspaceHelper::GetInstance(),
                        vscm::LogManager::GetLogger("[vscm]"));
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(at, end - at));
    at = end + 1;
    const vscm::EditorHost::LineOutcome outcome = host.TryProcessHostWorkspaceInputLine(line);
    if (outcome.end) break;
    if (!outcome.reply.has_value()) continue;
    boost::system::error_code ec;
    const boost::json::value reply = boost::json::parse(*outcome.reply, ec);
    if (ec || !reply.is_object() || outcome.reply->find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
