// The repository-map commands: a map is read from the server information, built or changed
// here, tested, and uploaded whole. An upload that succeeds or is refused prints nothing; its
// exit code tells the outcome.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/app/internal/command_lines.h"
#include "cli/app/vscm.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/server_info_records.h"

namespace vscm {

namespace {

using ArgText::Trim;
using command_lines::Fail;
using command_lines::Option;
using command_lines::ReadBool;
using command_lines::ReadServerInfo;
using command_lines::Usage;

// CheckMap looks for the root entry before it asks IsValid, so a map without '/' gets this message
// and not the general one below.
constexpr std::string_view kRootRequired = "Invalid repository map: root mapping '/' is required";
constexpr std::string_view kInvalidMap = "Invalid repository map";

bool Blank(std::string_view s) { return ArgText::IsBlank(s); }

std::string Trimmed(const std::string& s) { return std::string(Trim(s)); }

// The server information, or the exit code after its failure line.
const RepositoryMaps* MapsOf(const GetServerInfoResult& info) {
  // The pointer leads into `info`, so the result must stay alive for as long as a map found
  // through it is used. Each command holds its shared_ptr until it returns. Null means the answer
  // carried no maps, which the callers treat like an empty set.
  return info.RepositoryMaps ? &*info.RepositoryMaps : nullptr;
}

// A name that is missing or only blanks gives way to the key, so the result can be blank only when
// the key is blank too. ExecuteListRepoMaps counts on this for its "<unnamed>" rows.
std::string DisplayName(const std::string& key, const RepositoryMap& map) {
  return map.Name && !Blank(*map.Name) ? *map.Name : key;
}

// The tests every map passes before it is uploaded; the exit code of a refusal.
std::optional<int> CheckMap(const RepositoryMap& map) {
  if (map.GetEntryByWorkspacePath("/") == nullptr) return Usage(kRootRequired);
  if (!map.IsValid()) return Usage(kInvalidMap);
  return std::nullopt;
}

// `overwrite` goes to the server with the map: create-repomap passes the user's choice,
// edit-repomap true, because the map it sends is known to exist.
int Upload(VorlenClient& client, const RepositoryMap& map, bool overwrite) {
  const auto result = client.UploadRepositoryMap(map, overwrite);
  return VSCM::ExitCodeFromResult(result.get());
}

std::string OrPlaceholder(const std::optional<std::string>& text, std::string_view placeholder) {
  return text && !Blank(*text) ? *text : std::string(placeholder);
}

}  // namespace

// Brings a path to the form with forward slashes and a leading one: " src\lib " becomes
// "/src/lib". A blank path becomes "/", the root. Nothing else changes; a trailing or doubled
// slash stays.
std::string VSCM::NormalizeRepositoryMapPath(std::string_view path) {
  if (Blank(path)) return "/";
  std::string fixed(Trim(path));
  std::replace(fixed.begin(), fixed.end(), '\\', '/');
  // The blank test above has already returned for text with nothing in it, so there is a first
  // character to look at.
  if (fixed.front() != '/') fixed.insert(fixed.begin(), '/');
  return fixed;
}

// Finds a map in two passes: by exact key, then by a scan that ignores case and compares the shown
// name as well as the key. The exact key therefore wins over another map that merely shows the
// same name. `key` and `map` are written only on success, and `map` points into `maps`. The name
// is not trimmed here; callers do that.
bool VSCM::TryResolveRepositoryMapByName(const RepositoryMaps* maps, std::string_view name,
                                         std::string* key, const RepositoryMap** map) {
  if (maps == nullptr || maps->size() == 0 || Blank(name)) return false;
  if (const RepositoryMap* exact = maps->Find(std::string(name))) {
    *key = std::string(name);
    *map = exact;
    return true;
  }
  // The first hit in the order of the container ends the scan. With a map kept under "main" and
  // named "Trunk", both "TRUNK" and "Main" find it, and `key` is "main" each time.
  for (const auto& [k, m] : *maps) {
    if (ArgText::EqualsIgnoreCase(DisplayName(k, m), name) || ArgText::EqualsIgnoreCase(k, name)) {
      *key = k;
      *map = &m;
      return true;
    }
  }
  return false;
}

// The options are checked before the login, and the name is looked up in fresh server information
// before anything is uploaded, so a refusal at any of these steps leaves the server's maps as they
// were.
int VSCM::ExecuteCreateRepoMap(const ParsedArgs& parsed) {
  const std::string name = Option(parsed, "name");
  const std::string path = Option(parsed, "path");
  const std::string repository = Option(parsed, "repository");
  const std::string branch = Option(parsed, "branch");
  // The pairs hold pointers to the strings above. The first blank one in this order is reported,
  // and the rest are not looked at.
  for (const auto& [key, value] :
       {std::pair{"name", &name}, std::pair{"path", &path}, std::pair{"repository", &repository},
        std::pair{"branch", &branch}}) {
    if (Blank(*value)) return Usage("Missing required option: " + std::string(key));
  }
  bool overwrite = false;
  // A value that cannot be read ends the command instead of counting as false.
  if (!parsed.TryGetBool("overwrite", false, &overwrite)) {
    return Usage("Invalid boolean value for: overwrite (expected true/false or 1/0)");
  }
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  std::shared_ptr<GetServerInfoResult> info;
  if (auto code = ReadServerInfo(*client, &info)) return *code;
  RepositoryMap map(Trimmed(name));
  // The one mapping this command sets. CheckMap below tests the finished map for an entry at '/'.
  map.Set(Trimmed(path), Trimmed(repository), Trimmed(branch));
  std::string key;
  const RepositoryMap* existing = nullptr;
  // The lookup ignores case, so asking for "MAIN" when "main" exists is a clash, and the message
  // shows the server's key.
  if (TryResolveRepositoryMapByName(MapsOf(*info), Trimmed(name), &key, &existing)) {
    if (!overwrite) return Fail("Repository map already exists: " + key);
    // The upload replaces the map under the name the server keeps it by.
    map.Name = key;
  }
  if (auto code = CheckMap(map)) return *code;
  return Upload(*client, map, overwrite);
}

// Works on a copy of the server's map: resolve the name, set the new mapping, delete the listed
// paths, check the outcome, upload all of it. A return before the last step changes nothing on the
// server.
int VSCM::ExecuteEditRepoMap(const ParsedArgs& parsed) {
  const std::string name = Option(parsed, "name");
  if (Blank(name)) return Usage("Missing required option: name");
  const std::string path = Option(parsed, "path");
  const std::string repository = Option(parsed, "repository");
  const std::string branch = Option(parsed, "branch");
  // Each filled option adds 1, so the sum runs from 0 to 3 and only the two ends are allowed. A
  // path and a branch without a repository give 2 and are refused.
  const int set_parts = !Blank(path) + !Blank(repository) + !Blank(branch);
  if (set_parts != 0 && set_parts != 3) {
    return Usage("Invalid options: path, repository, and branch must be provided together");
  }
  std::vector<std::string> deletes;
  if (const std::string value = Option(parsed, "delete-path"); !Blank(value)) {
    std::set<std::string, ArgText::IgnoreCaseLess> seen;
    for (const std::string& item : ParsedArgs::ParseFilesArg(value, "")) {
      std::string trimmed(Trim(item));
      // insert() reports whether the text is new, so "/Docs" followed by "/docs" leaves one
      // deletion, in the spelling that came first. The comparison is made on the trimmed text,
      // before the path is normalized.
      if (!trimmed.empty() && seen.insert(trimmed).second) deletes.push_back(std::move(trimmed));
    }
  }
  if (set_parts == 0 && deletes.empty()) {
    return Usage("No edit options specified (expected path/repository/branch and/or delete-path)");
  }
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  std::shared_ptr<GetServerInfoResult> info;
  if (auto code = ReadServerInfo(*client, &info)) return *code;
  std::string key;
  const RepositoryMap* found = nullptr;
  if (!TryResolveRepositoryMapByName(MapsOf(*info), Trimmed(name), &key, &found)) {
    return Fail("Unknown repository map: " + Trimmed(name));
  }
  // `found` is a const pointer into the server information, so the edits need a copy of their own.
  RepositoryMap map = found->CloneMe();
  map.Name = key;
  // The new mapping is set before the deletions run, so a deletion works on the map that already
  // holds it.
  if (set_parts == 3) map.Set(Trimmed(path), Trimmed(repository), Trimmed(branch));
  for (const std::string& item : deletes) {
    const std::string normalized = NormalizeRepositoryMapPath(item);
    // Tested after normalizing, so "\" is refused like "/". Deletions already made in this loop
    // touched only the copy, which is dropped on return.
    if (normalized == "/") return Usage("Invalid option value: delete-path '/' is not allowed");
    map.DeleteEntryByPath(normalized);
  }
  if (auto code = CheckMap(map)) return *code;
  return Upload(*client, map, true);
}

int VSCM::ExecuteListRepoMaps(const ParsedArgs& parsed) {
  bool mappings = false;
  if (auto code = ReadBool(parsed, "mappings", false, &mappings)) return *code;
  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  std::shared_ptr<GetServerInfoResult> info;
  if (auto code = ReadServerInfo(*client, &info)) return *code;
  std::vector<std::pair<std::string, const RepositoryMap*>> rows;
  if (const RepositoryMaps* maps = MapsOf(*info)) {
    for (const auto& [key, map] : *maps) {
      const std::string shown = DisplayName(key, map);
      // The row keeps a pointer into `info`, which lives until the method returns.
      rows.emplace_back(Blank(shown) ? "<unnamed>" : shown, &map);
    }
  }
  if (rows.empty()) {
    Console::OutLine("No repository maps found.");
    return 0;
  }
  // Names that differ only in case count as equal here and keep the order of the container.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return ArgText::IgnoreCaseLess()(a.first, b.first);
  });
  Console::OutLine("Repository maps:");
  for (const auto& [shown, map] : rows) {
    Console::OutLine("  " + shown + "  entries:" + std::to_string(map->Entries.size()));
    if (!mappings) continue;
    if (map->Entries.empty()) Console::OutLine("    <no entries>");
    for (const RepositoryMap::Entry& entry : map->Entries) {
      // One mapping reads "/src -> core@main"; a part that is missing or blank shows its
      // placeholder, as in "/src -> core@<no-branch>".
      Console::OutLine("    " + OrPlaceholder(entry.WorkspacePath, "<no-path>") + " -> " +
                       OrPlaceholder(entry.Repository, "<no-repository>") + "@" +
                       OrPlaceholder(entry.Branch, "<no-branch>"));
    }
  }
  return 0;
}

}  // namespace vscm
