// A stash as a hostile or impersonated central server describes it, applied by the workspace:
// the input is the JSON of a stash (its operations' names, verbs, revisions, sizes, moves and
// earlier revisions), which the server of fuzz/internal/fuzz_server.h serves as one of alice's,
// and the workspace of fuzz/internal/fuzz_workspace.h lists the remote stashes and retrieves
// it. Input byte 0 picks how: bit 0 backs up conflicting files (else overwrites them), bit 1
// retrieves into the bound changelist (else a new one), bit 2 asks for its first earlier
// revision. Nothing may crash or hang; every answer has a known code; the files and the folder
// beside the workspace root stay as they were (nothing deleted, moved or written through a name
// the server gave); the workspace's model keeps only workspace names; nothing is written beside
// the server's storage.
#include <boost/json.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/json/json_text.h"
#include "foundation/values/result_code.h"
#include "fuzz/internal/fuzz_server.h"
#include "fuzz/internal/fuzz_workspace.h"
#include "protocol/model/stash_change_list.h"

namespace {

using namespace vscm::fuzzing;

// "7a000000-0000-4000-8000-" and `n` in twelve hexadecimal digits.
std::string GuidOf(uint64_t n) {
  char tail[13];
  snprintf(tail, sizeof tail, "%012llx", static_cast<unsigned long long>(n & 0xffffffffffffULL));
  return std::string("7a000000-0000-4000-8000-") + tail;
}

}  // namespace

// The seeding takes seconds: done here, outside the time limit of an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PlantCanaries(GetSession().folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Session& s = StartInput();
  std::optional<vscm::StashChangeList> read =
      RecordAfterFirstByte<vscm::StashChangeList>(data, size);
  if (!read) return 0;
  vscm::StashChangeList stash = std::move(*read);
  // Served as one of alice's remote stashes, under an id and GUID of its own.
  static uint64_t serial = 0;
  ++serial;
  stash.Id = 7000 + serial;
  stash.GUID = GuidOf(serial);
  stash.User = "alice";
  stash.Workspace = kWorkspace;
  stash.IsLocal = false;
  stash.Owners.push_back(vscm::VorlenStringExtension::VorlenHashCode("alice"));
  FuzzServer& server = FuzzServer::Get();
  if (!server.server().stashes().AddStashItem(stash)) return 0;

  const uint8_t how = data[0];
  const ResultPtr listed = Run(s, "ListStashes", R"({"Scope":"remote"})");
  std::string previous;
  if ((how & 4) && stash.PreviousRevisions && !stash.PreviousRevisions->empty()) {
    previous = (*stash.PreviousRevisions)[0].GUID.value_or("");
  }
  const std::string params =
      R"({"Id":)" + std::to_string(stash.Id) + R"(,"Scope":"remote","BoundChangeListAction":")" +
      (how & 2 ? "replace" : "new") + R"(","ConflictAction":")" +
      (how & 1 ? "backup" : "overwrite") + "\"" +
      (previous.empty()
           ? ""
           : R"(,"RevisionGuid":)" + boost::json::serialize(boost::json::value(previous))) +
      "}";
  const ResultPtr retrieved = Run(s, "RetrieveStash", params);
  WaitForTransfersToEnd(server);
  std::vector<std::string> failures;
  (void)server.server().stashes().DeleteStashItem(*stash.GUID, &failures);

  for (const ResultPtr& answer : {listed, retrieved}) {
    if (!vscm::ResultCodeName(answer->Code)) Fail("an answer with an unknown code");
  }
  if (!CanariesWhole(s.folder)) Fail("a file beside the workspace root changed: " + params);
  if (const std::string name = NameOutsideTheWorkspace(s); !name.empty()) {
    Fail("\"" + name + "\" came into the workspace's model");
  }
  if (!server.NothingWrittenOutsideTheStorage()) {
    Fail("the retrieval wrote beside the server's storage and data directory");
  }
  return 0;
}
