/*
 * Turns directory and file UIDs into one map of workspace files and splits such a map by
 * repository link. A selected directory is first scanned on disk, which registers its files in the
 * index, and only then walked through the index, so the scan has to come before the walk. Selected
 * files are looked up one by one. Both ways apply the ignore rules, the faulted flag and the
 * filter before a file enters the map, and since the map is keyed by WUID, a file reached both
 * through its folder and by its own UID appears once.
 */
#include "workspace/selection/workspace_selection.h"

#include <filesystem>
#include <system_error>

#include "foundation/files/no_follow_path.h"
#include "foundation/text/text.h"
#include "workspace/requests/request.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Flag = WorkspaceFileFlag;

// Which file flag (and directory counter) each filter bit names.
struct FilterBit {
  uint32_t bit;
  Flag flag;
};
// Both filter checks below walk this table. A filter bit without a row here matches nothing, so a
// filter made of that bit alone would leave out every file and directory.
constexpr FilterBit kFilterBits[] = {
    {kSelectHintModified, Flag::HintModified},
    {kSelectHintExtra, Flag::HintExtra},
    {kSelectHintMissing, Flag::HintMissing},
    {kSelectNewRevisionAvailable, Flag::NewRevisionAvailable},
};

}  // namespace

WorkspaceSelection::WorkspaceSelection(std::string root_path, WorkspaceIndex& index,
                                       RepositoryLinkSet& links, IgnoreRuleLoader& ignore_rules)
    : root_path_(std::move(root_path)), index_(index), links_(links), ignore_rules_(ignore_rules) {}

// The set bits are alternatives, not conditions that must all hold. Filter 5 (kSelectHintModified
// 1 plus kSelectHintMissing 4) keeps a file that has only HintMissing, through the third row.
bool WorkspaceSelection::FileMatchesFilter(const WorkspaceFile& file, uint32_t filter) {
  if (filter == kSelectNoFilter) return true;
  for (const FilterBit& row : kFilterBits) {
    if ((filter & row.bit) != 0 && file.Has(row.flag)) return true;
  }
  return false;
}

// A directory that fails here is not entered, so its whole subtree is left out without looking at
// the files in it.
bool WorkspaceSelection::DirectoryMatchesFilter(const WorkspaceDirectory& directory,
                                                uint32_t filter) {
  if (filter == kSelectNoFilter) return true;
  for (const FilterBit& row : kFilterBits) {
    if ((filter & row.bit) != 0 && directory.Counter(row.flag) > 0) return true;
  }
  return false;
}

// A new revision outweighs the ignore flag, so an ignore rule cannot keep an update of the file
// out of a selection.
bool WorkspaceSelection::IsHiddenByIgnoreRules(const WorkspaceFile& file) const {
  return file.Has(Flag::Ignore) && !file.Has(Flag::IgnoreException) &&
         !file.Has(Flag::NewRevisionAvailable);
}

bool WorkspaceSelection::IsHiddenByIgnoreRules(const WorkspaceDirectory& directory) const {
  return directory.IgnoreFlag() > 0 && !ignore_rules_.HasIgnoreException(directory) &&
         directory.Counter(Flag::NewRevisionAvailable) == 0;
}

bool WorkspaceSelection::ApplyIgnoreRulesAndCheckHidden(WorkspaceFile& file) {
  // The disk scan registers files without asking the rules; an ignored new file must not slip
  // into an add.
  ignore_rules_.ApplyToNewFile(file);
  return IsHiddenByIgnoreRules(file);
}

WorkspaceFileMap WorkspaceSelection::GetAllWorkspaceFilesFromSelection(
    const std::vector<uint64_t>& directory_uids, const std::vector<uint64_t>& file_uids,
    int depth_limit, uint32_t filter, Request* request) {
  WorkspaceFileMap result;
  std::unordered_set<uint64_t> visited;
  for (uint64_t uid : directory_uids) {
    WorkspaceDirectory* directory = index_.GetWorkspaceDirectoryByWUID(uid);
    // Tested before the disk scan: a directory that is left out costs no walk of the disk, and the
    // filter sees the counters as they stood before the scan.
    if (directory == nullptr || IsHiddenByIgnoreRules(*directory) ||
        directory->RepoLinkFaultedFlag() > 0 || !DirectoryMatchesFilter(*directory, filter)) {
      continue;
    }
    // With /a selected before /a/b, the walk of /a has normally collected /a/b already, and this
    // spares a second scan. In the other order the walk of /a stops at /a/b, whose files are in
    // the result by then.
    if (visited.contains(uid)) continue;
    int64_t counter = 0;
    const std::string name = directory->Name();
    // The root directory has an empty name, which the scan takes as "/".
    index_.PopulateWorkspaceFilesFromPath(name.empty() ? "/" : name, depth_limit, request, counter);
    GetAllWorkspaceFilesUnderDirectory(*directory, result, visited, filter, request);
  }
  for (uint64_t uid : file_uids) {
    WorkspaceFile* file = index_.GetWorkspaceFileByWUID(uid);
    if (file == nullptr || ApplyIgnoreRulesAndCheckHidden(*file)) continue;
    // A link is not the file: it is neither followed nor read.
    struct stat st {};
    // Refreshed before the faulted and filter checks, so a file those leave out still has its
    // presence updated. A folder or link standing at the file's place counts as not present.
    file->SetPresentOnWorkspace(Utils::StatNoFollow(root_path_, file->Name(), &st) == 0 &&
                                S_ISREG(st.st_mode));
    if (file->Has(Flag::RepoLinkFaulted) || !FileMatchesFilter(*file, filter)) continue;
    result.try_emplace(uid, file);
  }
  return result;
}

void WorkspaceSelection::GetAllWorkspaceFilesUnderDirectory(WorkspaceDirectory& directory,
                                                            WorkspaceFileMap& result,
                                                            std::unordered_set<uint64_t>& visited,
                                                            uint32_t filter, Request* request) {
  // The insert tests and marks the directory in one step. Cancel is looked at once per directory,
  // so the files of the directory being walked are still collected.
  if ((request != nullptr && request->Cancel()) || !visited.insert(directory.WUID()).second) {
    return;
  }
  for (WorkspaceFile* file : directory.GetFiles()) {
    if (ApplyIgnoreRulesAndCheckHidden(*file) || file->Has(Flag::RepoLinkFaulted) ||
        !FileMatchesFilter(*file, filter)) {
      continue;
    }
    result.try_emplace(file->WUID(), file);
    if (request != nullptr) {
      request->OverrideStatusMessage(
          true, Text::Get(UserTextId::Workspace_Status_DiscoveringFilesFromSelection),
          Text::Get(UserTextId::Workspace_Status_FileCount, {static_cast<int64_t>(result.size())}));
    }
  }
  for (WorkspaceDirectory* sub : directory.GetSubDirectories()) {
    // The scan may just have registered this folder, so its ignore flags are set before the hidden
    // check reads them.
    ignore_rules_.ApplyToNewDirectory(*sub);
    // A faulted sub-link's folder is left out like a selected one.
    if (IsHiddenByIgnoreRules(*sub) || sub->RepoLinkFaultedFlag() > 0 ||
        !DirectoryMatchesFilter(*sub, filter)) {
      continue;
    }
    if (!visited.contains(sub->WUID())) {
      GetAllWorkspaceFilesUnderDirectory(*sub, result, visited, filter, request);
    }
  }
}

std::map<uint64_t, RepositoryLinkAndFiles> WorkspaceSelection::GetSelectedFilesPerRepositoryLink(
    const std::vector<uint64_t>& directory_uids, const std::vector<uint64_t>& file_uids,
    Request* request) {
  return SplitFilesPerRepositoryLink(GetAllWorkspaceFilesFromSelection(
      directory_uids, file_uids, kDepthLimit, kSelectNoFilter, request));
}

std::map<uint64_t, RepositoryLinkAndFiles> WorkspaceSelection::SplitFilesPerRepositoryLink(
    const WorkspaceFileMap& files) const {
  std::map<uint64_t, RepositoryLinkAndFiles> groups;
  for (const auto& [wuid, file] : files) {
    // A file without a directory is treated as lying in the root directory and goes to the root's
    // link.
    WorkspaceDirectory* directory = file->Directory() ? file->Directory() : index_.RootDirectory();
    RepositoryLink* link = directory->GetRepositoryLink();
    if (link == nullptr) continue;
    RepositoryLinkAndFiles& group = groups[link->UID()];
    group.Link = link;
    group.Files.try_emplace(wuid, file);
  }
  return groups;
}

// With links at "", "/a" and "/a/b", the path "/a/b/c.txt" matches all three, and the sizes 0, 2
// and 4 make "/a/b" win. The strict comparison keeps the earlier link on a tie.
RepositoryLink* WorkspaceSelection::GetRepositoryLinkForWorkspacePath(
    std::string_view workspace_path) const {
  RepositoryLink* best = nullptr;
  for (RepositoryLink* link : links_.Links()) {
    const std::string& prefix = link->WorkspacePath();
    if (!prefix.empty() && !RepositoryLink::IsPathPrefix(prefix, workspace_path)) continue;
    if (best == nullptr || prefix.size() > best->WorkspacePath().size()) best = link;
  }
  return best;
}

RepositoryLink* WorkspaceSelection::GetRepositoryLinkByUID(uint64_t uid) const {
  for (RepositoryLink* link : links_.Links()) {
    if (link->UID() == uid) return link;
  }
  return nullptr;
}

}  // namespace vscm
