// WorkspaceSubmitter: the submission of a workspace's pending local operations. It checks them
// against the disk, sends them to the server link by link, pushes the content the server asks
// for to the named file server through the data-plane client, polls the server until the new
// changelist is recorded, and then brings the submitted files to their new state. Reached
// through Workspace, whose worker thread runs every method and which gives it its services
// (SubmitServices).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/text/log_manager.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/transfer_contract_records.h"
#include "workspace/engine/engine_services.h"
#include "workspace/engine/initialization_params.h"
#include "workspace/fileops/pending_file_operations.h"
#include "workspace/index/workspace_index.h"
#include "workspace/metadata/file_revisions.h"
#include "workspace/metadata/submitted_files.h"
#include "workspace/requests/workspace_requests.h"
#include "workspace/selection/workspace_selection.h"

namespace vscm {

class RepositoryLink;
class Workspace;
class WorkspaceFile;

// What the engine gives the submission; everything it names outlives the submitter.
struct SubmitServices {
  // The engine's request-level entry points: file operations, workspace changelists, the
  // selection and the file servers.
  Workspace& engine;
  WorkspaceIndex& index;
  PendingFileOperations& file_ops;
  FileRevisions& revisions;
  // The sizes and times of the files a submission pushed.
  SubmittedFiles& submitted_files;
  // The workspace's name and its normalised root folder.
  const std::string& name;
  const std::string& root_path;
  const WorkspaceInitializationParams& parameters;
  const LogManager::AotLog* logger;
  WorkerClient client;
  InPlaceRun run_in_place;
  // Fetches the file-server database from the server; false when none could be had.
  std::function<bool()> update_file_server_database;
  // Raise the engine's notifications: its visible state, its workspace changelists.
  EngineNotification changed;
  EngineNotification workspace_cls_changed;
};

class WorkspaceSubmitter {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  // The longest the server may take to confirm a pushed changelist.
  static constexpr std::chrono::seconds kConfirmationTimeout{60};

  explicit WorkspaceSubmitter(SubmitServices services) : services_(std::move(services)) {}
  WorkspaceSubmitter(const WorkspaceSubmitter&) = delete;
  WorkspaceSubmitter& operator=(const WorkspaceSubmitter&) = delete;

  // Kind 5: the files of one workspace changelist (all of them when the request names none);
  // a changelist submitted with success is deleted, its remaining files going to the default.
  ResultPtr SubmitWorkspaceCL(RequestSubmitWorkspaceCL& request);
  // Kind 6: the local operations of the selected files and of their move partners, one link
  // after the other; a SubmitFileOpsResult with Ok, or the first failure.
  ResultPtr SubmitWorkspaceFiles(RequestSubmitWorkspaceFiles& request);
  // The operations `ids` of one link, validated against the disk, then sent and pushed. With
  // success, `sent` (may be null) receives the ids that went to the server.
  std::shared_ptr<const SubmitFileOpsResult> SubmitFileOps(
      RepositoryLink& link, const std::vector<uint64_t>& ids,
      const std::optional<std::string>& description, Request& request, std::vector<uint64_t>* sent);
  // Runs a push contract: the files come from `base_folder` when given, else from the link's
  // folder (`link` may be null for stash and attachment uploads, which then give the folder).
  // Only files whose FUID is in `uploadable`, and whose name is that FUID's, are ever read.
  // Ok once the server confirmed the content.
  ResultCode ExecuteFTContract(RepositoryLink* link, const FileServerPushContractRequest& contract,
                               Request& request, const std::optional<std::string>& base_folder,
                               const std::unordered_set<uint64_t>& uploadable);

 private:
  // The local operations of `file` through its own link, each id once, into `ids`.
  void CollectLocalOps(const WorkspaceFile& file, std::vector<uint64_t>& ids,
                       std::unordered_set<uint64_t>& seen) const;
  // The ids of one link's group of files and of their move partners.
  std::vector<uint64_t> CollectGroupOps(RepositoryLink& link, const WorkspaceFileMap& files) const;
  // Reports validation or server errors: the notification, one line each, then the count.
  void ReportFileOperationErrors(const std::vector<FileOperationError>& errors);
  // The size and time of each file a submission's contract pushes from the link's folder,
  // taken before the push; files written too recently for their time to tell a later write
  // apart are left out.
  std::vector<SubmittedFiles::Entry> StatBeforePush(const RepositoryLink& link,
                                                    const FileServerPushContractRequest& contract);
  // Keeps, for the next load, the files that still have the size and time they had before the
  // push.
  void RecordPushed(std::vector<SubmittedFiles::Entry> before);
  // Polls the server until the changelist behind the contract is recorded.
  ResultCode ConfirmSubmission(RepositoryLink* link, const FileServerPushContractRequest& contract,
                               Request& request);

  const SubmitServices services_;
};

}  // namespace vscm
