// Untrusted lines from an editor plug-in: each line of the input goes to the editor host, whose
// workspace helper has the workspace of fuzz/internal/fuzz_workspace.h loaded, so that the
// helper commands a line names run against real files, a real server and its file server. The
// host never ends on bad input, each reply it gives is one line of JSON, every file of the
// workspace's model keeps a workspace name and nothing is written beside the server's storage.
//
// The tokens of fuzz/internal/fuzz_workspace.h ("<root>", "<cl>", ...) are replaced in each
// line. Lines whose parameters would reach beyond the process's folder are not run, and neither
// are "Connect", "LoadWorkspace" and "UnloadWorkspace": they would sign in wherever the line
// names or leave the inputs after it nothing loaded.
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/hosts/editor_host.h"
#include "cli/records/host_command.h"
#include "foundation/json/json_text.h"
#include "foundation/text/log_manager.h"
#include "fuzz/internal/fuzz_server.h"
#include "fuzz/internal/fuzz_workspace.h"

namespace {

using namespace vscm::fuzzing;

// False for a line the host would run beyond the process's folder or against another server.
bool LineStaysInside(const Session& s, const std::string& line) {
  const auto command = vscm::Utils::DeserializeFromJsonString<vscm::HostCommand>(line);
  if (!command) return true;  // refused by the host
  const std::string name = command->Command.value_or("");
  if (name == "Connect" || name == "LoadWorkspace" || name == "UnloadWorkspace") return false;
  return StaysInside(s, name, command->Payload.value_or(""));
}

}  // namespace

// The seeding takes seconds: done here, outside the time limit of an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)GetSession();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Session& s = StartInput();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vscm::EditorHost host(*s.helper, vscm::LogManager::GetLogger("[vscm]"));
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = WithTokens(s, std::string(text.substr(at, end - at)));
    at = end + 1;
    if (!LineStaysInside(s, line)) continue;
    const vscm::EditorHost::LineOutcome outcome = host.TryProcessHostWorkspaceInputLine(line);
    WaitForTransfersToEnd(FuzzServer::Get());
    if (outcome.end) break;
    if (!outcome.reply.has_value()) continue;
    boost::system::error_code ec;
    const boost::json::value reply = boost::json::parse(*outcome.reply, ec);
    if (ec || !reply.is_object() || outcome.reply->find('\n') != std::string::npos) {
      Fail("a reply that is not one line of JSON: " + *outcome.reply);
    }
  }
  if (const std::string name = NameOutsideTheWorkspace(s); !name.empty()) {
    Fail("\"" + name + "\" came into the workspace's model");
  }
  if (!FuzzServer::Get().NothingWrittenOutsideTheStorage()) {
    Fail("a line wrote beside the server's storage and data directory");
  }
  return 0;
}
