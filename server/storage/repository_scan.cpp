/*
 * Reads the repository folder tree to find what is stored there. One path collects repository
 * descriptions and filters them by folder name; the other walks a branch's numbered changelist
 * folders from the highest down. Both use the error-code forms of the directory calls, so a
 * missing or unreadable folder gives an empty listing instead of an exception.
 */
#include "server/storage/repository_scan.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "foundation/files/file_persistence.h"
#include "foundation/text/log_manager.h"
#include "foundation/text/unicode_text.h"
#include "foundation/threading/parallel_for.h"

namespace vscm {
namespace fs = std::filesystem;
namespace {

// Accepts a name only when all of it is a decimal number that fits 64 bits: "123" gives 123, while
// "12a", "-1" and an empty name give nothing.
std::optional<uint64_t> ParseId(std::string_view text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The numbered entries of a folder (folders, or "<n>.json" files), highest first.
std::vector<std::pair<uint64_t, fs::path>> Numbered(const fs::path& folder, bool files) {
  std::vector<std::pair<uint64_t, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    std::string name = it->path().filename().string();
    if (files) {
      if (!it->is_regular_file(type_ec) || !name.ends_with(".json")) continue;
      name.resize(name.size() - 5);
    } else if (!it->is_directory(type_ec)) {
      continue;
    }
    if (auto id = ParseId(name)) out.emplace_back(*id, it->path());
  }
  // The order is by number, not by text: 1000 comes before 999, although as text it would sort
  // after it.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

}  // namespace

std::string BranchFolder(const ServerPaths& paths, const std::string& repository,
                         const std::string& branch) {
  return paths.Repositories + repository + "/Branches/" + branch + "/";
}

// Id 12345 lies in ChangeLists/12/123/12345.json. The first file found is the highest because a
// higher folder number holds only higher ids. An empty folder does not end the search; the loops
// go on to the next lower one.
uint64_t HighestStoredChangeListId(const std::string& branch_folder) {
  for (const auto& [bucket, bucket_path] :
       Numbered(fs::path(branch_folder) / "ChangeLists", false)) {
    for (const auto& [hundred, hundred_path] : Numbered(bucket_path, false)) {
      auto files = Numbered(hundred_path, true);
      if (!files.empty()) return files.front().first;
    }
  }
  return 0;
}

std::vector<RepositoryDesc> ScanRepositories(const ServerPaths& paths) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(paths.Repositories, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) names.push_back(it->path().filename().string());
  }
  // The descriptions are read side by side, then taken in the listing order.
  std::vector<std::optional<RepositoryDesc>> read(names.size());
  // Each index writes only its own slot of a vector sized beforehand, so the parallel reads need
  // no lock and the listing order survives.
  ForEachIndexInParallel(names.size(), DefaultParallelism(), [&](size_t i) {
    read[i] = Utils::LoadAndDeserializeFromFile<RepositoryDesc>(
        paths.RepositoryDescription(names[i]), nullptr, /*fallback=*/true);
  });
  std::vector<RepositoryDesc> accepted;
  std::set<std::string> lower_names;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    std::optional<RepositoryDesc>& desc = read[i];
    // A folder whose description is unreadable, unnamed or names another repository is passed over
    // without a log entry, for instance a copy made under a new folder name.
    if (!desc || !desc->Name || *desc->Name != name) continue;
    if (!lower_names.insert(Utils::ToLowerInvariant(name)).second) {
      LogManager::GetLogger("[Server]")
          .Warn("Repository '" + name + "' is loaded more than once; ignored");
      continue;
    }
    accepted.push_back(std::move(*desc));
  }
  return accepted;
}

}  // namespace vscm
