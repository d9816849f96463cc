// A child process for the crash test of a branch's pending operations: it builds the branch
// "Proj/main" under the folder given as its argument (loading what is stored there), prints
// "READY <pending count>", then records large file-operation requests without end, printing
// "SAVED <round>" after each. Every request reverts the 3,000 adds of the previous round and
// adds 3,000 others, so after each request exactly one round's adds are pending. The test
// kills it with SIGKILL at random moments.
//
// Exit codes: 2 wrong arguments, 4 a request was refused.
#include <unistd.h>

#include <string>

#include "cli/startup.h"
#include "foundation/crypto/uid.h"
#include "foundation/text/log_manager.h"
#include "server/branches/branch.h"
#include "tests/server/branches/standalone_branch.h"
#include "tests/server/crash/host_output.h"

namespace {

using vscm::testing_util::WriteLine;

constexpr int kFilesPerRound = 3000;

vscm::FileOperation Op(const std::string& verb, int round, int i) {
  const std::string path = "/r" + std::to_string(round % 3) + "/f" + std::to_string(i) + ".txt";
  return vscm::FileOperation("Proj", "main", 7, "ws-one", path, vscm::Utils::GenerateUID(path),
                             verb, 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vscm;
  if (argc != 2) return 2;
  RegisterProcessComponents();
  const std::string location = argv[1];
  (void)LogManager::Configure(location + "/host.log", /*console_echo=*/false);

  auto loaded = testing_util::LoadStandaloneMain(location);
  Branch& branch = *loaded;
  WriteLine("READY " + std::to_string(branch.PendingOperations().size()));

  // Continue from the round whose adds are pending, whichever it was.
  int round = 0;
  if (!branch.PendingOperations().empty()) {
    const std::string& f = *branch.PendingOperations().begin()->second.F;
    round = f[2] - '0' + 1;
  }
  for (int n = 0; n < 100000; ++n, ++round) {
    std::vector<FileOperation> ops;
    ops.reserve(2 * kFilesPerRound);
    if (!branch.PendingOperations().empty()) {
      for (int i = 0; i < kFilesPerRound; ++i) ops.push_back(Op("revert", round - 1, i));
    }
    for (int i = 0; i < kFilesPerRound; ++i) ops.push_back(Op("add", round, i));
    auto result = branch.OnFileOpRequest("alice", FileOpRequest("Proj", "main", std::move(ops)));
    if (!result->IsOk()) {
      WriteLine("FAIL " + std::to_string(static_cast<uint32_t>(result->Code)));
      return 4;
    }
    WriteLine("SAVED " + std::to_string(round));
  }
  return 0;
}
