// A branch's history as a hostile or impersonated central server describes it, applied by the
// workspace: the input is the JSON of a changelist (its operations' verbs, names, revisions,
// sizes, digests and moves), which the server of fuzz/internal/fuzz_server.h takes into "main"
// of "Proj" under the next id, and the workspace of fuzz/internal/fuzz_workspace.h polls its
// status, syncs, reads the history and shows the revision. Input byte 0 picks how: bit 0 syncs
// to the new changelist by id (else to the latest), bit 1 forces the sync, bit 2 syncs only the
// changelist's files, bits 3-7 the count of history entries. Nothing may crash or hang; every
// answer has a known code; the files and the folder beside the workspace root stay as they were;
// the workspace's model keeps only workspace names; nothing is written beside the server's
// storage.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json/json_text.h"
#include "foundation/values/result_code.h"
#include "fuzz/internal/fuzz_server.h"
#include "fuzz/internal/fuzz_workspace.h"
#include "protocol/model/change_list.h"
#include "server/branches/branch.h"
#include "server/branches/repository.h"

namespace {

using namespace vscm::fuzzing;

// Above every id the seeding and the server's own sequence give in a run.
constexpr uint64_t kFirstId = 1'000'000;

}  // namespace

// The seeding takes seconds: done here, outside the time limit of an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PlantCanaries(GetSession().folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Session& s = StartInput();
  std::optional<vscm::ChangeList> read = RecordAfterFirstByte<vscm::ChangeList>(data, size);
  if (!read) return 0;
  auto changelist = std::make_shared<vscm::ChangeList>(std::move(*read));
  static uint64_t serial = 0;
  const uint64_t id = kFirstId + ++serial;
  changelist->Id = id;
  changelist->R = vscm::RepositoryStrings::Intern("Proj");
  changelist->B = vscm::BranchStrings::Intern("main");
  changelist->U = vscm::UserStrings::Intern("brian");
  changelist->W = vscm::WorkspaceStrings::Intern("brian-desk");

  FuzzServer& server = FuzzServer::Get();
  vscm::Repository* repository = server.server().FindRepository("Proj");
  std::shared_ptr<vscm::Branch> branch = repository ? repository->GetBranchByName("main") : nullptr;
  if (!branch) Fail("no branch \"main\" of \"Proj\"");
  // The branch is the repository thread's; no request of this workspace, the only client, is in
  // flight while its worker runs this, and every transfer of the last input has ended.
  WaitForTransfersToEnd(server);
  (void)s.helper->RunOnWorker([&](vscm::Workspace&) -> ResultPtr {
    branch->AddChangeList(changelist);
    return nullptr;
  });

  const uint8_t how = data[0];
  const std::string clid = std::to_string(id);
  const std::string sync =
      std::string("{") + (how & 1 ? R"("CLID":")" + clid + "\"," : R"("SyncLatest":true,)") +
      R"("Force":)" + (how & 2 ? "true" : "false") + R"(,"SyncOnlyFilesFromChangeList":)" +
      (how & 4 ? "true" : "false") + "}";
  const ResultPtr answers[] = {
      Run(s, "UpdateStatus", R"({"FileOpTS":"0","CLID":"0"})"),
      Run(s, "Sync", sync),
      Run(s, "GetHistory",
          R"({"Directory":")" + s.root.string() + R"(","Count":)" + std::to_string(how >> 3) + "}"),
      Run(s, "ShowRevision", R"({"CLID":")" + clid + "\"}"),
  };
  WaitForTransfersToEnd(server);

  for (const ResultPtr& answer : answers) {
    if (!vscm::ResultCodeName(answer->Code)) Fail("an answer with an unknown code");
  }
  if (!CanariesWhole(s.folder)) Fail("a file beside the workspace root changed: " + sync);
  if (const std::string name = NameOutsideTheWorkspace(s); !name.empty()) {
    Fail("\"" + name + "\" came into the workspace's model");
  }
  if (!server.NothingWrittenOutsideTheStorage()) {
    Fail("the sync wrote beside the server's storage and data directory");
  }
  return 0;
}
