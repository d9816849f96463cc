// WorkspaceSync: how a workspace brings its copy of the server's state and its files up to
// date. The refresh asks the server, exchange by exchange, for the changelists after the last
// one each link holds, the pending operations that changed and the stash list; the pull fetches
// file contents from a file server into the workspace (recording the have-revisions as each file
// lands), a temporary folder or an export folder; the block pull serves the downloads of stash
// files and attachments; the sync decides per file whether to fetch, delete or keep it.
//
// Owned by the Workspace and reached through it; every call runs on the worker thread inside
// the work mutex. It keeps the stash list's time stamp and the time of the last operation
// refresh; everything else it reads and writes is shared and given to it (SyncServices).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contracts/refresh_cache.h"
#include "foundation/files/file_stream_combiner.h"
#include "foundation/text/log_manager.h"
#include "foundation/text/text_id.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/model/change_list.h"
#include "protocol/model/workspace_desc.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/pull_records.h"
#include "protocol/records/refresh_records.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/engine/engine_services.h"
#include "workspace/engine/initialization_params.h"
#include "workspace/fileops/pending_file_operations.h"
#include "workspace/history/folder_history.h"
#include "workspace/index/workspace_index.h"
#include "workspace/links/repository_link_set.h"
#include "workspace/metadata/file_revisions.h"
#include "workspace/metadata/workspace_paths.h"
#include "workspace/reconcile/workspace_reconciler.h"
#include "workspace/stashes/stash_lists.h"

namespace vscm {

class Request;
class RepositoryLink;
class RequestSyncToRevision;
class Workspace;
class WorkspaceFile;

// The texts a block pull shows: the request's title (with the endpoint) and the receiving
// status (with the endpoint and the file server's name).
struct BlockPullTexts {
  UserTextId Title = UserTextId::Workspace_Title_RetrieveStashFilesEndpoint;
  UserTextId Receiving = UserTextId::Workspace_Status_ReceivingFilesFromEndpoint;
};

// What the engine gives the sync; everything it names outlives the sync.
struct SyncServices {
  // The engine's request-level entry points: saves, link faults, reconciles, the selection,
  // the file servers and the watcher.
  Workspace& engine;
  WorkspaceIndex& index;
  RepositoryLinkSet& links;
  PendingFileOperations& file_ops;
  FileRevisions& revisions;
  StashLists& stash_lists;
  FolderHistory& folder_history;
  WorkspaceReconciler& reconciler;
  const WorkspacePaths& paths;
  // The normalised root folder.
  const std::string& root_path;
  const WorkspaceInitializationParams& parameters;
  const LogManager::AotLog* logger;
  // The description, whose most recent changelist a refresh raises.
  Mutex& description_mu;
  WorkspaceDesc& description VSCM_GUARDED_BY(description_mu);
  // The cache a hard reset left; loaded by the engine, dropped by the sync.
  std::optional<RefreshCache>& refresh_cache;
  WorkerClient client;
  // Drops the link's operations the answer no longer lists and records the ones it sends;
  // false when one of them did not read.
  std::function<bool(RepositoryLink&, const RequestFileOpsResult&, bool&)> apply_file_ops_answer;
  // Raises the engine's notification of its visible state.
  EngineNotification changed;
};

class WorkspaceSync {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  // Waits on a file server in a pull of files: for each block answer, and for the raw block.
  static constexpr std::chrono::milliseconds kPullAnswerTimeout{60'000};
  // The block pull of granted files waits this long for each answer.
  static constexpr std::chrono::milliseconds kBlockPullAnswerTimeout{10'000};

  explicit WorkspaceSync(SyncServices services) : services_(std::move(services)) {}
  WorkspaceSync(const WorkspaceSync&) = delete;
  WorkspaceSync& operator=(const WorkspaceSync&) = delete;

  // Kind 26: the exchanges with the server while it reports more changelists, then the
  // processing of what arrived. Failed without a connection or an answer.
  ResultPtr RefreshWorkspace(Request& request);
  // A branch answer's pending operations: true when they changed something.
  bool ApplyRefreshFileOperationsResult(RepositoryLink& link,
                                        const RefreshWorkspaceRepositoryBranchResult& answer);
  void ApplyRefreshStashesResult(const RefreshWorkspaceResult& result);
  // The remote stash list on its own, as a login or a stash operation asks for it: 0, or
  // Failed when the server gave no answer or refused (nothing changes then).
  VorlenResult UpdateActiveRemoteStashes();
  // Forgets the refresh cache a hard reset left, and deletes its file.
  void ClearRefreshCacheData();

  // Fetches the listed revisions of the link's files. Into the workspace (have-revisions,
  // files behind their head and last-access times recorded as each file lands), or with
  // `to_temporary_folder` under "Tmp" as "<name>.<revision>/<leaf>", or under `destination`
  // (an export: nothing of the workspace changes). Items that may not be read, or whose name
  // would leave the target folder, are removed from `files`. When the preferred secondary file
  // server cannot serve the pull, the primary does, and the result's message says so.
  ResultPtr PullFiles(RepositoryLink& link, std::vector<RequestPullFilesRequest::File>& files,
                      Request& request, bool to_temporary_folder,
                      const std::optional<std::string>& destination);

  // Fetches the files of a pull grant into `folder` (each at folder + "/" + its name, in the
  // order the grant sends them), showing `texts` on the request. 0 when all were written.
  ResultCode PullGrantedFiles(const RequestPullFilesResult& grant,
                              const std::vector<std::string>& names, const std::string& folder,
                              Request& request, const BlockPullTexts& texts);

  // Kind 25.
  ResultPtr SyncToRevision(RequestSyncToRevision& request);

  uint64_t StashTimeStamp() const { return stash_time_stamp_; }

  // Puts the file in or out of the files behind their head, by whether `revision` is it.
  void MarkAtHeadOrBehind(WorkspaceFile& file, uint32_t revision);

 private:
  // One pull session of a grant: the names below `root`, in the grant's order.
  struct BlockPull {
    const RequestPullFilesResult& grant;
    const std::vector<std::string>& names;
    std::filesystem::path root;
    BlockPullTexts texts;
    std::chrono::milliseconds answer_timeout = kBlockPullAnswerTimeout;
    ResultCode no_answer = ResultCode::Failed;
    // Each file (its index in `names`) once it is whole in place; may be empty.
    std::function<void(size_t)> on_file;
    FileStreamCombiner::Flush flush = FileStreamCombiner::Flush::kNone;
  };
  // PullFiles through one file server: its grant, then the block pull of what it grants.
  ResultPtr PullFilesFrom(const std::string& file_server, RepositoryLink& link,
                          const RevisionsByUID& wanted,
                          std::vector<RequestPullFilesRequest::File>& files, Request& request,
                          bool to_temporary_folder, const std::optional<std::string>& destination);
  // Connects to the grant's file server, checks its certificate and runs the session.
  // `failure_text` (may be null) takes the transfer's own account of a failure.
  ResultCode RunBlockPull(const BlockPull& pull, Request& request,
                          std::string* failure_text = nullptr);
  // The bookkeeping of a file pulled into the workspace; `path` is where it landed.
  void RecordPulledFile(RepositoryLink& link, const RequestPullFilesRequest::File& item,
                        const std::string& path);
  // One link's part of a sync: the decision per file, the deletions, then the pull.
  // Sets `deletions_failed` when a local copy could not be deleted; adds to `kept` each file
  // whose local changes it kept although the target changes or deletes it.
  ResultPtr SyncLink(RepositoryLink& link, std::vector<WorkspaceFile*> files, const ChangeList& cl,
                     RequestSyncToRevision& request, bool exporting, bool& deletions_failed,
                     std::vector<std::string>& kept);
  // Deletes the local copy and records the file at `revision` (0: none); false, with nothing
  // recorded, when the copy could not be deleted.
  bool DeleteSyncedFile(WorkspaceFile& file, uint32_t revision);
  // Records the file at `revision` when its disk content is exactly that revision.
  bool AdoptDiskRevision(WorkspaceFile& file, uint32_t revision);
  // When the history between the have-revision and `revision` changed the letter case of the
  // file's name and the disk still has the old spelling, gives the disk file the new one, so
  // that the sync replaces it instead of leaving both.
  void FollowRenamedCasing(WorkspaceFile& file, uint32_t have, uint32_t revision);
  // The request's selection as files, grouped by repository link in link order.
  Result<std::vector<std::pair<RepositoryLink*, std::vector<WorkspaceFile*>>>> SelectFilesPerLink(
      RequestSyncToRevision& request);

  const SyncServices services_;
  uint64_t stash_time_stamp_ = 0;
  int64_t last_file_ops_refresh_ = 0;  // UTC ticks of the last applied operations answer
};

}  // namespace vscm
