// IgnoreRules: which files and directories of a repository link the system leaves alone, kept
// in the ".vscmignore" file at the link's root as rule sets by directory. The workspace engine
// compiles and matches them; this is the stored record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/dictionary.h"
#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"

namespace vscm {

struct IgnoreRules : Record {
  // The rules of one directory, in force from it downwards.
  struct IgnoreRuleSet {
    // Empties the five lists; RepositoryPath stays.
    void Clear();
    // A copy of the five lists with an empty RepositoryPath, which the caller sets.
    IgnoreRuleSet Clone() const;

    // The directory the rule set belongs to.
    std::string RepositoryPath;
    // Directories and single files to ignore, as paths inside the repository link.
    std::vector<std::string> Directories;
    std::vector<std::string> Files;
    // File-name extensions to ignore, leading dot included; compared lower-cased.
    std::vector<std::string> Extensions;
    // Directory names (not paths) to ignore.
    std::vector<std::string> DirectoryNames;
    // Paths that stay unignored even when a directory or file rule names them.
    std::vector<std::string> Exceptions;

    friend bool operator==(const IgnoreRuleSet&, const IgnoreRuleSet&) = default;
    VSCM_NESTED_RECORD(IgnoreRuleSet);
  };

  // One empty rule set under the empty key (the link's root).
  IgnoreRules();

  // Rule sets by directory path inside the link: "" for the root, else a path beginning with
  // "/". Keys compare exactly.
  Dictionary<std::string, IgnoreRuleSet> RuleSetsByPath;

  VSCM_RECORD(IgnoreRules);
};

}  // namespace vscm
