// RepositoryLinkSet: the workspace's repository links and the changelist history they hold.
// At load the links are built from the description's repository map in its order, nested links
// are found (whole path segments), and each link's history is read from its digest, or, when
// the digest is refused, from its JSON batches, after which the digest is written anew. Every
// changelist operation read is applied to the workspace file it concerns, which builds the
// file and directory index. After a refresh the new changelists are applied and stored.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/change_list.h"
#include "protocol/model/repository_map.h"
#include "workspace/history/change_list_tags.h"
#include "workspace/history/folder_history.h"
#include "workspace/index/workspace_index.h"
#include "workspace/links/repository_link.h"
#include "workspace/metadata/index_snapshot.h"

namespace vscm {

class Request;
struct ResolvedDigest;
struct SnapshotFileUIDs;

class RepositoryLinkSet {
 public:
  struct Settings {
    std::string MetadataFolder;  // M: links live in M + "/Repos/<UID>"
    bool SaveMetadata = true;
    bool SaveFileRevisions = true;
  };

  // All borrowed; they outlive the set. `logger` may be null.
  RepositoryLinkSet(Settings settings, WorkspaceIndex& index, FolderHistory& folder_history,
                    ChangeListTags& tags, const LogManager::AotLog* logger);
  RepositoryLinkSet(const RepositoryLinkSet&) = delete;
  RepositoryLinkSet& operator=(const RepositoryLinkSet&) = delete;

  // Sets up one link per map entry, in order, then records which links lie inside which.
  void LoadRepositoryLinks(const std::optional<RepositoryMap>& map);
  RepositoryLink* SetupRepositoryLink(const std::string& repository, const std::string& branch,
                                      std::string workspace_path);
  std::vector<RepositoryLink*> Links() const;
  // The server's refusal of the first link it stopped serving (such as `RequiresReadAccess`);
  // none while it serves every link, or refused one without saying why.
  std::optional<ResultCode> FirstRefusal() const;

  // The snapshot that stands for the digests it was made from; borrowed, may be null (none).
  void SetSnapshot(IndexSnapshot* snapshot) { snapshot_ = snapshot; }
  // How many digests the loads decoded; lets tests see the snapshot answer.
  int64_t DigestReads() const { return digest_reads_; }

  // Reads the link's history: the digest, else the batches and then a new digest. Nothing
  // when the link has no changelist folder.
  void PopulateChangeListsAndFilesFromRepositoryLink(RepositoryLink& link);
  // False (nothing applied) when the digest is refused or inconsistent. With a snapshot whose
  // part was made from the digest's very bytes, the part stands for the digest's decoding;
  // otherwise the decoded digest becomes that part.
  bool PopulateChangeListsAndFilesForRepositoryLinkFromBinaryDigest(RepositoryLink& link);
  void PopulateChangeListsAndFilesForRepositoryLinkFromJson(RepositoryLink& link);
  // Makes the snapshot's part for the link's digest from the bytes this process has just
  // written, so that the next load (the first command after a submission) takes the part
  // instead of decoding the digest anew. The part is dropped when the digest cannot be read.
  void SnapshotDigest(const RepositoryLink& link);

  // Takes the changelist into the link (a duplicate id is logged and dropped) and into the
  // workspace-wide map (the first link wins), and applies its operations to the files.
  // Returns the changelist as kept, or null for a duplicate.
  // `files`, when given, holds per operation the UIDs of the file its name makes.
  const ChangeList* AddRepositoryChangeList(RepositoryLink& link, std::unique_ptr<ChangeList> cl,
                                            const std::vector<SnapshotFileUIDs>* files = nullptr);
  const ChangeList* GetChangeListById(uint64_t id) const;
  size_t ChangeListCount() const;
  // Every changelist of every link, for the tag rebuild.
  std::vector<const ChangeList*> AllChangeLists() const;

  // Once per link: marks it faulted, flags its directories and files (their reconcile hints
  // cleared), and faults its sub-links the same way. Directories of other links keep their
  // flags. Workspace::SetRepositoryLinkFaulted drops the links' pending operations first.
  // `cause` is the server's refusal that faulted it.
  void SetRepositoryLinkFaulted(RepositoryLink& link, ResultCode cause = ResultCode::Failed);
  void SetAllRepositoryLinkDirectoriesAsFaulted(const RepositoryLink& link,
                                                WorkspaceDirectory& directory);

  // After new rules arrived: clears RevisionLimit on every file the old rules capped (branch
  // "main" of each link's repository) and sets it on those the new rules cap. Either may be null.
  void ReEvaluateFileRevisions(const ServerRules* old_rules, const ServerRules* new_rules);

  // Applies the link's changelists received by a refresh: folder history, the state of each
  // file touched (matched against the disk once), have-revisions, tags, the most recent ids
  // (the link's and `workspace_most_recent_clid`), and the new batches. False when there was
  // nothing to process. `request` may be null; it receives status lines.
  bool ProcessRepositoryChangeListsThatNeedProcessing(RepositoryLink& link, Request* request,
                                                      uint64_t& workspace_most_recent_clid);

 private:
  void UpdateWorkspaceFilesFromRepositoryChangeListOps(
      RepositoryLink& link, ChangeList& cl, const std::vector<SnapshotFileUIDs>* files = nullptr);
  // Makes the digest's folders and takes its changelists in; `files` as for the changelists.
  void ApplyResolvedDigest(RepositoryLink& link, ResolvedDigest digest,
                           const std::vector<std::vector<SnapshotFileUIDs>>* files);

  const Settings settings_;
  WorkspaceIndex& index_;
  FolderHistory& folder_history_;
  ChangeListTags& tags_;
  const LogManager::AotLog* logger_;
  IndexSnapshot* snapshot_ = nullptr;
  int64_t digest_reads_ = 0;  // worker thread only

  mutable Mutex links_mu_;  // the list of links; before the file-operations lock
  std::vector<std::unique_ptr<RepositoryLink>> links_ VSCM_GUARDED_BY(links_mu_);

  mutable Mutex change_lists_mu_;  // the workspace-wide map
  std::unordered_map<uint64_t, const ChangeList*> change_lists_
      VSCM_GUARDED_BY(change_lists_mu_);  // owned by the links
};

}  // namespace vscm
