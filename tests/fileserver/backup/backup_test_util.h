// Helpers of the server-backup tests: a changelist as replication would hand it over, and the
// files a test folder holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "protocol/model/change_list.h"

namespace vscm::testing_util {

inline ChangeList ReplicatedChangeList(uint64_t id) {
  ChangeList cl;
  cl.Id = id;
  cl.D = "replicated";
  cl.T = 638000000000000000ull;
  return cl;
}

// Every regular file below `folder` with its content, by its path relative to `root` (outside
// it: "../..."); none when `folder` is missing.
inline std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder,
                                                     const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files[it->path().lexically_relative(root).generic_string()] = text.str();
  }
  return files;
}

// The names of those files, relative to `folder`.
inline std::set<std::string> FileNamesBelow(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& [name, text] : FilesBelow(folder, folder)) names.insert(name);
  return names;
}

}  // namespace vscm::testing_util
