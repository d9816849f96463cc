/*
 * Decides which files and folders of the in-memory tree the user's rules ignore. A reload compiles
 * one link's rules and records in assigned_ which set each directory obeys; a refresh then walks
 * from the root down and turns those sets into flags. Attaching sets changes no flag, so flags
 * follow only from a refresh or from the calls for new items. The directory containers are keyed
 * by raw pointer, so a directory has to be forgotten before it is destroyed.
 */
#include "workspace/ignore/ignore_rule_loader.h"

#include <filesystem>
#include <system_error>

#include "foundation/crypto/uid.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/text.h"
#include "foundation/text/unicode_text.h"

namespace vscm {
namespace {

// A directory bound to no link counts as part of whichever link asks, so the walks pass through
// unbound folders and stop only at another link's.
bool BelongsTo(const WorkspaceDirectory& directory, const RepositoryLink& link) {
  return directory.GetRepositoryLink() == &link || directory.GetRepositoryLink() == nullptr;
}

}  // namespace

IgnoreRuleLoader::IgnoreRuleLoader(std::string root_path, WorkspaceIndex& index,
                                   RepositoryLinkSet& links, const LogManager::AotLog* logger)
    : root_path_(std::move(root_path)), index_(index), links_(links), logger_(logger) {}

void IgnoreRuleLoader::ReloadIgnoreRulesForRepositoryLink(RepositoryLink& link) {
  const std::filesystem::path file =
      root_path_ + link.WorkspacePath() + "/" + std::string(kFileName);
  std::optional<IgnoreRules> stored;
  std::error_code ec;
  // With the error code given, a path that cannot be queried yields false instead of an exception
  // and is handled like a missing file.
  if (std::filesystem::is_regular_file(file, ec)) {
    // The user's own file: a damaged one counts as none and stays where it is.
    stored = Utils::LoadAndDeserializeFromFile<IgnoreRules>(file, nullptr, /*fallback=*/false,
                                                            DamagedFilePolicy::kKeep);
  }
  std::unique_ptr<WorkspaceIgnoreRules> rules =
      CreateWorkspaceIgnoreRulesForRepositoryLink(link, stored ? &*stored : nullptr);
  // A link without a root directory of its own is attached from the workspace root.
  WorkspaceDirectory* link_root =
      link.RootDirectory() ? link.RootDirectory() : index_.RootDirectory();
  // Old assignments go first: the spreading below stops at any directory that already has an
  // entry, so a leftover one would pass for a folder with rules of its own.
  ResetLinkDirectories(link, *link_root);
  // Every keyed folder first, so an ancestor's set never covers a folder with its own.
  for (const auto& [wuid, set] : rules->RuleSetsByDirectoryUID) {
    if (WorkspaceDirectory* directory = index_.GetWorkspaceDirectoryByWUID(wuid)) {
      assigned_[directory] = set.get();
    }
  }
  // The map is ordered by UID, not by depth, so either of two nested keys may come first. With
  // sets for the root and for "/src", the root's walk finds "/src" already assigned and skips it;
  // the turn of "/src" then covers the folders below it.
  for (const auto& [wuid, set] : rules->RuleSetsByDirectoryUID) {
    if (WorkspaceDirectory* directory = index_.GetWorkspaceDirectoryByWUID(wuid)) {
      AssignIgnoreRuleSetToWorkspaceDirectory(link, *directory, set.get());
    }
  }
  // The link's previous sets die here, so this comes after its directories were pointed at the new
  // ones. Moving the owner leaves the new sets at their addresses, which assigned_ holds.
  rules_by_link_[link.UID()] = std::move(rules);
}

std::unique_ptr<WorkspaceIgnoreRules> IgnoreRuleLoader::CreateWorkspaceIgnoreRulesForRepositoryLink(
    RepositoryLink& link, const IgnoreRules* rules) {
  auto compiled = std::make_unique<WorkspaceIgnoreRules>();
  if (rules) compiled->Rules = *rules;
  for (const auto& [key, stored] : compiled->Rules.RuleSetsByPath) {
    // The index is asked for the folder of a file, so a placeholder file name is added. For link
    // path "/lib" and key "/src" the name is "/lib/src/tmp" and the directory wanted is
    // "/lib/src".
    WorkspaceDirectory* directory =
        index_.GetOrCreateWorkspaceDirectoryForFile(link.WorkspacePath() + key + "/tmp");
    if (directory == nullptr) directory = index_.RootDirectory();
    if (directory->GetRepositoryLink() != nullptr && directory->GetRepositoryLink() != &link) {
      DiagLogExtensions::DiagWarn(
          logger_,
          DiagTextId::
              Workspace_Log_TheIgnoreRulesPathInTheWorkspaceForRepositoryDoesNotBelongToThatReposi,
          {key, link.Repository()});
      continue;
    }
    compiled->Add(directory->WUID(), key, stored, link.WorkspacePath());
  }
  return compiled;
}

void IgnoreRuleLoader::ResetLinkDirectories(const RepositoryLink& link,
                                            WorkspaceDirectory& directory) {
  assigned_.erase(&directory);
  for (WorkspaceDirectory* sub : directory.GetSubDirectories()) {
    // The check is on the subfolder, so the walk does not enter a nested link and its assignments
    // stay.
    if (BelongsTo(*sub, link)) ResetLinkDirectories(link, *sub);
  }
}

void IgnoreRuleLoader::AssignIgnoreRuleSetToWorkspaceDirectory(const RepositoryLink& link,
                                                               WorkspaceDirectory& directory,
                                                               const WorkspaceIgnoreRuleSet* set) {
  assigned_[&directory] = set;
  for (WorkspaceDirectory* sub : directory.GetSubDirectories()) {
    // A nested link's folders never hold this link's sets, which a reload of this link alone
    // replaces.
    if (assigned_.contains(sub) || !BelongsTo(*sub, link)) continue;
    AssignIgnoreRuleSetToWorkspaceDirectory(link, *sub, set);
  }
}

void IgnoreRuleLoader::ReloadAllIgnoreRules() {
  // Flags are cleared first because ApplyFile only raises them; a file no longer matched would
  // otherwise stay ignored.
  ResetIgnoreFlagsRecursively(*index_.RootDirectory());
  for (RepositoryLink* link : links_.Links()) ReloadIgnoreRulesForRepositoryLink(*link);
  RefreshIgnoreFlagsRecursively(*index_.RootDirectory());
}

void IgnoreRuleLoader::ResetIgnoreFlagsRecursively(WorkspaceDirectory& directory) {
  // The sets are emptied only when the walk starts at the root, and then once, before any
  // directory is visited.
  if (&directory == index_.RootDirectory()) {
    evaluated_.clear();
    exception_directories_.clear();
  }
  directory.SetIgnore(false);
  // SetIgnore touches this directory alone; SetDirty also raises the change count of each
  // ancestor, even when no flag differed.
  directory.SetDirty();
  for (WorkspaceFile* file : directory.GetFiles()) {
    file->SetIgnore(false);
    file->SetIgnoreException(false);
    file->RemoveReconcileHints();
  }
  for (WorkspaceDirectory* sub : directory.GetSubDirectories()) ResetIgnoreFlagsRecursively(*sub);
}

void IgnoreRuleLoader::RefreshIgnoreFlagsRecursively(WorkspaceDirectory& directory) {
  // The directory goes before its files and subfolders, since both read its ignore flag to inherit
  // it.
  ApplyDirectory(directory);
  for (WorkspaceFile* file : directory.GetFiles()) ApplyFile(*file, directory);
  for (WorkspaceDirectory* sub : directory.GetSubDirectories()) RefreshIgnoreFlagsRecursively(*sub);
}

void IgnoreRuleLoader::ApplyDirectory(WorkspaceDirectory& directory) {
  evaluated_.insert(&directory);
  WorkspaceDirectory* parent = directory.Parent();
  if (parent == nullptr) return;  // the root is never ignored
  if (!assigned_.contains(&directory)) {
    // Made after the rules were attached: it takes its parent's set.
    if (auto it = assigned_.find(parent); it != assigned_.end()) assigned_[&directory] = it->second;
  }
  const WorkspaceIgnoreRuleSet* set = RuleSetOf(directory);
  const bool parent_ignored = parent->IgnoreFlag() > 0;
  // Without a set the directory only passes on its parent's state.
  if (set == nullptr) {
    directory.SetIgnore(parent_ignored);
    return;
  }
  const uint64_t wuid = directory.WUID();
  // An excepted directory is not touched, so after a reset it stays at 0 even under an ignored
  // parent, and its children inherit that 0. If "/build" is listed and "/build/keep" excepted,
  // files in "/build/keep" are ignored only by rules that match them directly.
  if (!set->ExceptionUIDs.contains(wuid)) {
    // No file UID and no name are passed, so IsIgnored tests only the listed directories. The
    // folder-name rules are tested here and match at any depth.
    directory.SetIgnore(
        parent_ignored || set->IsIgnored(wuid, 0, {}) ||
        (!set->LowerDirectoryNames.empty() &&
         set->LowerDirectoryNames.contains(Utils::ToLowerInvariant(directory.SegmentName()))));
  }
  // Recorded even when the directory is ignored, which is how HasIgnoreException finds the way
  // down to an exception.
  if (set->ExceptionParentUIDs.contains(wuid)) exception_directories_.insert(&directory);
}

void IgnoreRuleLoader::ApplyFile(WorkspaceFile& file, const WorkspaceDirectory& directory) {
  const WorkspaceIgnoreRuleSet* set = RuleSetOf(directory);
  const uint64_t wuid = file.WUID();
  const bool excepted = set != nullptr && set->ExceptionUIDs.contains(wuid);
  const bool ignored =
      directory.IgnoreFlag() > 0 || (set != nullptr && set->IsIgnored(0, wuid, file.FileName()));
  // The exception is checked here again because an extension match in IsIgnored disregards
  // exceptions. An excepted file gets its own flag whether or not a rule would have ignored it.
  if (ignored && !excepted) file.SetIgnore(true);
  if (excepted) file.SetIgnoreException(true);
}

void IgnoreRuleLoader::ApplyToNewDirectory(WorkspaceDirectory& directory) {
  // The climb ends at the first directory already evaluated; the flags are then computed from
  // there downwards, so each parent is ready before its child.
  if (evaluated_.contains(&directory)) return;
  if (directory.Parent()) ApplyToNewDirectory(*directory.Parent());
  ApplyDirectory(directory);
}

void IgnoreRuleLoader::ApplyToNewFile(WorkspaceFile& file) {
  WorkspaceDirectory* directory = file.Directory() ? file.Directory() : index_.RootDirectory();
  ApplyToNewDirectory(*directory);
  ApplyFile(file, *directory);
}

const WorkspaceIgnoreRuleSet* IgnoreRuleLoader::RuleSetOf(
    const WorkspaceDirectory& directory) const {
  // The set is owned through rules_by_link_, so the pointer lasts only until that link's rules are
  // reloaded.
  auto it = assigned_.find(&directory);
  return it == assigned_.end() ? nullptr : it->second;
}

const WorkspaceIgnoreRules* IgnoreRuleLoader::RulesOf(const RepositoryLink& link) const {
  auto it = rules_by_link_.find(link.UID());
  return it == rules_by_link_.end() ? nullptr : it->second.get();
}

bool IgnoreRuleLoader::HasIgnoreException(const WorkspaceDirectory& directory) const {
  return exception_directories_.contains(&directory) ||
         directory.Counter(WorkspaceFileFlag::IgnoreException) > 0;
}

void IgnoreRuleLoader::ForgetDirectory(const WorkspaceDirectory& directory) {
  // The three containers are cleared together: a leftover in evaluated_ would make
  // ApplyToNewDirectory skip a new directory at the same address.
  assigned_.erase(&directory);
  evaluated_.erase(&directory);
  exception_directories_.erase(&directory);
}

}  // namespace vscm
