// WorkspaceIgnoreRules: a link's ".vscmignore" compiled for matching. Each stored rule set
// becomes UID sets (directories, files, exceptions and the folders that hold an exception) and
// lower-cased extension and folder-name sets, so deciding one file costs a few hash lookups and
// no path comparison. Entries are full paths from the link's root; UIDs ignore letter case.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "protocol/model/ignore_rules.h"

namespace vscm {

class WorkspaceIgnoreRules;

class WorkspaceIgnoreRuleSet {
 public:
  // Compiles `source` for a link whose folder is `link_workspace_path` ("" for the root).
  WorkspaceIgnoreRuleSet(const IgnoreRules::IgnoreRuleSet& source,
                         std::string_view link_workspace_path, const WorkspaceIgnoreRules* owner,
                         std::string rule_set_path);

  // A listed directory, then a listed file, each unless excepted; then the lower-cased
  // extension of `name` (exceptions do not enter that step). 0 and "" mean "not given".
  bool IsIgnored(uint64_t directory_uid, uint64_t file_uid, std::string_view name) const;

  std::unordered_set<uint64_t> DirectoryUIDs;
  std::unordered_set<uint64_t> FileUIDs;
  std::unordered_set<std::string> LowerExtensions;
  std::unordered_set<std::string> LowerDirectoryNames;
  std::unordered_set<uint64_t> ExceptionUIDs;
  // Every folder on the path of an exception ("/s1", "/s1/s2", ...; never the root).
  std::unordered_set<uint64_t> ExceptionParentUIDs;
  IgnoreRules::IgnoreRuleSet Source;
  const WorkspaceIgnoreRules* Owner;  // holds this set; never null
  std::string RuleSetPath;
};

class WorkspaceIgnoreRules {
 public:
  WorkspaceIgnoreRules() = default;
  WorkspaceIgnoreRules(const WorkspaceIgnoreRules&) = delete;
  WorkspaceIgnoreRules& operator=(const WorkspaceIgnoreRules&) = delete;

  // Compiles one stored rule set and files it under the directory's WUID and its key.
  const WorkspaceIgnoreRuleSet& Add(uint64_t directory_wuid, const std::string& key,
                                    const IgnoreRules::IgnoreRuleSet& source,
                                    std::string_view link_workspace_path);

  IgnoreRules Rules;
  std::map<uint64_t, std::unique_ptr<WorkspaceIgnoreRuleSet>> RuleSetsByDirectoryUID;
  std::map<std::string, const WorkspaceIgnoreRuleSet*> RuleSetsByRepositoryPath;
};

// The extension of a name's last segment from its last "." on, lower-cased; "" without one.
std::string LowerExtensionOf(std::string_view name);

}  // namespace vscm
