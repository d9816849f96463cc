// Untrusted files read when the central server starts: a repository description, the id
// sequence, a branch's attachment metadata and changelist digest, a stash and its attachment
// list, and the folder and file names of the repository tree that the scan and the branch load
// parse. The input is split at NUL bytes into those texts; its sixth part lists names (one per
// line, relative to "Repos/") made as folders, or as files holding the seventh part when they
// end in ".json". Loading may refuse anything but never crash or hang.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/startup.h"
#include "foundation/text/log_manager.h"
#include "fuzz/internal/fuzz_input.h"
#include "server/storage/server_id_sequence.h"
#include "server/storage/server_paths.h"
#include "server/storage/server_state.h"
#include "server/storage/stash_store.h"
#include "tests/server/branches/standalone_branch.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStash = "8a3c5d1e-0b6f-4e2a-9c7d-1f2e3a4b5c6d";

// A fuzzed name stays below `root`: relative, at most six short components, none "." or "..".
bool SafeName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > 200) return false;
  int depth = 0;
  for (size_t at = 0; at <= name.size();) {
    const size_t end = std::min(name.find('/', at), name.size());
    const std::string_view part = name.substr(at, end - at);
    if (part.empty() || part == "." || part == ".." || part.size() > 64 || ++depth > 6) {
      return false;
    }
    at = end + 1;
  }
  return true;
}

const fs::path& Root() {
  static const fs::path root = [] {
    const fs::path dir = vscm::fuzzing::ProcessFolder("start-files-fuzz");
    (void)vscm::LogManager::Configure((dir / "log/VorlenServer.log").string(), false);
    return dir / "store";
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vscm::RegisterProcessComponents();
  const fs::path& root = Root();
  std::error_code ec;
  fs::remove_all(root, ec);
  const auto parts =
      vscm::fuzzing::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size), 8);
  const vscm::ServerPaths paths = vscm::ServerPaths::ForBase(root.string());
  const fs::path branch = fs::path(paths.Repositories) / "Proj/Branches/main";
  vscm::fuzzing::WriteFile(paths.RepositoryDescription("Proj"), parts[0]);
  vscm::fuzzing::WriteFile(paths.IdSequence, parts[1]);
  vscm::fuzzing::WriteFile(branch / "ChangeListMetadata/1001.json", parts[2]);
  vscm::fuzzing::WriteFile(fs::path(paths.Stashes) / (std::string(kStash) + ".json"), parts[3]);
  vscm::fuzzing::WriteFile(fs::path(paths.StashAttachments) / (std::string(kStash) + ".json"),
                           parts[4]);
  vscm::fuzzing::WriteFile(branch / "ChangeLists/1/digest.json", parts[7]);
  std::string_view names = parts[5];
  for (int made = 0; !names.empty() && made < 16; ++made) {
    const size_t end = std::min(names.find('\n'), names.size());
    const std::string_view name = names.substr(0, end);
    names.remove_prefix(std::min(end + 1, names.size()));
    if (!SafeName(name)) continue;
    const fs::path path = fs::path(paths.Repositories) / std::string(name);
    if (name.ends_with(".json")) {
      vscm::fuzzing::WriteFile(path, parts[6]);
    } else {
      fs::create_directories(path, ec);
    }
  }

  // The server's own start: configuration, scan and id counters over what was written.
  {
    vscm::ServerState state;
    (void)state.Open(paths, "VORLEN");
  }
  vscm::ServerIdSequence ids;
  ids.SetPath(paths.IdSequence);
  if (ids.LoadServerIdSequence() < 1000) std::abort();
  vscm::StashStore stashes;
  stashes.SetPaths(paths);
  stashes.LoadStash();
  stashes.LoadStashAttachments();
  (void)stashes.HighestStashId();
  (void)stashes.GetStashAttachments(kStash);
  (void)vscm::testing_util::LoadStandaloneMain(root.string());
  return 0;
}
