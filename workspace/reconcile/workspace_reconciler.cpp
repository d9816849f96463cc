/*
 * Compares the files on disk below a root with the workspace model and sets the flags and hints
 * that tell which are present, modified, missing or extra. ReconcileDirectory walks the folders:
 * FastCheck first compares names and recorded times, and only a folder that fails it has its files
 * reconciled one by one, with content hashed as a last resort. A folder the model does not know is
 * taken in as extra with its whole subtree. Links and case-only twins are left out of the walk and
 * remembered per folder, so a repeated walk does not warn again. Files found neither on the depot
 * nor on disk are queued during the walk and dropped after it.
 */
#include "workspace/reconcile/workspace_reconciler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>

#include "foundation/crypto/md5_digest.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/text/text.h"
#include "foundation/text/unicode_text.h"

namespace vscm {

WorkspaceReconciler::WorkspaceReconciler(std::string root_path, WorkspaceIndex& index,
                                         IgnoreRuleLoader& ignore, QueueFn queue_low_priority)
    : root_path_(std::move(root_path)),
      index_(index),
      ignore_(ignore),
      queue_low_priority_(std::move(queue_low_priority)) {}

// Unifies the slashes first and then cuts off the root by length: with the root "/ws",
// "/ws//src\a.c" becomes "/src/a.c". The prefix itself is not compared, so the path must lie below
// the root.
std::string WorkspaceReconciler::ConvertFullFilenameToDepotFilename(std::string_view path) const {
  std::string name(path);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.find("//") != name.npos) {
    std::string single;
    single.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
      single.push_back(name[i]);
      if (name[i] == '/' && i + 1 < name.size() && name[i + 1] == '/') ++i;
    }
    name.swap(single);
  }
  // The root itself gives an empty name, while the root with a trailing slash gives "/"; callers
  // have to cope with both.
  return name.size() <= root_path_.size() ? std::string() : name.substr(root_path_.size());
}

// An empty path stays empty rather than becoming "/", which would name the top of the file system.
// "src\lib" becomes "src/lib/".
std::string WorkspaceReconciler::EnsureTrailingSlash(std::string_view path) {
  if (path.empty()) return {};
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  if (result.back() != '/') result.push_back('/');
  return result;
}

// `directory` is passed on to the index when an entry has to be made; the loops below hand in the
// folder of the file before, null for the first. Ignore rules are applied here only to a new
// entry.
WorkspaceFile* WorkspaceReconciler::GetOrCreateFile(const std::string& name,
                                                    WorkspaceDirectory* directory) {
  if (WorkspaceFile* known = index_.GetWorkspaceFileByWUID(Utils::GenerateUID(name))) return known;
  WorkspaceFile* file = index_.GetWorkspaceFile(name, directory);
  ignore_.ApplyToNewFile(*file);
  return file;
}

// Tries the cheapest evidence first: the recorded time, then the refresh cache, then a hash of the
// file. The caller has already found the sizes equal, so size is not compared with `op` here.
bool WorkspaceReconciler::IsUnchanged(const WorkspaceFile& file, const LocalFileStatus& local,
                                      const WorkspaceFile::Operation& op, int64_t recorded_ticks) {
  if (local.ticks == recorded_ticks) return true;
  // After a hard reset the cache still knows copies nobody touched since.
  if (refresh_cache_ != nullptr) {
    // A cache entry counts only when both time and size still match the disk; its MD5 then
    // decides, and the file is not read.
    if (const RefreshCacheFileData* cached = FindRefreshCacheEntry(*refresh_cache_, file.WUID());
        cached != nullptr && cached->LWT == local.ticks && cached->FS == local.size) {
      return cached->MD5 == op.MD5;
    }
  }
  const std::string path = root_path_ + file.Name();
  ++md5_computations_;
  const UInt128 md5 = Utils::CalculateMD5(path);
  // A zero digest is taken as a failed read. Throwing keeps an unreadable file from being reported
  // as modified.
  if (md5 == 0) throw std::runtime_error("Cannot read '" + path + "'");
  return md5 == op.MD5;
}

void WorkspaceReconciler::ReconcileWorkspaceFile(WorkspaceFile& file) {
  ReconcileWorkspaceFile(file, StatLocalFile(root_path_, file.Name()));
}

// Works in two stages: presence and the modified flag are set from the disk and the recorded
// revision, then the hints are derived from the flags. The order matters, because the hints read
// the flags set just before.
void WorkspaceReconciler::ReconcileWorkspaceFile(WorkspaceFile& file,
                                                 const LocalFileStatus& local) {
  const uint64_t wuid = file.WUID();
  // Read once: only this reconcile changes the recorded time below, and it keeps `record` so.
  FileRevisions::FileRecord record = index_.Revisions().GetFileRecord(wuid);
  const uint32_t have = record.revision;
  file.SetPresentOnWorkspace(local.exists);
  if (!local.exists) file.SetModified(false);
  if (file.Has(WorkspaceFileFlag::PresentOnDepot)) {
    // Holding revision 3 of a file with 5 operations means a newer one exists. The flag is only
    // set here, not cleared.
    if (!file.Has(WorkspaceFileFlag::NewRevisionAvailable) && have != file.OperationCount()) {
      file.SetNewRevisionAvailable(true);
    }
    // Revisions count from 1 and operations from 0, so revision 3 reads index 2. With revision 0,
    // or one past the last operation, there is nothing to compare with and the modified flag stays
    // as it is.
    const WorkspaceFile::Operation* op = have >= 1 && have <= file.OperationCount()
                                             ? file.GetOperationAtRevision(have - 1)
                                             : nullptr;
    if (op != nullptr && local.exists) {
      // A different size settles the matter without reading the file.
      if (local.size != op->FS) {
        file.SetModified(true);
      } else if (!IsUnchanged(file, local, *op, record.ticks)) {
        file.SetModified(true);
      } else if (file.Has(WorkspaceFileFlag::Modified)) {
        // The content is back to the recorded revision. Storing its time lets the next pass decide
        // by time alone, and updating `record` spares a second write at the end.
        file.SetModified(false);
        index_.SetLastAccessTimeByWUID(wuid, local.ticks);
        record.ticks = local.ticks;
      }
    }
  }
  // Such files keep the flags set above but show no hints.
  if (file.Has(WorkspaceFileFlag::Ignore) || HasLocalOperation(file) ||
      file.Has(WorkspaceFileFlag::RepoLinkFaulted)) {
    file.RemoveReconcileHints();
    return;
  }
  const bool modified = file.Has(WorkspaceFileFlag::Modified);
  file.SetHintModified(modified);
  const bool on_depot = file.Has(WorkspaceFileFlag::PresentOnDepot);
  const bool present = file.Has(WorkspaceFileFlag::PresentOnWorkspace);
  const bool deleted_at_head = file.Has(WorkspaceFileFlag::DeletedAtHead);
  // Some revision was fetched, the head still has the file, and the disk does not.
  const bool missing = !(deleted_at_head || present) && have != 0;
  file.SetHintMissing(missing);
  // Either a local file unknown to the depot with no revision held, or a copy left on disk after
  // the file was deleted at the head and no newer revision is waiting.
  const bool extra = (have == 0 && !on_depot && local.exists) ||
                     (on_depot && present && !file.Has(WorkspaceFileFlag::NewRevisionAvailable) &&
                      deleted_at_head);
  file.SetHintExtra(extra);
  // A file touched without a change of content gets its new time recorded, so FastCheck can pass
  // it next time. A modified file must not get here: with its time recorded, IsUnchanged would
  // take it for unchanged when the size is the same.
  if (!modified && !missing && !extra && local.exists && record.ticks != local.ticks) {
    index_.SetLastAccessTimeByWUID(wuid, local.ticks);
  }
}

void WorkspaceReconciler::ReconcileDirectory(RequestReconcileDirectory& request) {
  // Reading the tree ahead pays only when this call walks it. With queued subfolders each one is a
  // request of its own and lists its own folder.
  if (request.Recursive && !request.QueueSubdirectories) {
    prefetched_ = ListLocalTree(
        request.Path, kTreeReadThreads, [&] { return request.Cancel(); }, root_path_);
  }
  // A destructor does the cleanup, so a walk that throws leaves neither stale listings nor a set
  // `walking_` behind.
  struct Clear {
    WorkspaceReconciler& reconciler;
    ~Clear() {
      reconciler.prefetched_.clear();
      reconciler.walking_ = false;
    }
  } clear{*this};
  // While this is set, ReconcileFilesUnderPath leaves its drops queued, and they are flushed once
  // below, after the folder loops have ended.
  walking_ = true;
  WalkDirectory(request, request.Path);
  walking_ = false;
  FlushDrops();
}

void WorkspaceReconciler::DropIfGone(const WorkspaceFile& file) {
  if (!drop_file_ || file.Has(WorkspaceFileFlag::PresentOnDepot) ||
      file.Has(WorkspaceFileFlag::PresentOnWorkspace) || HasLocalOperation(file)) {
    return;
  }
  // The WUID is queued rather than the pointer, so FlushDrops looks the file up afresh.
  drops_.push_back(file.WUID());
}

void WorkspaceReconciler::FlushDrops() {
  std::vector<uint64_t> drops;
  // The queue is emptied before the first callback, so a drop queued by a callback cannot disturb
  // this loop.
  drops.swap(drops_);
  for (uint64_t wuid : drops) {
    WorkspaceFile* file = index_.GetWorkspaceFileByWUID(wuid);
    // Checked again because time has passed since the file was queued: one that is back on disk,
    // or has a local operation by now, is kept.
    if (file != nullptr && !file->Has(WorkspaceFileFlag::PresentOnDepot) &&
        !file->Has(WorkspaceFileFlag::PresentOnWorkspace) && !HasLocalOperation(*file)) {
      drop_file_(*file);
    }
  }
}

// Each prefetched listing is handed out once and then released. A path that was not prefetched is
// read from disk, for instance a twin folder that NoteSkipped chose over the spelling the tree
// read had entered.
DirectoryListing WorkspaceReconciler::TakeListing(const std::string& path) {
  if (auto it = prefetched_.find(path); it != prefetched_.end()) {
    DirectoryListing listing = std::move(it->second);
    prefetched_.erase(it);
    // ListLocalTree knows nothing of the model, so its twins are matched against it only here.
    NoteSkipped(ConvertFullFilenameToDepotFilename(path), listing);
    return listing;
  }
  return List(path, /*with_status=*/true);
}

DirectoryListing WorkspaceReconciler::List(const std::string& path, bool with_status) {
  DirectoryListing listing = ListLocalDirectory(path, with_status, root_path_);
  NoteSkipped(ConvertFullFilenameToDepotFilename(path), listing);
  return listing;
}

// First lets the spelling the model holds win over the lowest in byte order, then logs what is
// newly skipped. With "A.c" and "a.c" on disk the listing takes "A.c"; if the model holds
// "/src/a.c", the entry becomes "a.c" and "A.c" is the twin left out.
void WorkspaceReconciler::NoteSkipped(const std::string& base, DirectoryListing& listing) {
  // The root arrives as "" or "/". Both become empty, so names are built with one slash and the
  // root has one key in `skipped_`.
  const std::string folder = base == "/" ? std::string() : base;
  for (auto& [second, first] : listing.twins) {
    // UIDs ignore letter case, so the first spelling also finds an entry held under the second.
    const uint64_t uid = Utils::GenerateUID(folder + "/" + first);
    const std::string held = folder + "/" + second;
    const auto file = std::find(listing.files.begin(), listing.files.end(), first);
    const auto sub = std::find(listing.folders.begin(), listing.folders.end(), first);
    if (file != listing.files.end()) {
      const WorkspaceFile* known = index_.GetWorkspaceFileByWUID(uid);
      if (known == nullptr || known->Name() != held) continue;
      // The model holds the other spelling: that one is the file, and its status goes with it.
      *file = second;
      // The listed status belongs to the other file, so it is read again. A listing made without
      // statuses has an empty vector and is left alone.
      if (const auto i = static_cast<size_t>(file - listing.files.begin());
          i < listing.statuses.size()) {
        listing.statuses[i] = StatLocalFile(root_path_, held);
      }
    } else if (sub != listing.folders.end()) {
      // Likewise a folder the model knows under the other spelling is the one walked.
      const WorkspaceDirectory* known = index_.GetWorkspaceDirectoryByWUID(uid);
      if (known == nullptr || known->Name() != held) continue;
      *sub = second;
    } else {
      continue;
    }
    // Restores the meaning of the pair: `second` is the spelling left out.
    std::swap(second, first);
  }
  SkippedEntries now;
  for (const std::string& link : listing.links) now.links.push_back(folder + "/" + link);
  for (const auto& [second, first] : listing.twins) {
    now.twins.emplace_back(folder + "/" + second, folder + "/" + first);
  }
  auto it = skipped_.find(folder);
  const SkippedEntries* before = it == skipped_.end() ? nullptr : &it->second;
  const auto known = [](const auto& list, const auto& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
  };
  for (const std::string& link : now.links) {
    // Warns only of entries absent from this folder's last record. A link that vanishes for one
    // listing and comes back is reported again.
    if (before == nullptr || !known(before->links, link)) {
      if (logger_) {
        logger_->Warn("Skipping the symbolic link '" + link +
                      "': links in a workspace are never followed.");
      }
    }
  }
  for (const auto& twin : now.twins) {
    if (before == nullptr || !known(before->twins, twin)) {
      if (logger_) {
        logger_->Warn("Skipping '" + twin.first + "': it is a case-only twin of '" + twin.second +
                      "', and only one of them can be versioned.");
      }
    }
  }
  // `before` points into the map, so the record is replaced or erased only after both loops are
  // done with it. A folder with nothing skipped keeps no record.
  if (now.links.empty() && now.twins.empty()) {
    if (it != skipped_.end()) skipped_.erase(it);
  } else {
    skipped_[folder] = std::move(now);
  }
}

// An empty answer means these checks found nothing against marking the name; otherwise it is the
// message for the user.
std::string WorkspaceReconciler::RefusalToMark(const std::string& name) {
  if (const std::string link = Utils::LinkRefusal(root_path_, name); !link.empty()) {
    return "Cannot mark '" + name + "': " + link;
  }
  if (name.empty() || name.front() != '/') return {};
  // The file itself, or any folder on its way, may be the second spelling of a twin.
  for (size_t end = name.find('/', 1);; end = name.find('/', end + 1)) {
    // For "/src/lib/a.c" the loop checks "/src", "/src/lib" and then the whole name, where `end`
    // is npos and substr takes everything.
    const std::string path = name.substr(0, end);
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string segment = path.substr(folder.size() + 1);
    // List also runs NoteSkipped, so the spelling the model already holds counts as the first and
    // is not refused.
    const DirectoryListing listing = List(root_path_ + folder, /*with_status=*/false);
    for (const auto& [second, first] : listing.twins) {
      if (second != segment) continue;
      return "Cannot mark '" + name + "': " + (path == name ? "it" : "'" + path + "'") +
             " differs from '" + folder + "/" + first +
             "' only in letter case, and only one of the two can be versioned. Rename one of "
             "them.";
    }
    if (end == std::string::npos) break;
  }
  return {};
}

WorkspaceReconciler::SkippedEntries WorkspaceReconciler::Skipped() const {
  SkippedEntries all;
  for (const auto& [folder, entries] : skipped_) {
    all.links.insert(all.links.end(), entries.links.begin(), entries.links.end());
    all.twins.insert(all.twins.end(), entries.twins.begin(), entries.twins.end());
  }
  // Sorted, so the result does not depend on the order of the folders.
  std::sort(all.links.begin(), all.links.end());
  std::sort(all.twins.begin(), all.twins.end());
  return all;
}

// Settles one folder and then its subfolders. Cancel is polled between steps, so a cancelled walk
// may leave part of the tree unreconciled.
void WorkspaceReconciler::WalkDirectory(RequestReconcileDirectory& request,
                                        const std::string& path) {
  if (request.Cancel()) return;
  const std::string name = ConvertFullFilenameToDepotFilename(path);
  // The root folder is filed under key 0, not under a hash of its name.
  const uint64_t key = path == root_path_ ? 0 : Utils::GenerateUID(name);
  request.OverrideStatusMessage(true, Text::Get(UserTextId::Workspace_Status_Reconciling), name);
  WorkspaceDirectory* directory = index_.GetWorkspaceDirectoryByWUID(key);
  // There is nothing in the model to compare with here. The subtree is taken in whole, even when
  // the request is not recursive.
  if (!name.empty() && directory == nullptr) {
    AddEntireDirectorySubtreeAsExtra(path, &request);
    return;
  }
  const DirectoryListing disk = TakeListing(path);
  if (directory != nullptr && directory->Counter(WorkspaceFileFlag::PresentOnDepot) > 0 &&
      directory->IgnoreFlag() > 0 && !ignore_.HasIgnoreException(*directory) && !disk.listed) {
    return;  // an ignored folder gone from disk: nothing below it is looked at
  }
  if (!FastCheck(request, path, directory, disk)) {
    if (request.Cancel()) return;
    ReconcileFilesUnderPath(path);
  }
  if (!request.Recursive) return;
  // Lower-cased, because the model may spell a folder differently from the disk; otherwise the
  // loop over the model's folders would visit it a second time.
  std::set<std::string> seen;
  for (const std::string& folder : disk.folders) {
    if (request.Cancel()) return;
    HandleSubDirectory(request, path + "/" + folder);
    seen.insert(Utils::ToLowerInvariant(folder));
  }
  if (directory == nullptr) return;
  // Folders the model knows and the disk no longer has: their files are found missing.
  for (WorkspaceDirectory* sub : directory->GetSubDirectories()) {
    if (request.Cancel()) return;
    if (seen.contains(Utils::ToLowerInvariant(sub->SegmentName()))) continue;
    HandleSubDirectory(request, root_path_ + sub->Name());
  }
}

void WorkspaceReconciler::HandleSubDirectory(RequestReconcileDirectory& request,
                                             const std::string& path) {
  if (!request.QueueSubdirectories) {
    WalkDirectory(request, path);
    return;
  }
  // The new request queues its own subfolders in turn, so a large tree is split into one request
  // per folder.
  auto sub = std::make_shared<RequestReconcileDirectory>();
  sub->Path = path;
  sub->Recursive = request.Recursive;
  sub->QueueSubdirectories = true;
  queue_low_priority_(std::move(sub));
}

// True means the folder needs no closer look, or that the request was cancelled; false sends the
// caller to ReconcileFilesUnderPath. No content is read here, only names and times.
bool WorkspaceReconciler::FastCheck(const RequestReconcileDirectory& request,
                                    const std::string& path, const WorkspaceDirectory* directory,
                                    const DirectoryListing& disk) {
  // Four files in the model and three on disk mean that one is missing, which the loop below could
  // not see, as it goes over the disk's names only.
  if (directory != nullptr && directory->Counter(WorkspaceFileFlag::PresentOnDepot) > 0 &&
      disk.files.size() != directory->GetFileCount()) {
    return false;
  }
  const WorkspaceIgnoreRuleSet* rules = directory ? ignore_.RuleSetOf(*directory) : nullptr;
  // One buffer for every name of the folder: only the file's own part changes.
  std::string name = ConvertFullFilenameToDepotFilename(path) + "/";
  // For "/src/" the stem is 5; resizing to it cuts off the previous file's name and leaves the
  // folder part.
  const size_t stem = name.size();
  FileRevisions& revisions = index_.Revisions();
  // The folder's own files by WUID: the listing's names are found among them, a small sorted
  // table, rather than in the map of every file of the workspace.
  std::vector<std::pair<uint64_t, WorkspaceFile*>> own;
  if (directory != nullptr) {
    const std::vector<WorkspaceFile*> files = directory->GetFiles();
    own.reserve(files.size());
    for (WorkspaceFile* file : files) own.emplace_back(file->WUID(), file);
    std::sort(own.begin(), own.end());
  }
  for (size_t i = 0; i < disk.files.size(); ++i) {
    if (request.Cancel()) return true;
    name.resize(stem);
    name += disk.files[i];
    const uint64_t wuid = Utils::GenerateUID(name);
    WorkspaceFile* file = nullptr;
    if (auto it = std::lower_bound(own.begin(), own.end(), std::pair{wuid, file});
        it != own.end() && it->first == wuid) {
      file = it->second;
    } else {
      file = index_.GetWorkspaceFileByWUID(wuid);
    }
    // A new file needs a model entry, which ReconcileFilesUnderPath creates.
    if (file == nullptr) return false;
    // Ignored files are passed over before the time test, so a change to one does not fail the
    // whole folder.
    if (rules != nullptr && rules->FileUIDs.contains(wuid)) continue;
    const FileRevisions::FileRecord record = revisions.GetFileRecord(wuid, /*with_revision=*/false);
    if (record.deleted || file->Has(WorkspaceFileFlag::NewRevisionAvailable)) return false;
    // Statuses run parallel to the file names, so the listing must have been made with them, as
    // TakeListing does.
    const LocalFileStatus& local = disk.statuses[i];
    if (local.ticks != record.ticks) return false;
    file->SetPresentOnWorkspace(local.exists);
    // Only a set hint needs the revision looked up.
    if (local.exists && file->Has(WorkspaceFileFlag::HintExtra) &&
        revisions.GetRevision(wuid) != 0 && !file->Has(WorkspaceFileFlag::DeletedAtHead)) {
      file->SetHintExtra(false);
    }
  }
  ++fast_checks_passed_;
  return true;
}

// Works from both sides: what is on disk gets an entry and is marked present, then the model's
// files are reconciled, which finds those that are gone from disk.
void WorkspaceReconciler::ReconcileFilesUnderPath(const std::string& path) {
  std::string name = ConvertFullFilenameToDepotFilename(path);
  // Without this a file in the root would be named "//a.c" and get another WUID.
  if (name == "/") name.clear();
  const DirectoryListing disk = List(path, /*with_status=*/false);
  WorkspaceDirectory* directory = nullptr;
  for (const std::string& entry : disk.files) {
    WorkspaceFile* file = GetOrCreateFile(name + "/" + entry, directory);
    directory = file->Directory();
    file->SetPresentOnWorkspace(true);
  }
  // With no file on disk there was none to take the folder from, so it is looked up by name. The
  // root stands in for an empty name or an unknown folder.
  if (directory == nullptr) {
    directory =
        name.empty() ? nullptr : index_.GetWorkspaceDirectoryByWUID(Utils::GenerateUID(name));
    if (directory == nullptr) directory = index_.RootDirectory();
  }
  // The files found above keep their entries and presence, but nothing is compared or hinted in
  // such a folder.
  if ((directory->IgnoreFlag() > 0 && !ignore_.HasIgnoreException(*directory)) ||
      directory->RepoLinkFaultedFlag() > 0) {
    return;
  }
  for (WorkspaceFile* file : directory->GetFiles()) {
    if (file->Has(WorkspaceFileFlag::Ignore)) continue;
    // Reads the status afresh, so a file deleted since the listing is seen as absent.
    ReconcileWorkspaceFile(*file);
    DropIfGone(*file);
  }
  if (!walking_) FlushDrops();
}

// Sets presence and the extra hint from the model alone, without comparing size, time or content.
// With a null `request` the descent cannot be cancelled.
void WorkspaceReconciler::AddEntireDirectorySubtreeAsExtra(const std::string& path,
                                                           const Request* request) {
  const DirectoryListing disk = List(path, /*with_status=*/false);
  const std::string base = ConvertFullFilenameToDepotFilename(path);
  WorkspaceDirectory* directory = nullptr;
  for (const std::string& entry : disk.files) {
    if (request != nullptr && request->Cancel()) return;
    WorkspaceFile* file = GetOrCreateFile(base + "/" + entry, directory);
    directory = file->Directory();
    file->SetPresentOnWorkspace(true);
    if (file->Has(WorkspaceFileFlag::Ignore)) continue;
    const bool on_depot = file->Has(WorkspaceFileFlag::PresentOnDepot);
    // The rule of ReconcileWorkspaceFile, without its tests for presence, since the name has just
    // come from the listing.
    const bool extra =
        (index_.GetCurrentFileRevisionNumberByWUID(file->WUID()) == 0 && !on_depot) ||
        (on_depot && !file->Has(WorkspaceFileFlag::NewRevisionAvailable) &&
         file->Has(WorkspaceFileFlag::DeletedAtHead));
    file->SetHintExtra(extra);
  }
  for (const std::string& folder : disk.folders) {
    if (request != nullptr && request->Cancel()) return;
    AddEntireDirectorySubtreeAsExtra(path + "/" + folder, request);
  }
}

void WorkspaceReconciler::ReconcileFile(RequestReconcileFile& request) {
  if (request.WorkspaceFileName.empty()) return;
  WorkspaceFile* file = GetOrCreateFile(request.WorkspaceFileName, nullptr);
  ReconcileWorkspaceFile(*file);
  // A name that exists nowhere made a model entry just now; it goes again at once.
  DropIfGone(*file);
  FlushDrops();
}

// Collects the files before deleting, because each delete changes the hints and may drop entries
// from the folders being searched. Returns the number of failed deletes; files left over after a
// cancel are not counted.
int WorkspaceReconciler::RemoveExtraFiles(const Request& request) {
  std::vector<WorkspaceFile*> extra;
  std::vector<WorkspaceDirectory*> pending{index_.RootDirectory()};
  while (!pending.empty() && !request.Cancel()) {
    WorkspaceDirectory* directory = pending.back();
    pending.pop_back();
    // Skips the folder together with everything below it, so this relies on the counter covering
    // subfolders as well.
    if (directory->Counter(WorkspaceFileFlag::HintExtra) <= 0) continue;
    for (WorkspaceFile* file : directory->GetFiles()) {
      if (file->Has(WorkspaceFileFlag::HintExtra)) extra.push_back(file);
    }
    for (WorkspaceDirectory* sub : directory->GetSubDirectories()) pending.push_back(sub);
  }
  int failures = 0;
  for (WorkspaceFile* file : extra) {
    if (request.Cancel()) break;
    // Never through a link: a linked folder on the way refuses the delete.
    if (const Status removed = Utils::RemoveNoFollow(root_path_, file->Name()); !removed.ok()) {
      // Never reported as gone: the copy is still there and its flags say so.
      DiagLogExtensions::DiagError(logger_,
                                   DiagTextId::Workspace_Log_FailedToDeleteExtraFileException,
                                   {file->Name(), removed.message()});
      ++failures;
      // The extra hint stays set, so a later call tries this file again.
      continue;
    }
    // Reconciling again brings the flags in line with the deleted copy. A file that was only local
    // is then queued and leaves the model in FlushDrops.
    file->SetPresentOnWorkspace(false);
    file->RemoveReconcileHints();
    ReconcileWorkspaceFile(*file);
    DropIfGone(*file);
  }
  FlushDrops();
  return failures;
}

}  // namespace vscm
