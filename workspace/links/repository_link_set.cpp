/*
 * Builds the links at load, feeds their changelist history into the file index, and later works
 * through the changelists a refresh brought. LoadRepositoryLinks has to run before any history is
 * read, because operations on a sub-link's files are recognised by the nesting it records.
 * Snapshot, digest and JSON batches are three sources for the same history, and all of them end in
 * AddRepositoryChangeList. That method gives the changelist to its link, which owns it, puts a
 * bare pointer in the workspace-wide map, and attaches each accepted operation to its file. Failed
 * saves are logged and do not stop the work.
 */
#include "workspace/links/repository_link_set.h"

#include <chrono>
#include <filesystem>

#include "contracts/refresh_cache.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/text/text.h"
#include "workspace/history/change_list_batches.h"
#include "workspace/history/change_list_digest.h"
#include "workspace/history/history_snapshot.h"
#include "workspace/requests/request.h"

namespace vscm {
namespace fs = std::filesystem;

namespace {

// Uses the steady clock, so a change of the system time during a load cannot distort the logged
// duration.
double SecondsSince(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

RepositoryLinkSet::RepositoryLinkSet(Settings settings, WorkspaceIndex& index,
                                     FolderHistory& folder_history, ChangeListTags& tags,
                                     const LogManager::AotLog* logger)
    : settings_(std::move(settings)),
      index_(index),
      folder_history_(folder_history),
      tags_(tags),
      logger_(logger) {}

// Without a map the set stays empty. A missing field of an entry becomes an empty string, so an
// entry without a workspace path is bound to the workspace root.
void RepositoryLinkSet::LoadRepositoryLinks(const std::optional<RepositoryMap>& map) {
  if (!map) return;
  for (const RepositoryMap::Entry& entry : map->Entries) {
    SetupRepositoryLink(entry.Repository.value_or(""), entry.Branch.value_or(""),
                        entry.WorkspacePath.value_or(""));
  }
  MutexLock lock(links_mu_);
  for (size_t i = 0; i < links_.size(); ++i) {
    // Pairs are compared in map order, the earlier link as the outer one. For "", "/a" and "/a/b",
    // the first link gets both others as sub-links and "/a" gets "/a/b", so a deeper link can be
    // listed under several outer ones.
    for (size_t j = i + 1; j < links_.size(); ++j) {
      if (RepositoryLink::IsPathPrefix(links_[i]->WorkspacePath(), links_[j]->WorkspacePath())) {
        links_[i]->AddSubRepositoryLink(links_[j].get());
      }
    }
  }
}

RepositoryLink* RepositoryLinkSet::SetupRepositoryLink(const std::string& repository,
                                                       const std::string& branch,
                                                       std::string workspace_path) {
  // Paths are kept without the trailing slash because names are appended to them with their own
  // leading one: "/game/" becomes "/game", and "/src/a.c" then gives "/game/src/a.c".
  if (!workspace_path.empty() && workspace_path.back() == '/') workspace_path.pop_back();
  auto link = std::make_unique<RepositoryLink>();
  link->Init(repository, branch, workspace_path, settings_.MetadataFolder, settings_.SaveMetadata,
             logger_);
  // The index is asked for the folder of a file, so a placeholder file name is appended:
  // "/game/tmp" stands for the folder "/game". When that yields no directory, the index's root
  // directory serves as the link's root.
  WorkspaceDirectory* root = index_.GetOrCreateWorkspaceDirectoryForFile(workspace_path + "/tmp");
  if (!root) root = index_.RootDirectory();
  root->SetLinkDepth(0);
  root->SetRepositoryLink(link.get());
  link->SetRootDirectory(root);
  MutexLock lock(links_mu_);
  links_.push_back(std::move(link));
  // The list holds the links through unique_ptr, so the returned pointer, and the one stored in
  // the directory above, stay valid when the vector grows.
  return links_.back().get();
}

// Returns a copy of the list, so callers can walk the links, and take a link's own locks, without
// holding the list's lock.
std::vector<RepositoryLink*> RepositoryLinkSet::Links() const {
  MutexLock lock(links_mu_);
  std::vector<RepositoryLink*> links;
  for (const auto& link : links_) links.push_back(link.get());
  return links;
}

// Goes through the links in setup order. A link faulted with the plain `Failed` cause is passed
// over, so a later link with a specific cause can still answer.
std::optional<ResultCode> RepositoryLinkSet::FirstRefusal() const {
  for (const RepositoryLink* link : Links()) {
    if (link->Faulted() && link->FaultCause() != ResultCode::Failed) return link->FaultCause();
  }
  return std::nullopt;
}

void RepositoryLinkSet::PopulateChangeListsAndFilesFromRepositoryLink(RepositoryLink& link) {
  // The error_code overload reports a missing or unreadable folder as false instead of throwing.
  std::error_code ec;
  if (!fs::is_directory(link.ChangeListsFolder(), ec)) return;
  if (PopulateChangeListsAndFilesForRepositoryLinkFromBinaryDigest(link)) return;
  PopulateChangeListsAndFilesForRepositoryLinkFromJson(link);
  // When metadata is not to be saved, no new digest is written, and a later load that finds the
  // digest refused has to read the batches again.
  if (!settings_.SaveMetadata) return;
  Status saved = SaveDigestBin(link.DigestFile(), link, logger_);
  if (!saved.ok() && logger_) logger_->Error(saved.message());
}

bool RepositoryLinkSet::PopulateChangeListsAndFilesForRepositoryLinkFromBinaryDigest(
    RepositoryLink& link) {
  const auto started = std::chrono::steady_clock::now();
  const std::string path = link.DigestFile();
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  const std::optional<std::string> bytes = IndexSnapshot::ReadSource(path);
  // The identity is worked out before anything is applied, and the same value serves both the
  // lookup here and the part stored below.
  const std::string identity = snapshot_ ? HistorySnapshotIdentity(link) : std::string();
  if (snapshot_ && bytes) {
    if (auto body = snapshot_->Find(path, identity, *bytes)) {
      Result<HistorySnapshot> kept = DecodeHistorySnapshot(*body);
      if (kept.ok()) {
        ApplyResolvedDigest(link, std::move(kept->Digest), &kept->Files);
        DiagLogExtensions::DiagInfo(
            logger_, DiagTextId::Workspace_Log_LoadedBinaryDigestForRepositoryInSeconds,
            {link.Repository(), SecondsSince(started)});
        return true;
      }
      // A part that was found but does not decode is dropped, and control falls through to
      // decoding the digest itself, which then supplies a new part.
      snapshot_->Drop(path);
    }
  }
  ++digest_reads_;
  Result<ResolvedDigest> digest =
      bytes ? ResolveDigestBytes(*bytes, link)
            : Result<ResolvedDigest>(Status(ResultCode::Failed, "Cannot read '" + path + "'."));
  if (!digest.ok()) {
    // Not an error: the batches hold the same history and the digest is written anew.
    if (logger_) {
      logger_->Warn("The digest of repository " + link.Repository() +
                    " is refused: " + digest.status().message());
    }
    if (snapshot_) snapshot_->Drop(path);
    return false;
  }
  // Encoding has to come before applying, because applying moves the changelists out of the
  // digest. Reading `*bytes` is valid here: without bytes the result above is a failure and the
  // method has already returned.
  if (snapshot_) snapshot_->Put(path, identity, *bytes, EncodeHistorySnapshot(*digest, link));
  ApplyResolvedDigest(link, std::move(*digest), nullptr);
  DiagLogExtensions::DiagInfo(logger_,
                              DiagTextId::Workspace_Log_LoadedBinaryDigestForRepositoryInSeconds,
                              {link.Repository(), SecondsSince(started)});
  return true;
}

// Decodes the digest to encode the part but applies nothing to the link or the index. These
// decodes are not counted in `digest_reads_`, which covers loads.
void RepositoryLinkSet::SnapshotDigest(const RepositoryLink& link) {
  if (!snapshot_) return;
  const std::string path = link.DigestFile();
  const std::optional<std::string> bytes = IndexSnapshot::ReadSource(path);
  Result<ResolvedDigest> digest =
      bytes ? ResolveDigestBytes(*bytes, link)
            : Result<ResolvedDigest>(Status(ResultCode::Failed, "Cannot read '" + path + "'."));
  if (!digest.ok()) return snapshot_->Drop(path);
  snapshot_->Put(path, HistorySnapshotIdentity(link), *bytes, EncodeHistorySnapshot(*digest, link));
}

// Folders are made before the changelists are added, so that files created from snapshot UIDs can
// find their directory. `files`, when given, must hold one entry per changelist in the same order,
// as it is indexed in step with them.
void RepositoryLinkSet::ApplyResolvedDigest(
    RepositoryLink& link, ResolvedDigest digest,
    const std::vector<std::vector<SnapshotFileUIDs>>* files) {
  // The digest names every first addition: room for the files it brings, made once.
  size_t additions = 0;
  // Operations with revision 1 are counted as new files. Ten operations of which three have R
  // equal to 1 reserve room for three more files in the index and in the link.
  for (const auto& cl : digest.ChangeLists) {
    for (const ChangeList::Operation& op : *cl->O) additions += op.R == 1;
  }
  index_.ReserveFiles(additions);
  link.ReserveFiles(additions);
  {
    MutexLock lock(change_lists_mu_);
    change_lists_.reserve(change_lists_.size() + digest.ChangeLists.size());
  }
  // Key 0 stands for the link's own root directory. A folder must come after its parent in the
  // digest's list: at() throws when the parent's key has not been entered yet.
  std::unordered_map<uint64_t, WorkspaceDirectory*> directories{{0, link.RootDirectory()}};
  for (const ResolvedDigest::Directory& d : digest.Directories) {
    directories[d.Key] = index_.FP_CreateWorkspaceDirectory(directories.at(d.ParentKey), d.Name);
  }
  for (size_t i = 0; i < digest.ChangeLists.size(); ++i) {
    AddRepositoryChangeList(link, std::move(digest.ChangeLists[i]), files ? &(*files)[i] : nullptr);
  }
}

void RepositoryLinkSet::PopulateChangeListsAndFilesForRepositoryLinkFromJson(RepositoryLink& link) {
  const auto started = std::chrono::steady_clock::now();
  ReadChangeListBatches(link, logger_, [&](ChangeList&& cl) {
    AddRepositoryChangeList(link, std::make_unique<ChangeList>(std::move(cl)));
  });
  DiagLogExtensions::DiagInfo(logger_,
                              DiagTextId::Workspace_Log_LoadedJsonDigestForRepositoryInSeconds,
                              {link.Repository(), SecondsSince(started)});
}

// The link's lock is held until the operations are applied, so whoever takes that lock never sees
// a changelist whose operations are only partly attached.
const ChangeList* RepositoryLinkSet::AddRepositoryChangeList(
    RepositoryLink& link, std::unique_ptr<ChangeList> cl,
    const std::vector<SnapshotFileUIDs>* files) {
  MutexLock lock(link.ChangeListsLock());
  const uint64_t id = cl->Id;
  // The slot is claimed with a null pointer first and filled once the id proves new. For a
  // duplicate, the changelist already held stays as it is and the new one is destroyed on return.
  auto [it, added] = link.ChangeListsById().try_emplace(id, nullptr);
  if (!added) {
    DiagLogExtensions::DiagError(
        logger_, DiagTextId::Workspace_Log_TryingToAddChangeListMoreThanOnceToRepository,
        {static_cast<uint64_t>(id), link.Repository()});
    return nullptr;
  }
  it->second = std::move(cl);
  ChangeList& kept = *it->second;
  {
    // Lock order: the link's changelist lock first, then the workspace-wide one. If another link
    // already entered this id, its pointer stays in the map, while this link still keeps its own
    // changelist.
    MutexLock all(change_lists_mu_);
    change_lists_.try_emplace(id, &kept);
  }
  UpdateWorkspaceFilesFromRepositoryChangeListOps(link, kept, files);
  return &kept;
}

void RepositoryLinkSet::UpdateWorkspaceFilesFromRepositoryChangeListOps(
    RepositoryLink& link, ChangeList& cl, const std::vector<SnapshotFileUIDs>* files) {
  if (!cl.O) return;
  // UIDs are matched to operations by position, so one missing entry would shift all later ones
  // onto the wrong files. On a count mismatch the whole list is ignored and names are resolved the
  // usual way.
  if (files && files->size() != cl.O->size()) files = nullptr;
  std::string workspace_name;  // one buffer for every new file's name
  // Operations of one changelist mostly follow each other folder by folder.
  WorkspaceDirectory* last_directory = nullptr;
  for (size_t i = 0; i < cl.O->size(); ++i) {
    ChangeList::Operation& op = (*cl.O)[i];
    // Set before any skip below, so operations that reach no file also know their changelist. The
    // pointer stays good because the changelist is heap-allocated and does not move.
    op.OwnerChangeList = &cl;
    if (op.Op == "rdip") continue;
    // The repository UID is tried first, so the name is needed only when the link does not know
    // the file yet.
    WorkspaceFile* file = link.GetWorkspaceFileByRUID(op.RUID);
    if (!file) {
      const std::string_view name = op.F ? std::string_view(*op.F) : std::string_view();
      if (link.DoesFileBelongToASubRepository(name)) {
        DiagLogExtensions::DiagWarn(
            logger_,
            DiagTextId::Workspace_Log_RepositoryIsIgnoringFileSinceItBelongsToASubRepository,
            {link.WorkspacePath(), name});
        continue;
      }
      // A name from the server is joined to the workspace root only when it stays below it.
      if (!Utils::IsSafeRootedPath(name)) {
        if (logger_) {
          logger_->Warn("Ignoring an operation on the unsafe file name '" + std::string(name) +
                        "'");
        }
        continue;
      }
      workspace_name.assign(link.WorkspacePath());
      workspace_name += name;
      if (files && op.F) {
        // The UIDs the name gives, worked out when the snapshot was made; its folder must be
        // there already and belong to this link, or the name takes the usual way.
        const SnapshotFileUIDs& uids = (*files)[i];
        // The previous operation's directory is reused when its UID matches, which saves an index
        // lookup for runs of files in one folder. A failed lookup resets it to null, and the next
        // operation looks up again.
        WorkspaceDirectory* directory =
            last_directory && last_directory->WUID() == uids.DirectoryWUID
                ? last_directory
                : index_.GetWorkspaceDirectoryByWUID(uids.DirectoryWUID);
        last_directory = directory;
        if (directory && directory->GetRepositoryLink() == &link) {
          file =
              index_.CreateWorkspaceFileWithUIDs(workspace_name, directory, uids.WUID, uids.RUID);
        }
      }
      if (!file) file = index_.CreateWorkspaceFile(workspace_name, nullptr);
    }
    file->AddOperation(&op);
    file->SetPresentOnDepot(true);
    // Each operation overwrites the flag, so the last one applied decides: an add followed by a
    // delete leaves it set, and a later re-add clears it.
    file->SetDeletedAtHead(op.Op == "delete");
  }
}

const ChangeList* RepositoryLinkSet::GetChangeListById(uint64_t id) const {
  MutexLock lock(change_lists_mu_);
  auto it = change_lists_.find(id);
  return it == change_lists_.end() ? nullptr : it->second;
}

// Counts distinct ids across the workspace. It can be lower than the size of AllChangeLists(),
// which returns an id once for each link that holds it.
size_t RepositoryLinkSet::ChangeListCount() const {
  MutexLock lock(change_lists_mu_);
  return change_lists_.size();
}

std::vector<const ChangeList*> RepositoryLinkSet::AllChangeLists() const {
  std::vector<const ChangeList*> all;
  for (RepositoryLink* link : Links()) {
    // One link is locked at a time, so the result is not a single snapshot across links. Within a
    // link the changelists come in ascending id order.
    MutexLock lock(link->ChangeListsLock());
    for (const auto& [id, cl] : link->ChangeListsById()) all.push_back(cl.get());
  }
  return all;
}

void RepositoryLinkSet::SetRepositoryLinkFaulted(RepositoryLink& link, ResultCode cause) {
  // Ends repeated visits and keeps the first cause. If "" has the sub-links "/a" and "/a/b",
  // faulting "" reaches "/a/b" through "/a", and the direct visit afterwards returns here.
  if (link.Faulted()) return;
  link.SetFaulted(cause);
  if (WorkspaceDirectory* root =
          index_.GetWorkspaceDirectoryByWUID(Utils::GenerateUID(link.WorkspacePath()))) {
    SetAllRepositoryLinkDirectoriesAsFaulted(link, *root);
  }
  for (RepositoryLink* sub : link.SubRepositoryLinks()) SetRepositoryLinkFaulted(*sub, cause);
}

void RepositoryLinkSet::SetAllRepositoryLinkDirectoriesAsFaulted(const RepositoryLink& link,
                                                                 WorkspaceDirectory& directory) {
  directory.SetRepoLinkFaulted(true);
  for (WorkspaceFile* file : directory.GetFiles()) {
    file->SetRepoLinkFaulted(true);
    file->SetHintExtra(false);
    file->SetHintMissing(false);
    file->SetHintModified(false);
  }
  for (WorkspaceDirectory* child : directory.GetSubDirectories()) {
    // Descent stops at a directory bound to another link. Sub-links are faulted by the caller
    // through their own root directories.
    if (child->GetRepositoryLink() == &link) SetAllRepositoryLinkDirectoriesAsFaulted(link, *child);
  }
}

void RepositoryLinkSet::ReEvaluateFileRevisions(const ServerRules* old_rules,
                                                const ServerRules* new_rules) {
  for (RepositoryLink* link : Links()) {
    // The old rules must be handled first. A file capped at 5 before and at 3 now is first reset
    // to unlimited, then capped at 3; in the reverse order it would end up uncapped.
    for (const auto& [rules, capped] : {std::pair{old_rules, false}, std::pair{new_rules, true}}) {
      const BranchRules* branch =
          rules ? rules->FindBranchRules(link->Repository(), "main") : nullptr;
      if (!branch) continue;
      for (const auto& [ruid, rule] : branch->Files) {
        if (rule.MaxRevisions == FileRules::kUnlimitedRevisions) continue;
        WorkspaceFile* file = link->GetWorkspaceFileByRUID(ruid);
        if (!file) continue;
        file->SetRevisionLimit(capped);
        file->SetMaxRevisions(capped ? rule.MaxRevisions : FileRules::kUnlimitedRevisions);
      }
    }
  }
}

// Expects the pending changelists to have gone through AddRepositoryChangeList already: files are
// looked up by UID and their operation counts read here, but no operation is attached. True means
// there was something to process, not that every save succeeded.
bool RepositoryLinkSet::ProcessRepositoryChangeListsThatNeedProcessing(
    RepositoryLink& link, Request* request, uint64_t& workspace_most_recent_clid) {
  std::vector<const ChangeList*> pending;
  {
    MutexLock lock(link.ChangeListsLock());
    // The list is copied so that the link's lock is not held during the disk matching and saves
    // that follow.
    pending = link.ChangeListsThatNeedProcessing();
  }
  if (pending.empty()) return false;

  std::vector<uint64_t> touched;
  std::unordered_set<uint64_t> seen;
  for (const ChangeList* cl : pending) {
    if (!cl->O) continue;
    for (const ChangeList::Operation& op : *cl->O) {
      // A file changed by several pending changelists is listed once, at its first appearance, so
      // it is matched against the disk a single time.
      if (seen.insert(op.RUID).second) touched.push_back(op.RUID);
    }
    if (request) {
      request->OverrideStatusMessage(
          true, Text::Get(UserTextId::Workspace_Status_GatheringFilesFromChangeLists),
          Text::Get(UserTextId::Workspace_Status_FileCount,
                    {static_cast<int64_t>(touched.size())}));
    }
  }
  const auto batches = SplitIntoBatches(pending);

  folder_history_.UpdateFromChangeLists(link, pending);
  Status saved = folder_history_.Save(settings_.SaveMetadata);
  if (!saved.ok() && logger_) logger_->Error(saved.message());

  FileRevisions& revisions = index_.Revisions();
  bool not_at_latest_grew = false;
  int64_t i = 0;
  for (uint64_t ruid : touched) {
    ++i;
    WorkspaceFile* file = link.GetWorkspaceFileByRUID(ruid);
    // Operations skipped when they were attached, such as those on a sub-link's files, may have no
    // file in this link.
    if (!file) continue;
    file->SetPresentOnDepot(true);
    const WorkspaceIndex::DiskMatch match = index_.MatchFileOnDiskToFileRevision(*file);
    file->SetPresentOnWorkspace(match.present);
    file->SetModified(match.modified);
    // Content that matches a known revision gives that revision; otherwise the recorded one is
    // used. For a modified file the recorded number is left alone, so it still names the revision
    // the local changes were based on.
    const uint32_t revision =
        match.matched ? match.revision : index_.GetCurrentFileRevisionNumberByWUID(file->WUID());
    if (!match.modified) index_.SetCurrentFileRevisionNumberByWorkspaceFile(*file, revision);
    const WorkspaceFile::Operation* last = file->LastOperation();
    const bool deleted = last && last->Op == "delete";
    file->SetDeletedAtHead(deleted);
    revisions.SetDeleted(file->WUID(), deleted);
    // The operation count serves as the number of the latest revision. With 5 operations and a
    // disk match on revision 4, the file is marked as having a newer revision; with a match on 5
    // it is not.
    if (revision != file->OperationCount()) {
      file->SetNewRevisionAvailable(true);
      not_at_latest_grew |= revisions.AddFileNotAtLatest(file->WUID());
    }
    // The write time is recorded only for a present, unmodified file. If the time cannot be read,
    // the recorded value stays as it was.
    if (match.present && file->Has(WorkspaceFileFlag::PresentOnDepot) && !match.modified) {
      if (auto ticks = LastWriteTimeTicks(index_.RootPath() + file->Name())) {
        index_.SetLastAccessTimeByWUID(file->WUID(), *ticks);
      }
    }
    file->SetDirty();
    if (request) {
      request->OverrideStatusMessage(true, Text::Get(UserTextId::Workspace_Status_ProcessingFiles),
                                     Text::Get(UserTextId::Workspace_Status_ProgressCountTotal,
                                               {i, static_cast<int64_t>(touched.size())}));
    }
  }
  if (SubmittedFiles* submitted = index_.GetSubmittedFiles()) {
    Status dropped = submitted->SaveIfChanged();
    if (!dropped.ok() && logger_) logger_->Error(dropped.message());
  }
  if (not_at_latest_grew) {
    if (request) {
      request->OverrideStatusMessage(
          true, Text::Get(UserTextId::Workspace_Status_SavingFileRevisions), "");
    }
    if (settings_.SaveFileRevisions) {
      Status written = revisions.Save();
      if (!written.ok() && logger_) logger_->Error(written.message());
    }
  }
  if (request) {
    // The catalogues have no text for this step; the key's fallback shows.
    request->OverrideStatusMessage(
        true, Text::Get(UserTextId::Workspace_Status_UpdatingDirectoryHistory), "");
  }
  tags_.UpdateFromChangeLists(pending);
  saved = tags_.Save(settings_.SaveMetadata);
  if (!saved.ok() && logger_) logger_->Error(saved.message());

  // Both ids can only rise, so arrival order does not matter: with the workspace at 120, pending
  // ids 125 and 118 leave it at 125.
  for (const ChangeList* cl : pending) {
    link.RaiseMostRecentCLID(cl->Id);
    workspace_most_recent_clid = std::max(workspace_most_recent_clid, cl->Id);
  }
  for (const auto& batch : batches) {
    Status written = SaveChangeListBatch(link, batch);
    if (!written.ok() && logger_) logger_->Error(written.message());
  }
  DiagLogExtensions::DiagInfo(logger_, DiagTextId::Workspace_Log_IncreasedLatestCLIDTo,
                              {workspace_most_recent_clid});
  // The pending list is cleared last, under the link's lock. The changelists themselves stay in
  // the link, since this list holds plain pointers to them.
  MutexLock lock(link.ChangeListsLock());
  link.ChangeListsThatNeedProcessing().clear();
  return true;
}

}  // namespace vscm
