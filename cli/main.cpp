// The vscm executable: one binary for every role, chosen by the first word of the command line.
#include <string>
#include <vector>

#include "cli/app/vscm.h"
#include "cli/startup.h"
#include "foundation/json/json_reader.h"
#include "foundation/threading/free_heap.h"

int main(int argc, char** argv) {
  // Before the first allocation: a large buffer freed later then goes back to the system.
  vscm::KeepLargeBuffersOffTheHeap();
  vscm::RegisterProcessComponents();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  vscm::VSCM vscm;
  vscm.set_ends_after_one_command(true);
  // A command reads each large text (an index, an answer listing every file) once: a token list
  // grown for one is freed with its reader rather than kept for a next one that never comes.
  // A server the process hosts sets its own bound.
  vscm::JsonReader::SetKeptTokensPerThread(size_t{1} << 16);
  return vscm.Execute(arguments);
}
