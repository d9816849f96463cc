// Untrusted parameters of the workspace helper's commands, as a front end (the editor host, MCP,
// the command line) hands them on. Once per process the workspace of
// fuzz/internal/fuzz_workspace.h is loaded as "alice" against the server of
// fuzz/internal/fuzz_server.h: a few files, two of them submitted (the changelist has an
// attachment), a numbered changelist, a local stash and a pending add. Then input byte 0
// picks the command from the command table and the rest is its JSON parameter text. Every
// command must answer with a known code, the answer must serialize, every file of the
// workspace's model must keep a workspace name (no "." or ".." segment: nothing read from
// outside the root), and nothing may be written beside the server's storage and data directory.
//
// In the parameter text, "<root>" stands for the workspace root, "<submitted>" for the seeded
// submitted changelist, "<cl>" for the newest numbered workspace changelist, "<stash>" and
// "<stash-guid>" for a local stash: the seeds keep naming what exists as the state moves.
// The commands' changes carry over from one input to the next; every few inputs the numbered
// changelist, the local stash, the seeded files and the file-server endpoint are put back when
// an input took them away.
//
// Parameters that would reach beyond the process's folder are not run: a "Sync" destination, an
// attachment's source or output path outside it (a source such as /dev/zero would also never
// end), and an "EditWorkspace" file-server endpoint other than the real one (the data
// connections would go wherever it names). Loading, unloading and deleting workspaces are not
// commands of the table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/json_text.h"
#include "foundation/values/result_code.h"
#include "fuzz/internal/fuzz_server.h"
#include "fuzz/internal/fuzz_workspace.h"
#include "helper/core/command_table.h"

using namespace vscm::fuzzing;

// The seeding takes seconds (more on a busy machine): done here, outside the time limit of an
// input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)GetSession();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Session& s = StartInput();
  static const std::vector<std::string_view> names = vscm::AllHelperCommandNames();
  const std::string_view command = names[data[0] % names.size()];
  const std::string json =
      WithTokens(s, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!StaysInside(s, command, json)) return 0;
  const ResultPtr answer = Run(s, command, json);
  WaitForTransfersToEnd(FuzzServer::Get());
  if (!vscm::ResultCodeName(answer->Code)) {
    Fail(std::string(command) + " answered the unknown code " +
         std::to_string(static_cast<uint32_t>(answer->Code)));
  }
  if (!vscm::Utils::SerializeJson(*answer).ok()) {
    Fail(std::string(command) + " answered what does not serialize: " + answer->ToString());
  }
  if (const std::string name = NameOutsideTheWorkspace(s); !name.empty()) {
    Fail(std::string(command) + " put \"" + name + "\" into the workspace's model");
  }
  if (!FuzzServer::Get().NothingWrittenOutsideTheStorage()) {
    Fail(std::string(command) + " wrote beside the server's storage and data directory");
  }
  return 0;
}
