/*
 * Keeps the model of the workspace's files and folders: a name is turned into a UID, the UID is
 * looked up in the maps, and whatever is missing is made. Making a file first settles its folder
 * and both UIDs, then enters it in the files map, the repository link and the directory, and last
 * gives it an access level and revision limit. Removal clears the counted flags before it unlinks
 * the file, then prunes emptied folders upwards. Access levels fall back from a rule to the
 * directory above, so a parent must have its level before its children. Matching a disk file to a
 * revision tries the recorded answers before it hashes content.
 */
#include "workspace/index/workspace_index.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "foundation/crypto/md5_digest.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/text/text.h"
#include "foundation/text/unicode_text.h"
#include "workspace/links/repository_link.h"
#include "workspace/reconcile/local_file_status.h"
#include "workspace/requests/request.h"

namespace vscm {
namespace fs = std::filesystem;

namespace {

// The folder part of a workspace name ("/a/b" of "/a/b/c.txt"); empty for "/c.txt".
std::string_view FolderPart(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// A name without a slash is returned whole, and one that ends in a slash gives an empty segment.
std::string_view LastSegment(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Calls `visit(prefix, segment)` for each non-empty segment of `folder`, the prefix growing.
template <class F>
void ForEachPrefix(std::string_view folder, F visit) {
  std::string prefix;
  prefix.reserve(folder.size());
  size_t at = 0;
  // The bound includes the end so that the last segment is visited too; an empty folder makes one
  // pass with no visit. Empty segments are skipped: "/a//b" gives "/a" and then "/a/b". The prefix
  // is one string that keeps growing, so a visitor that needs it later must copy it.
  while (at <= folder.size()) {
    size_t next = folder.find('/', at);
    if (next == std::string_view::npos) next = folder.size();
    if (next > at) {
      const std::string_view segment = folder.substr(at, next - at);
      prefix += '/';
      prefix += segment;
      visit(prefix, segment);
    }
    at = next + 1;
  }
}

}  // namespace

WorkspaceIndex::WorkspaceIndex(std::string root_path, FileRevisions& revisions,
                               const LogManager::AotLog* logger)
    : root_path_(std::move(root_path)), revisions_(revisions), logger_(logger) {
  auto root = std::make_unique<WorkspaceDirectory>(root_path_, nullptr, 0);
  root_ = root.get();
  directories_.emplace(0, std::move(root));
}

WorkspaceFile* WorkspaceIndex::GetWorkspaceFileByWUID(uint64_t wuid) const {
  MutexLock lock(files_mu_);
  auto it = files_.find(wuid);
  // The pointer stays good after the lock is released, because map nodes do not move when the
  // table grows; it ends when the file is removed.
  return it == files_.end() ? nullptr : &it->second;
}

WorkspaceDirectory* WorkspaceIndex::GetWorkspaceDirectoryByWUID(uint64_t wuid) const {
  MutexLock lock(directories_mu_);
  auto it = directories_.find(wuid);
  return it == directories_.end() ? nullptr : it->second.get();
}

std::vector<uint64_t> WorkspaceIndex::GetListOfWorkspaceFileWUIDS() const {
  MutexLock lock(files_mu_);
  std::vector<uint64_t> wuids;
  wuids.reserve(files_.size());
  // The list is a copy taken under the lock, in no particular order. Files can come or go
  // afterwards, so a caller has to look each WUID up again and expect null.
  for (const auto& [wuid, file] : files_) wuids.push_back(wuid);
  return wuids;
}

size_t WorkspaceIndex::FileCount() const {
  MutexLock lock(files_mu_);
  return files_.size();
}

void WorkspaceIndex::ReserveFiles(size_t more) {
  MutexLock lock(files_mu_);
  files_.reserve(files_.size() + more);
}

size_t WorkspaceIndex::DirectoryCount() const {
  MutexLock lock(directories_mu_);
  return directories_.size();
}

WorkspaceFile* WorkspaceIndex::GetWorkspaceFile(std::string_view name,
                                                WorkspaceDirectory* directory) {
  // Lookup and creation lock the map separately. If another thread adds the file in between, the
  // insertion in CreateWorkspaceFileWithUIDs finds it and returns that one.
  if (WorkspaceFile* file = GetWorkspaceFileByWUID(Utils::GenerateUID(name))) return file;
  return CreateWorkspaceFile(name, directory);
}

WorkspaceDirectory* WorkspaceIndex::CreateDirectoryLocked(WorkspaceDirectory* parent,
                                                          std::string_view segment,
                                                          const std::string& name, uint64_t wuid) {
  auto it = directories_.find(wuid);
  if (it != directories_.end()) return it->second.get();
  auto created = std::make_unique<WorkspaceDirectory>(std::string(segment), parent, wuid);
  WorkspaceDirectory* directory = created.get();
  directory->SetNameLength(static_cast<int32_t>(name.size()));
  // The link has to be set before the level is worked out, since GetAccessLevelForDirectory reads
  // the rules through it. A new directory inherits its parent's link, and its parent's level where
  // no rule decides.
  directory->SetRepositoryLink(parent->GetRepositoryLink());
  int32_t level = 0;
  directory->SetAccessLevel(GetAccessLevelForDirectory(*directory, level) ? level
                                                                          : parent->AccessLevel());
  {
    MutexLock parent_lock(parent->Lock());
    parent->AddSubDirectory(directory);
  }
  directories_.emplace(wuid, std::move(created));
  return directory;
}

WorkspaceDirectory* WorkspaceIndex::GetOrCreateWorkspaceDirectoryForFile(std::string_view name) {
  const std::string_view folder = FolderPart(name);
  WorkspaceDirectory* directory = nullptr;
  WorkspaceDirectory* parent = root_;
  // Each folder becomes the parent of the next, so "/a/b/c.txt" makes or finds "/a", then "/a/b",
  // and returns the latter. For "/c.txt" nothing is visited and the result stays null, which
  // CreateWorkspaceFile turns into the root.
  ForEachPrefix(folder, [&](const std::string& prefix, std::string_view segment) {
    MutexLock lock(directories_mu_);
    directory = CreateDirectoryLocked(parent, segment, prefix, Utils::GenerateUID(prefix));
    parent = directory;
  });
  return directory;
}

WorkspaceDirectory* WorkspaceIndex::FP_CreateWorkspaceDirectory(WorkspaceDirectory* parent,
                                                                std::string_view segment) {
  // The UID is taken from the full name, not from the segment. For a parent named "/a" and segment
  // "b" the text is "/a/b", the same prefix ForEachPrefix builds, so both ways of making a folder
  // reach the same entry.
  std::string name = parent->Name();
  name += '/';
  name += segment;
  MutexLock lock(directories_mu_);
  return CreateDirectoryLocked(parent, segment, name, Utils::GenerateUID(name));
}

std::vector<uint64_t> WorkspaceIndex::GenerateDirectoryUIDsForPath(std::string_view name) {
  std::vector<uint64_t> wuids;
  ForEachPrefix(FolderPart(name), [&](const std::string& prefix, std::string_view) {
    wuids.push_back(Utils::GenerateUID(prefix));
  });
  return wuids;
}

const std::string& WorkspaceIndex::GetOrCreateCachedFileExtension(std::string_view name) {
  // Only the last segment is searched, so a dot in a folder name does not count: "/v1.2/readme"
  // gives "", and "/a/x.tar.GZ" gives ".gz".
  const std::string_view last = LastSegment(name);
  const size_t dot = last.rfind('.');
  std::string extension =
      dot == std::string_view::npos ? std::string() : Utils::ToLowerInvariant(last.substr(dot));
  MutexLock lock(extensions_mu_);
  // Inserting a known text returns the existing element. Set elements do not move on growth, so
  // files can keep a pointer to the shared string.
  return *extensions_.insert(std::move(extension)).first;
}

WorkspaceFile* WorkspaceIndex::CreateWorkspaceFile(std::string_view name,
                                                   WorkspaceDirectory* directory) {
  if (!directory) directory = GetOrCreateWorkspaceDirectoryForFile(name);
  if (!directory) directory = root_;
  RepositoryLink* link = directory->GetRepositoryLink();
  const uint64_t wuid = Utils::GenerateUID(name);
  // Under a link the repository name is the workspace name without the link's folder; without a
  // link both UIDs come from the same name and are equal.
  const uint64_t ruid =
      Utils::GenerateUID(link ? link->WorkspaceNameToRepositoryName(name) : std::string(name));
  return CreateWorkspaceFileWithUIDs(name, directory, wuid, ruid);
}

WorkspaceFile* WorkspaceIndex::CreateWorkspaceFileWithUIDs(std::string_view name,
                                                           WorkspaceDirectory* directory,
                                                           uint64_t wuid, uint64_t ruid) {
  RepositoryLink* link = directory->GetRepositoryLink();
  const std::string* extension = &GetOrCreateCachedFileExtension(name);
  WorkspaceFile* file = nullptr;
  {
    MutexLock lock(files_mu_);
    // When the WUID is already present nothing is built, and the existing file keeps its
    // directory, spelling and RUID; the steps below run only for a new file.
    auto [it, added] =
        files_.try_emplace(wuid, directory, std::string(LastSegment(name)), wuid, ruid, extension);
    file = &it->second;
    if (!added) return file;  // one file per WUID, whatever the letter case
    file->SetNameLength(static_cast<int32_t>(name.size()));
  }
  if (link) {
    link->AddWorkspaceFile(file);
    if (link->Faulted()) file->SetRepoLinkFaulted(true);
  }
  {
    MutexLock lock(directory->Lock());
    directory->AddFile(file);
  }
  int32_t level = 0;
  file->SetAccessLevel(GetAccessLevelForFile(*file, level) ? level : directory->AccessLevel());
  // The limit flag is set only when a rule gives a maximum; otherwise the file keeps the values it
  // was built with.
  int32_t maximum = -1;
  if (GetMaximumNumberOfRevisionsAvailableForFile(*file, maximum)) {
    file->SetMaxRevisions(maximum);
    file->SetRevisionLimit(true);
  }
  file->SetDirty();
  return file;
}

void WorkspaceIndex::RemoveWorkspaceFile(
    WorkspaceFile& file, const std::function<void(const WorkspaceDirectory&)>& removed) {
  WorkspaceDirectory* directory = file.Directory() ? file.Directory() : root_;
  RepositoryLink* link = directory->GetRepositoryLink();
  // This must run while the file still has its place in the tree, because the counts are kept
  // along its directory chain. Uncounted flags such as Ignore touch no folder and are left as they
  // are.
  for (const WorkspaceFileFlagInfo& info : kWorkspaceFileFlags) {
    if (info.counted && file.Has(info.flag)) file.SetFlag(info.flag, false);
  }
  // Destroyed once nothing points at it any more.
  std::unordered_map<uint64_t, WorkspaceFile>::node_type owned;
  {
    MutexLock lock(files_mu_);
    auto it = files_.find(file.WUID());
    // The address is compared as well, so that a different file registered under the same WUID is
    // not taken out. Extracting the node keeps `file` valid for the directory removal below; it is
    // destroyed when the function returns.
    if (it == files_.end() || &it->second != &file) return;
    owned = files_.extract(it);
    if (link) link->RemoveWorkspaceFile(file);
  }
  // Held until pruning ends, since PruneEmptyDirectoriesLocked requires it. It is taken before the
  // directory's own lock, the same order as in CreateDirectoryLocked.
  MutexLock lock(directories_mu_);
  {
    MutexLock directory_lock(directory->Lock());
    directory->RemoveFile(&file);
  }
  directory->SetDirty();
  PruneEmptyDirectoriesLocked(directory, removed);
}

void WorkspaceIndex::PruneEmptyDirectoriesLocked(
    WorkspaceDirectory* directory, const std::function<void(const WorkspaceDirectory&)>& removed) {
  while (directory != root_ && directory->Parent() != nullptr) {
    const RepositoryLink* link = directory->GetRepositoryLink();
    if (link && link->RootDirectory() == directory) return;  // links keep their folders
    WorkspaceDirectory* parent = directory->Parent();
    {
      // The directory stays locked from the emptiness test until it is unlinked, so no file can
      // join it in between. The block ends before the directory is destroyed, because the lock
      // belongs to it.
      MutexLock lock(directory->Lock());
      if (!directory->IsEmpty()) return;
      MutexLock parent_lock(parent->Lock());
      parent->RemoveSubDirectory(directory);
    }
    parent->SetDirty();
    // The callback sees a folder already detached from its parent but still alive, and runs with
    // directories_mu_ held, so it must not wait for another thread that needs that lock.
    if (removed) removed(*directory);
    auto it = directories_.find(directory->WUID());
    if (it != directories_.end() && it->second.get() == directory) directories_.erase(it);
    // Removing the only file of "/a/b" deletes "/a/b" and then, if nothing else is in it, "/a".
    // The parent was read earlier because `directory` may be gone by now.
    directory = parent;
  }
}

bool WorkspaceIndex::LevelOfGroups(const AccessPerGroupMap& access, int32_t& level) const {
  bool named = false;
  for (int32_t group : groups_) {
    if (const AccessLevel* given = access.Find(group)) {
      // The first matching group replaces the level the caller passed in, even with a lower one;
      // later groups can only raise it. With a default of 3 and groups giving 1 and 2 the result
      // is 2. When no group is named, `level` is left alone.
      level = named ? std::max(level, static_cast<int32_t>(*given)) : static_cast<int32_t>(*given);
      named = true;
    }
  }
  return named;
}

bool WorkspaceIndex::GetAccessLevelForDirectory(const WorkspaceDirectory& directory,
                                                int32_t& level) const {
  const RepositoryLink* link = directory.GetRepositoryLink();
  if (!link) return false;
  // The default is written even if the function later returns false, so callers must go by the
  // result and not by `level`.
  level = link->DefaultAccessLevel();
  if (directory.RUID() == 0) return true;
  const auto& rules = link->GetBranchRules();
  if (!rules) return false;
  const DirectoryRules* rule = rules->Directories.Find(directory.RUID());
  return rule && LevelOfGroups(rule->AccessPerGroup, level);
}

bool WorkspaceIndex::GetAccessLevelForFile(const WorkspaceFile& file, int32_t& level) const {
  const RepositoryLink* link = file.Directory() ? file.Directory()->GetRepositoryLink() : nullptr;
  if (!link) return false;
  level = link->DefaultAccessLevel();
  const auto& rules = link->GetBranchRules();
  if (!rules) return false;
  // Rules are keyed by the repository UID, not the workspace UID. A file without a rule for the
  // user's groups gives false, and the callers then use its directory's level.
  const FileRules* rule = rules->Files.Find(file.RUID());
  return rule && LevelOfGroups(rule->AccessPerGroup, level);
}

bool WorkspaceIndex::GetMaximumNumberOfRevisionsAvailableForFile(const WorkspaceFile& file,
                                                                 int32_t& maximum) const {
  // -1 stands for no limit, and is also what the caller finds after each early return.
  maximum = -1;
  const RepositoryLink* link = file.Directory() ? file.Directory()->GetRepositoryLink() : nullptr;
  if (!link || !link->RevisionLimitRules() || link->RevisionLimitRules()->Files.empty()) {
    return false;
  }
  maximum = link->RevisionLimitRules()->GetMaximumNumberOfRevisionsAvailableForFile(file.RUID());
  return maximum != -1;
}

void WorkspaceIndex::ReEvaluateAccessLevelsForAllWorkspaceDirectoriesRecursively(
    WorkspaceDirectory& directory) {
  int32_t level = 0;
  // The directory is settled first because its files and sub-folders below fall back on its level.
  // One with neither a deciding rule nor a parent keeps the level it has.
  if (GetAccessLevelForDirectory(directory, level)) {
    directory.SetAccessLevel(level);
  } else if (directory.Parent()) {
    directory.SetAccessLevel(directory.Parent()->AccessLevel());
  }
  for (WorkspaceFile* file : directory.GetFiles()) {
    file->SetAccessLevel(GetAccessLevelForFile(*file, level) ? level : directory.AccessLevel());
  }
  for (WorkspaceDirectory* child : directory.GetSubDirectories()) {
    ReEvaluateAccessLevelsForAllWorkspaceDirectoriesRecursively(*child);
  }
}

void WorkspaceIndex::PopulateWorkspaceFilesFromPath(const std::string& folder, int depth,
                                                    Request* request, int64_t& counter) {
  if (request && request->Cancel()) return;
  std::error_code ec;
  if (!fs::is_directory(root_path_, ec)) return;
  const fs::path disk = folder == "/" ? fs::path(root_path_ + "/") : fs::path(root_path_ + folder);
  if (!fs::is_directory(disk, ec)) return;
  // The root's base is empty so that its entries are named "/x" and not "//x"; otherwise the base
  // is the folder itself.
  const std::string base = folder == "/" ? std::string() : folder;
  WorkspaceDirectory* directory = nullptr;
  bool directory_found = false;
  // The walk's own listing: links are neither entered nor taken as files, and of case-only
  // twins only the first spelling is registered.
  const DirectoryListing listing = ListLocalDirectory(disk.string(), false, root_path_);
  if (!listing.listed) return;  // a folder that cannot be listed ends its visit silently
  // The set sorts the sub-folders, so they are visited in a fixed order.
  const std::set<std::string> sub_folders(listing.folders.begin(), listing.folders.end());
  for (const std::string& entry : listing.files) {
    if (request && request->Cancel()) return;
    const std::string name = base + "/" + entry;
    // All files of one listing share a folder, so it is resolved once, at the first file. A flag
    // records this because null is a proper answer for files directly under the root. A folder
    // without files is not registered by this step.
    if (!directory_found) {
      directory = GetOrCreateWorkspaceDirectoryForFile(name);
      directory_found = true;
    }
    GetWorkspaceFile(name, directory)->SetPresentOnWorkspace(true);
    if (request) {
      ++counter;
      request->OverrideStatusMessage(true, Text::Get(UserTextId::Workspace_Status_DiscoveringFiles),
                                     Text::Get(UserTextId::Workspace_Status_FileCount, {counter}));
    }
  }
  // Depth 0 covers this folder alone and depth 1 its direct sub-folders as well. `counter` is
  // passed by reference, so the reported number runs on through the whole walk.
  if (depth < 1) return;
  for (const std::string& sub : sub_folders) {
    PopulateWorkspaceFilesFromPath(base + "/" + sub, depth - 1, request, counter);
  }
}

uint32_t WorkspaceIndex::GetCurrentFileRevisionNumberByWUID(uint64_t wuid) const {
  return revisions_.GetRevision(wuid);
}

bool WorkspaceIndex::SetCurrentFileRevisionNumberByWorkspaceFile(const WorkspaceFile& file,
                                                                 uint32_t revision) {
  // The number of operations is the newest revision: a file with three operations accepts 0 to 3
  // and refuses 4.
  if (revision > file.OperationCount()) {
    DiagLogExtensions::DiagError(
        logger_, DiagTextId::Workspace_Log_TryingToSetAnInvalidRevisionNumberOnAWorkspaceFile,
        {static_cast<int64_t>(revision), static_cast<int64_t>(file.OperationCount())});
    return false;
  }
  if (revisions_.GetRevision(file.WUID()) != revision)
    revisions_.SetRevision(file.WUID(), revision);
  return true;
}

int64_t WorkspaceIndex::GetLastAccessTimeByWUID(uint64_t wuid) const {
  return revisions_.GetLastAccessTime(wuid);
}

void WorkspaceIndex::SetLastAccessTimeByWUID(uint64_t wuid, int64_t ticks) {
  revisions_.SetLastAccessTime(wuid, ticks);
}

WorkspaceIndex::DiskMatch WorkspaceIndex::MatchFileOnDiskToFileRevision(const WorkspaceFile& file) {
  DiskMatch match;
  const fs::path disk = root_path_ + file.Name();
  std::error_code ec;
  // A link is not the file's copy, whatever it points to.
  struct stat st {};
  // The type is read only after the stat succeeded. A folder, a link or another special entry
  // under this name counts as no file.
  const bool exists = Utils::StatNoFollow(root_path_, file.Name(), &st) == 0 && S_ISREG(st.st_mode);
  if (!exists) {
    // A missing file agrees with the history only when the last operation is a delete: after five
    // operations ending in one, it matches revision 5. Otherwise all the result's flags stay
    // false.
    const WorkspaceFile::Operation* last = file.LastOperation();
    if (last && last->Op == "delete") {
      match.matched = true;
      match.revision = file.OperationCount();
    }
    return match;
  }
  match.present = true;
  const std::optional<SubmittedFiles::Entry> pushed =
      submitted_files_ ? submitted_files_->Take(file.WUID(), file.OperationCount()) : std::nullopt;
  // This answer is accepted without looking at the content, and erased so that later matches
  // examine the file again.
  if (auto it = submitted_.find(file.WUID()); it != submitted_.end()) {
    match.matched = true;
    match.revision = it->second;
    submitted_.erase(it);
    return match;
  }
  // With an error code file_size does not throw; on failure it returns the largest unsigned value,
  // which becomes -1 here.
  const int64_t size = static_cast<int64_t>(fs::file_size(disk, ec));
  if (pushed && pushed->Size == size) {
    // Unchanged since the push: the history's digest of that revision is this content's.
    const WorkspaceFile::Operation* op = file.GetOperationAtRevision(pushed->Revision - 1);
    // Revisions count from 1 and operations from 0, so revision 3 is the operation at index 2.
    // Size and write time must both still agree before the record is used.
    if (op != nullptr && op->FS == size && LastWriteTimeTicks(disk) == pushed->Ticks) {
      match.matched = true;
      match.revision = pushed->Revision;
      return match;
    }
  }
  std::optional<UInt128> md5;
  if (refresh_cache_) {
    const RefreshCacheFileData* cached = FindRefreshCacheEntry(*refresh_cache_, file.WUID());
    // A different write time means the file changed after the cache was made, so the entry is
    // ignored. If it is current but its content is in no revision, a non-zero digest still saves
    // the walk below from reading the file.
    if (cached && LastWriteTimeTicks(disk) == cached->LWT) {
      if (auto revision = file.GetRevisionByFileSizeAndMD5(cached->FS, cached->MD5)) {
        match.matched = true;
        match.revision = *revision;
        return match;
      }
      if (cached->MD5 != 0) md5 = cached->MD5;
    }
  }
  // Newest first, so content that occurs in several revisions matches the latest. The loop ends at
  // 1, which keeps `r - 1` within the history; an empty history goes straight to modified.
  for (uint32_t r = file.OperationCount(); r >= 1; --r) {
    const WorkspaceFile::Operation* op = file.GetOperationAtRevision(r - 1);
    if (op->FS != size) continue;
    if (!md5) {
      md5 = Utils::CalculateMD5(disk);
      ++md5_computations_;
    }
    if (op->MD5 != *md5) continue;
    match.matched = true;
    if (!(op->Op == "edit" && op->MD)) {
      match.revision = r;
      return match;
    }
    // A rename's edit repeats the content of the revisions just before it: any of the run
    // is the same content, so the have-revision stands when it lies inside the run.
    uint32_t first = r;
    // Index `first - 2` is the revision just before `first`. With revision 1 holding A and
    // revisions 2 to 4 holding B, a match at 4 moves `first` to 2. A have-revision of 3 is then
    // kept, while 1 lies outside the run and gives 2.
    while (first > 1) {
      const WorkspaceFile::Operation* older = file.GetOperationAtRevision(first - 2);
      if (!(older->Op == "add" || older->Op == "edit") || older->MD5 != op->MD5) break;
      --first;
    }
    const uint32_t have = GetCurrentFileRevisionNumberByWUID(file.WUID());
    match.revision = (first <= have && have <= r) ? have : first;
    return match;
  }
  // No revision has this size and digest, so the content counts as a local change and `revision`
  // stays 0.
  match.modified = true;
  return match;
}

}  // namespace vscm
