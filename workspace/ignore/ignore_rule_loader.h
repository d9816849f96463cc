// IgnoreRuleLoader: reads each link's ".vscmignore", attaches the compiled rule sets to the
// link's directories (a directory inherits the nearest set above it; a folder with rules of its
// own keeps them) and sets the Ignore and IgnoreException flags of directories and files.
// Worker thread only; nothing here takes a lock beyond the index's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "foundation/text/log_manager.h"
#include "workspace/ignore/workspace_ignore_rules.h"
#include "workspace/index/workspace_index.h"
#include "workspace/links/repository_link_set.h"

namespace vscm {

class IgnoreRuleLoader {
 public:
  // The name of a link's rules file, at the link's folder.
  static constexpr std::string_view kFileName = ".vscmignore";

  // All borrowed; they outlive the loader. `root_path` is the workspace root folder without a
  // trailing "/". `logger` may be null.
  IgnoreRuleLoader(std::string root_path, WorkspaceIndex& index, RepositoryLinkSet& links,
                   const LogManager::AotLog* logger);
  IgnoreRuleLoader(const IgnoreRuleLoader&) = delete;
  IgnoreRuleLoader& operator=(const IgnoreRuleLoader&) = delete;

  // Reads and compiles the link's file (missing or unreadable: the empty default) and attaches
  // its rule sets to the link's directories; nested links keep theirs.
  void ReloadIgnoreRulesForRepositoryLink(RepositoryLink& link);
  // `rules` null: the default (one empty set for the root). Entries whose folder belongs to
  // another link are logged and skipped.
  std::unique_ptr<WorkspaceIgnoreRules> CreateWorkspaceIgnoreRulesForRepositoryLink(
      RepositoryLink& link, const IgnoreRules* rules);
  // Clears every flag and hint the rules set, reloads every link's rules and sets the flags
  // again from the root down. The caller queues the reconcile that recomputes the hints.
  void ReloadAllIgnoreRules();
  void ResetIgnoreFlagsRecursively(WorkspaceDirectory& directory);
  void RefreshIgnoreFlagsRecursively(WorkspaceDirectory& directory);

  // The rule set in force for the directory; null outside every link's rules.
  const WorkspaceIgnoreRuleSet* RuleSetOf(const WorkspaceDirectory& directory) const;
  const WorkspaceIgnoreRules* RulesOf(const RepositoryLink& link) const;
  // True when an exception entry lies below the directory, so an ignored folder is still walked.
  bool HasIgnoreException(const WorkspaceDirectory& directory) const;
  // Gives an item made after the last refresh its flags (its folders first, when new too).
  void ApplyToNewFile(WorkspaceFile& file);
  void ApplyToNewDirectory(WorkspaceDirectory& directory);
  // Forgets a directory the index is about to destroy, so that a later one at its address
  // starts unassigned.
  void ForgetDirectory(const WorkspaceDirectory& directory);

 private:
  void ResetLinkDirectories(const RepositoryLink& link, WorkspaceDirectory& directory);
  void AssignIgnoreRuleSetToWorkspaceDirectory(const RepositoryLink& link,
                                               WorkspaceDirectory& directory,
                                               const WorkspaceIgnoreRuleSet* set);
  void ApplyDirectory(WorkspaceDirectory& directory);
  void ApplyFile(WorkspaceFile& file, const WorkspaceDirectory& directory);

  const std::string root_path_;
  WorkspaceIndex& index_;
  RepositoryLinkSet& links_;
  const LogManager::AotLog* logger_;

  std::unordered_map<uint64_t, std::unique_ptr<WorkspaceIgnoreRules>> rules_by_link_;
  std::unordered_map<const WorkspaceDirectory*, const WorkspaceIgnoreRuleSet*> assigned_;
  // Directories whose flags the last refresh (or a later creation) computed.
  std::unordered_set<const WorkspaceDirectory*> evaluated_;
  // Directories on the path of an exception entry.
  std::unordered_set<const WorkspaceDirectory*> exception_directories_;
};

}  // namespace vscm
