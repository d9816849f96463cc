// A child process for the submission crash test: it runs a real central server with its
// in-process "FS-DEFAULT" on the location given as its argument (seeded by the test), signs in
// as "alice" and submits batches of new files without end, printing what it finds and does:
//   "HIST <clid> <batch> <operations>"  per changelist of "Proj/main" found at start
//   "PEND <batch> <operations>"         per batch with pending operations found at start
//   "READY"
//   "PENDING <batch> <files>"           the batch's adds are pending
//   "RECORDED <batch> <clid>"           the batch's changelist is recorded
// A batch is the first folder of its files' paths. The test kills it with SIGKILL at random
// moments and checks at each start that no pending batch was lost.
//
// Exit codes: 2 wrong arguments, 3 the server did not start, 4 sign-in or the file server
// failed, 5 a batch could not be marked, 6 a submission failed.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <map>

#include "cli/startup.h"
#include "foundation/files/application_data_path.h"
#include "foundation/json/json_text.h"
#include "foundation/text/log_manager.h"
#include "tests/server/branches/submission_test_util.h"
#include "tests/server/crash/host_output.h"

namespace {

using vscm::testing_util::WriteLine;

std::string BatchOf(const std::string& path) {
  const size_t end = path.find('/', 1);
  return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vscm;
  if (argc != 2) return 2;
  // It submits without end: it must not outlive a test that died.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 2;
  RegisterProcessComponents();
  const std::string location = argv[1];
  std::string error;
  if (!Utils::SetApplicationDataPathPathOverride(location + "/appdata", &error)) return 2;
  (void)LogManager::Configure(location + "/host.log", /*console_echo=*/false);

  std::unique_ptr<VorlenServer> started = testing_util::StartSubmissionServer(location, &error);
  if (!started) {
    WriteLine("ERROR " + error);
    return 3;
  }
  VorlenServer& server = *started;
  const std::string source = location + "/ws-" + std::to_string(::getpid());
  testing_util::SubmitDriver driver(server, source);
  if (!driver.Connect("alice", "alice-secret") || driver.WaitForFileServer() == 0) {
    WriteLine("ERROR sign-in or file server");
    return 4;
  }
  for (const ChangeList& cl : driver.History()) {
    const std::string batch = cl.O->empty() ? "" : BatchOf(cl.O->front().F.value_or("/"));
    WriteLine("HIST " + std::to_string(cl.Id) + " " + batch + " " + std::to_string(cl.O->size()));
  }
  std::map<std::string, int> pending;
  if (auto ops = driver.client().RequestFileOps("Proj", "main", std::vector<uint64_t>())) {
    for (const std::string& json : ops->JsonFileOps.value_or(std::vector<std::string>())) {
      auto op = Utils::DeserializeFromJsonString<FileOperation>(json);
      if (op) ++pending[BatchOf(op->F.value_or("/"))];
    }
  }
  for (const auto& [batch, n] : pending) WriteLine("PEND " + batch + " " + std::to_string(n));
  WriteLine("READY");

  constexpr int kFiles = 20;
  for (int round = 0;; ++round) {
    const std::string batch = "b" + std::to_string(::getpid()) + "x" + std::to_string(round);
    std::vector<FileOperation> adds;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = "/" + batch + "/f" + std::to_string(i) + ".txt";
      driver.Write(path, batch + " file " + std::to_string(i));
      adds.push_back(testing_util::WorkspaceOp("add", path));
    }
    std::vector<uint64_t> ids = driver.Mark(adds);
    if (ids.size() != adds.size()) {
      WriteLine("FAIL mark");
      return 5;
    }
    WriteLine("PENDING " + batch + " " + std::to_string(kFiles));
    std::vector<std::tuple<uint64_t, uint32_t, std::string>> entries;
    for (size_t i = 0; i < ids.size(); ++i) entries.emplace_back(ids[i], 1, *adds[i].F);
    const auto done = driver.Submit(entries);
    if (done.Actual != ResultCode::Ok) {
      WriteLine("FAIL submit " + ResultCodeToString(done.Actual));
      return 6;
    }
    WriteLine("RECORDED " + batch + " " + std::to_string(done.ChangeListId));
  }
}
