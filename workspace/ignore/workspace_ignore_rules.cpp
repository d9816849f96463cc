/*
 * Compiles stored ignore rules into hash sets and answers whether a directory or file matches
 * them. Paths are hashed with the link's folder in front, so they compare directly with the UIDs
 * of workspace items. Folder names and exception parents are only collected here; the caller tests
 * those sets itself.
 */
#include "workspace/ignore/workspace_ignore_rules.h"

#include "foundation/crypto/uid.h"
#include "foundation/text/unicode_text.h"

namespace vscm {

std::string LowerExtensionOf(std::string_view name) {
  // Only the last segment counts: "/a.b/Read.TXT" gives ".txt" and "/a.b/readme" gives "". A name
  // that starts with its only dot is all extension.
  const size_t slash = name.find_last_of("/\\");
  const std::string_view last = slash == name.npos ? name : name.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == last.npos) return {};
  return Utils::ToLowerInvariant(last.substr(dot));
}

WorkspaceIgnoreRuleSet::WorkspaceIgnoreRuleSet(const IgnoreRules::IgnoreRuleSet& source,
                                               std::string_view link_workspace_path,
                                               const WorkspaceIgnoreRules* owner,
                                               std::string rule_set_path)
    : Source(source), Owner(owner), RuleSetPath(std::move(rule_set_path)) {
  const std::string base(link_workspace_path);
  for (const std::string& entry : source.Directories) {
    // For link folder "/lib" and entry "/out" the UID is that of "/lib/out".
    DirectoryUIDs.insert(Utils::GenerateUID(base + entry));
  }
  for (const std::string& entry : source.Files) FileUIDs.insert(Utils::GenerateUID(base + entry));
  // Both sides are lower-cased, so a rule in capitals matches a file in small letters.
  for (const std::string& entry : source.Extensions)
    LowerExtensions.insert(Utils::ToLowerInvariant(entry));
  for (const std::string& entry : source.DirectoryNames) {
    LowerDirectoryNames.insert(Utils::ToLowerInvariant(entry));
  }
  for (const std::string& entry : source.Exceptions) {
    const std::string full = base + entry;
    ExceptionUIDs.insert(Utils::GenerateUID(full));
    const size_t last = full.rfind('/');
    if (last == full.npos) continue;
    std::string folder;
    size_t start = 0;
    // Builds each folder above the entry, one segment longer per round. For "/lib/a/b.txt" it adds
    // "/lib" and then "/lib/a"; the last segment is left out. Empty segments, such as the one
    // before the leading slash, are skipped, and "/b.txt" adds nothing.
    while (start < last) {
      size_t end = full.find('/', start);
      if (end == full.npos || end > last) end = last;
      if (end > start) {
        folder += "/";
        folder.append(full, start, end - start);
        ExceptionParentUIDs.insert(Utils::GenerateUID(folder));
      }
      start = end + 1;
    }
  }
}

bool WorkspaceIgnoreRuleSet::IsIgnored(uint64_t directory_uid, uint64_t file_uid,
                                       std::string_view name) const {
  // The first listed match decides: an excepted directory or file returns false here without its
  // extension being tested.
  if (directory_uid != 0 && DirectoryUIDs.contains(directory_uid)) {
    return !ExceptionUIDs.contains(directory_uid);
  }
  if (file_uid != 0 && FileUIDs.contains(file_uid)) return !ExceptionUIDs.contains(file_uid);
  if (name.empty() || LowerExtensions.empty()) return false;
  const std::string extension = LowerExtensionOf(name);
  return !extension.empty() && LowerExtensions.contains(extension);
}

const WorkspaceIgnoreRuleSet& WorkspaceIgnoreRules::Add(uint64_t directory_wuid,
                                                        const std::string& key,
                                                        const IgnoreRules::IgnoreRuleSet& source,
                                                        std::string_view link_workspace_path) {
  auto set = std::make_unique<WorkspaceIgnoreRuleSet>(source, link_workspace_path, this, key);
  const WorkspaceIgnoreRuleSet* kept = set.get();
  // The UID map owns the set and the path map borrows it. The set is a separate heap object, so
  // its address survives the move.
  RuleSetsByDirectoryUID[directory_wuid] = std::move(set);
  RuleSetsByRepositoryPath[key] = kept;
  return *kept;
}

}  // namespace vscm
