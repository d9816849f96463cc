// Untrusted workspace files, as another user's tree or a damaged disk may hand them over: a
// link's ignore rules turned into rules and flags, the four revision maps, the changelist tags,
// the folder history, both stash lists, the saved login binding and the sign-in session store.
// The input is split at NUL bytes into those texts, in that order; the last two are stored
// encrypted as protected files are. Every load may refuse its file but never crash or hang. A
// refused file is set aside beside itself ("<file>.corrupt-<time>"): every input starts without
// the copies the ones before left.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/startup.h"
#include "foundation/files/application_data_path.h"
#include "foundation/files/file_persistence.h"
#include "foundation/files/log_in_token.h"
#include "foundation/oidc/oidc_session_store.h"
#include "fuzz/internal/fuzz_input.h"
#include "tests/workspace/history/history_test_util.h"
#include "workspace/ignore/ignore_rule_loader.h"
#include "workspace/stashes/stash_lists.h"

namespace {

namespace fs = std::filesystem;

enum Part {
  kIgnoreRules,
  kRevisions,
  kFilesNotAtLatest,
  kFilesDeleted,
  kLastAccessTimes,
  kTags,
  kFolderHistory,
  kLocalStashes,
  kRemoteStashes,
  kLogInToken,
  kSessionStore,
  kPartCount
};

// Protected files hold their JSON encrypted: the fuzzed text is stored as the system stores it.
void WriteProtected(const fs::path& path, std::string_view json) {
  auto text = vscm::Utils::internal::SerializeForFile(std::string(json),
                                                      &vscm::Utils::internal::ProtectedFileKey());
  if (text.ok()) vscm::fuzzing::WriteFile(path, *text);
}

const fs::path& Base() {
  static const fs::path base = [] {
    const fs::path dir = vscm::fuzzing::ProcessFolder("workspace-files-fuzz");
    std::string error;
    if (!vscm::Utils::SetApplicationDataPathPathOverride((dir / "appdata").string(), &error)) {
      std::abort();
    }
    return dir / "ws";
  }();
  return base;
}

// Removes the two protected files of the data directory and the damaged copies set aside
// beside them; the rest of it (its lock) stays.
void ClearProtectedFiles(const std::string& appdata) {
  std::error_code ec;
  std::vector<fs::path> gone;
  for (const auto& e : fs::directory_iterator(appdata, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("token") || name.starts_with("oidc-session-store")) gone.push_back(e);
  }
  for (const auto& p : gone) fs::remove_all(p, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vscm::RegisterProcessComponents();
  const fs::path& base = Base();
  std::error_code ec;
  fs::remove_all(base, ec);
  const auto parts = vscm::fuzzing::SplitAtNul(
      std::string_view(reinterpret_cast<const char*>(data), size), kPartCount);

  vscm::testing::ModelHarness model(base);
  vscm::fuzzing::WriteFile(fs::path(model.root) / ".vscmignore", parts[kIgnoreRules]);
  vscm::fuzzing::WriteFile(model.meta + "/Revisions.json", parts[kRevisions]);
  vscm::fuzzing::WriteFile(model.meta + "/oodf.json", parts[kFilesNotAtLatest]);
  vscm::fuzzing::WriteFile(model.meta + "/FilesDeleted.json", parts[kFilesDeleted]);
  vscm::fuzzing::WriteFile(model.meta + "/LastAccessTimes.json", parts[kLastAccessTimes]);
  vscm::fuzzing::WriteFile(model.meta + "/ChangelistTags.json", parts[kTags]);
  vscm::fuzzing::WriteFile(model.meta + "/FolderHistory.json", parts[kFolderHistory]);
  const std::string local = (base / "stashes/LocalStashChangeLists.json").string();
  const std::string remote = (base / "stashes/RemoteStashChangeLists.json").string();
  vscm::fuzzing::WriteFile(local, parts[kLocalStashes]);
  vscm::fuzzing::WriteFile(remote, parts[kRemoteStashes]);
  auto appdata = vscm::Utils::GetApplicationDataPath();
  if (!appdata.ok()) std::abort();
  ClearProtectedFiles(*appdata);
  WriteProtected(*appdata + "token", parts[kLogInToken]);
  const std::string store_file = *appdata + "oidc-session-store";
  WriteProtected(store_file, parts[kSessionStore]);

  const auto* logger = &vscm::testing::ModelHarness::Logger();
  model.revisions.Load({}, logger);
  (void)model.revisions.GetFilesNotAtLatest();
  (void)model.tags.Load(true, logger);
  model.folder_history.Load(true, logger);
  // The links come after the histories, as the workspace loads them; then the rules and flags
  // of each link over a few files the model knows.
  model.LoadLinks({{"Game", "main", ""}, {"Tools", "main", "/tools"}});
  for (const char* name : {"/build/out.bin", "/a/x.TMP", "/tools/lib/y.log", "/src/obj/a.c"}) {
    (void)model.index.GetWorkspaceFile(name, nullptr);
  }
  vscm::IgnoreRuleLoader loader(model.root, model.index, model.links, logger);
  loader.ReloadAllIgnoreRules();
  (void)model.folder_history.GetChangeListHistoryForDirectory(0);
  (void)model.tags.Snapshot();

  vscm::StashLists stashes(local, remote);
  stashes.Load(true, logger);
  (void)stashes.Local();

  vscm::LogInTokenContents contents;
  (void)vscm::Utils::LoadFromLogInToken(&contents);
  vscm::OIDCSessionStore store;
  (void)store.LoadFromFile(store_file);
  return 0;
}
