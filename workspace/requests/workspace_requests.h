// The typed workspace requests: one class per request kind, each carrying the parameters its
// handler reads. Constructors set the kind (and so the title) and the defaults; lists start
// empty. WUID lists hold 64-bit workspace file UIDs; Directories hold directory UIDs (0 is the
// workspace root). The merge-resolution item kinds and the apply are declared with their
// operations (workspace/merge/).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/model/merge_resolution.h"
#include "protocol/model/repository_map.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/model/tool.h"
#include "protocol/model/workspace_cl.h"
#include "workspace/requests/request.h"

namespace vscm {

using WUIDList = std::vector<uint64_t>;

// The common base of every typed request.
class WorkspaceRequest : public Request {
 public:
  explicit WorkspaceRequest(RequestKind kind) : Request(kind) {}
};

// A request that carries nothing beyond its kind.
template <RequestKind K>
class PlainWorkspaceRequest : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = K;
  PlainWorkspaceRequest() : WorkspaceRequest(K) {}
};

// What a request acting on a selection of files names.
struct FileSelection {
  WUIDList Directories;
  WUIDList Files;
};

// Base of the kinds whose members are listed with the request itself.
template <RequestKind K>
class SelectionRequest : public WorkspaceRequest, public FileSelection {
 public:
  static constexpr RequestKind kKind = K;
  SelectionRequest() : WorkspaceRequest(K) {}
};

// The workspace-changelist kinds. `WorkspaceCL` is a copy of the changelist acted on (its Id
// names the live one); null where the member says so.
class RequestEditWorkspaceCL : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::EditWorkspaceCL;
  RequestEditWorkspaceCL() : WorkspaceRequest(kKind) {}
  std::optional<::vscm::WorkspaceCL> WorkspaceCL;
  // Replaces the description of a numbered changelist, also when empty.
  std::optional<std::string> Description;
};

class RequestDeleteWorkspaceCL : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::DeleteWorkspaceCL;
  RequestDeleteWorkspaceCL() : WorkspaceRequest(kKind) {}
  std::optional<::vscm::WorkspaceCL> WorkspaceCL;
  // Revert the files instead of moving them to the default changelist.
  bool RevertFiles = false;
};

class RequestMoveFileOpsToWorkspaceCL : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::MoveFileOpsToWorkspaceCL;
  RequestMoveFileOpsToWorkspaceCL() : WorkspaceRequest(kKind) {}
  WUIDList Files;
  // The target; null means a new changelist with a fresh server id.
  std::optional<::vscm::WorkspaceCL> WorkspaceCL;
  // For a new changelist, or the new description of a numbered target when not empty.
  std::optional<std::string> Description;
};

class RequestRevertWorkspaceCL : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::RevertWorkspaceCL;
  RequestRevertWorkspaceCL() : WorkspaceRequest(kKind) {}
  std::optional<::vscm::WorkspaceCL> WorkspaceCL;
};
// Saves the pending work of a changelist as its next local revision: a local stash that the
// changelist names. Without a numbered changelist the default changelist's files first move
// into a new one.
class RequestSaveLocalChangeListRevision : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::SaveLocalChangeListRevision;
  RequestSaveLocalChangeListRevision() : WorkspaceRequest(kKind) {}
  // Null, or the default changelist, makes a new changelist with a fresh server id.
  std::optional<::vscm::WorkspaceCL> WorkspaceCL;
  // The revision's description, which the changelist takes once the revision is saved.
  std::optional<std::string> Description;
};

using RequestReloadIgnoreRules = PlainWorkspaceRequest<RequestKind::ReloadIgnoreRules>;
using RequestRefreshWorkspace = PlainWorkspaceRequest<RequestKind::RefreshWorkspace>;
using RequestRefreshFileOperations = PlainWorkspaceRequest<RequestKind::RefreshFileOperations>;

// One side of a compare: a local file, or a revision of a workspace file from the repository,
// a stash or a changelist revision.
struct CompareSource {
  enum Kinds : int32_t {
    kLocalFile = 0,
    kRepositoryRevision = 1,
    kStashRevision = 2,
    kChangeListRevision = 3
  };
  // A local path (kind 0), else the workspace path of the file.
  std::optional<std::string> Path;
  int32_t Kind = kLocalFile;
  uint32_t Revision = 0;  // kind 1
  // Kinds 2 and 3: the stash (its newest revision), and the revision when not that one.
  std::optional<::vscm::StashChangeList> Stash;
  std::optional<::vscm::StashChangeList> StashRevision;
};

// Compares two files in the user's compare tool, which it starts without waiting for it.
class RequestCompareAgainst : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::CompareAgainst;
  RequestCompareAgainst() : WorkspaceRequest(kKind) {}
  CompareSource File1;
  CompareSource File2;
  std::optional<::vscm::Tool> Tool;
};

class RequestMergeAgainst : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::MergeAgainst;
  RequestMergeAgainst() : WorkspaceRequest(kKind) {}
  struct File {
    std::optional<std::string> Path;  // a local path, or the workspace path when FromDepot
    bool FromDepot = false;
    int32_t Revision = 0;
  };
  File Yours;   // the workspace side
  File Theirs;  // the side merged in
  File Base;    // the common ancestor
  // The first content of the merge output; blank means the common ancestor.
  std::optional<std::string> MergeSeedPath;
  std::optional<::vscm::Tool> Tool;
  bool TryAutoMerge = true;
  bool TwoWayOnly = false;
  // Filled when a merge produced a file.
  std::optional<std::string> MergedFilePath;
  int32_t MergeState = -1;  // 0 once a merged file came out
  int32_t MergedRevision = 0;
  bool AutoMerged = false;
  bool ThreeWay = false;
};

class RequestAcceptMergeResult : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::AcceptMergeResult;
  RequestAcceptMergeResult() : WorkspaceRequest(kKind) {}
  std::optional<std::string> WorkspaceFileName;
  std::optional<std::string> MergedFilePath;
  uint32_t Revision = 0;
};

class RequestForceRevisionOnFile : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::ForceRevisionOnFile;
  RequestForceRevisionOnFile() : WorkspaceRequest(kKind) {}
  std::optional<std::string> WorkspaceFileName;
  int32_t Revision = 0;
};

class RequestSubmitWorkspaceCL : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::SubmitWorkspaceCL;
  RequestSubmitWorkspaceCL() : WorkspaceRequest(kKind) {}
  // The changelist to submit; may be null.
  std::optional<::vscm::WorkspaceCL> WorkspaceCL;
  // Null means every file of that changelist.
  std::optional<WUIDList> Files;
  std::optional<std::string> Description;
};

class RequestSubmitWorkspaceFiles : public SelectionRequest<RequestKind::SubmitWorkspaceFiles> {
 public:
  std::optional<std::string> Description;
};

// The members of the marking requests.
template <RequestKind K>
class MarkRequest : public SelectionRequest<K> {
 public:
  // The target; null means a new workspace changelist is made.
  std::optional<::vscm::WorkspaceCL> WorkspaceCL;
  // For a new changelist, or the new description of a numbered target.
  std::optional<std::string> Description;
  bool OnlyFilesNeedingOperation = false;
};

using RequestMarkForAdd = MarkRequest<RequestKind::MarkForAdd>;
using RequestMarkForDelete = MarkRequest<RequestKind::MarkForDelete>;

class RequestMarkForEdit : public MarkRequest<RequestKind::MarkForEdit> {
 public:
  // Also lock each file.
  bool Lock = false;
};

class RequestAddOrEdit : public SelectionRequest<RequestKind::AddOrEdit> {
 public:
  std::optional<::vscm::WorkspaceCL> WorkspaceCL;
};

class RequestMove : public SelectionRequest<RequestKind::Move> {
 public:
  // Workspace names of the moved file or directory and of its new place.
  std::optional<std::string> Source;
  std::optional<std::string> Destination;
  std::optional<::vscm::WorkspaceCL> WorkspaceCL;
  std::optional<std::string> Description;
};

// Changes the letter case of one file's name in its folder.
class RequestRename : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::Rename;
  RequestRename() : WorkspaceRequest(kKind) {}
  // The file's name in its folder (no folder part) now and afterwards.
  std::optional<std::string> SourceName;
  std::optional<std::string> DestinationName;
  std::optional<::vscm::WorkspaceCL> WorkspaceCL;
  // The renamed file.
  uint64_t WUID = 0;
};

class RequestRevert : public SelectionRequest<RequestKind::Revert> {
 public:
  // Files set to the revision ForcedRevisions names instead of the have-revision.
  WUIDList ForceRevisionWUIDs;
  std::map<uint64_t, uint32_t> ForcedRevisions;
  // Files whose local copy is left untouched.
  WUIDList KeepLocalContentWUIDs;
  // Only plain edits of unchanged files.
  bool UnchangedOnly = false;
};

class RequestUndoRevision : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::UndoRevision;
  RequestUndoRevision() : WorkspaceRequest(kKind) {}
  std::optional<::vscm::WorkspaceCL> TargetWorkspaceCL;
  std::optional<std::string> Description;
  uint64_t SourceChangeListId = 0;
};

class RequestSyncToRevision : public SelectionRequest<RequestKind::SyncToRevision> {
 public:
  // Blank means the workspace itself; otherwise the revisions are exported below it and the
  // workspace does not change.
  std::optional<std::string> DestinationPath;
  // The submitted changelist whose time gives each file's target revision.
  uint64_t ChangeListId = 1;
  // Also overwrite or delete files with local changes, and fetch files already at the target.
  bool Force = false;
  // Leave files with local modifications alone (unless Force).
  bool KeepModifiedFiles = true;
  // Only the files the changelist touched.
  bool SyncOnlyFilesFromChangeList = false;
  // Delete local files that did not exist at the target time.
  bool RemoveFilesNotInRevision = true;
};

class RequestReconcileDirectory : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::ReconcileDirectory;
  RequestReconcileDirectory() : WorkspaceRequest(kKind) {}
  std::string Path;
  bool Recursive = false;
  // Sub-directories become low-priority requests of their own.
  bool QueueSubdirectories = false;
};

class RequestReconcileFile : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::ReconcileFile;
  RequestReconcileFile() : WorkspaceRequest(kKind) {}
  std::string WorkspaceFileName;
};

class RequestCleanWorkspace : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::CleanWorkspace;
  RequestCleanWorkspace() : WorkspaceRequest(kKind) {}
  // 0 means the most recent changelist id.
  uint64_t ChangeListId = 0;
};

class RequestEditWorkspaceSettings : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::EditWorkspaceSettings;
  RequestEditWorkspaceSettings() : WorkspaceRequest(kKind) {}
  // Each may be null: null leaves that setting as it is.
  std::optional<std::string> PrimaryFSName;
  std::optional<std::string> PrimaryFSEndpoint;
  std::optional<std::string> SecondaryFSName;
  std::optional<std::string> SecondaryFSEndpoint;
};

// Binds the workspace to another repository map from its next start on: that start rebuilds
// the metadata (a hard reset) and recognises the files nobody touched by what is kept of them
// now, without reading them.
class RequestSaveNewRepositoryMap : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::SaveNewRepositoryMap;
  RequestSaveNewRepositoryMap() : WorkspaceRequest(kKind) {}
  std::optional<::vscm::RepositoryMap> RepositoryMap;
};

// The merge-resolution session kinds. Sessions handed back are deep copies; the store keeps
// its own.
class RequestCreateMergeResolutionSession : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::CreateMergeResolutionSession;
  RequestCreateMergeResolutionSession() : WorkspaceRequest(kKind) {}
  // The workspace changelist the session works on; never 0 for a created session.
  uint64_t WorkspaceCLId = 0;
  MergeResolutionSessionSourceType SourceType = MergeResolutionSessionSourceType::ManualAdHoc;
  // The submitted changelist a reverse cherry-pick undoes.
  uint64_t SourceChangeListId = 0;
  uint32_t SourceRevision = 0;
  uint32_t TargetRevision = 0;
  WUIDList Directories;
  // When not empty, only these files are planned (reverse cherry-pick).
  WUIDList Files;
  std::optional<std::string> Summary;
  // Filled on success.
  std::optional<MergeResolutionSession> CreatedSession;
};

class RequestGetMergeResolutionSessions : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::GetMergeResolutionSessions;
  RequestGetMergeResolutionSessions() : WorkspaceRequest(kKind) {}
  // Every session that has not failed, newest change first.
  std::vector<MergeResolutionSession> Sessions;
};

// A request naming one session; an all-zero id names none.
template <RequestKind K>
class MergeResolutionSessionRequest : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = K;
  MergeResolutionSessionRequest() : WorkspaceRequest(K) {}
  Guid SessionId;
};

class RequestGetMergeResolutionSession
    : public MergeResolutionSessionRequest<RequestKind::GetMergeResolutionSession> {
 public:
  std::optional<MergeResolutionSession> Session;
};

class RequestRefreshMergeResolutionSession
    : public MergeResolutionSessionRequest<RequestKind::RefreshMergeResolutionSession> {
 public:
  std::optional<MergeResolutionSession> RefreshedSession;
};

class RequestCancelMergeResolutionSession
    : public MergeResolutionSessionRequest<RequestKind::CancelMergeResolutionSession> {
 public:
  // The session as it stood when it was cancelled.
  std::optional<MergeResolutionSession> Session;
};

// The stash kinds. Owner and viewer lists hold signed 32-bit user or group ids.
class RequestStashChangeList : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::StashChangeList;
  RequestStashChangeList() : WorkspaceRequest(kKind) {}
  // The GUID of the stash this one revises (or replaces); a new one for a new stash.
  std::optional<std::string> StashGUID;
  // A copy of the workspace changelist to stash; null is an invalid request.
  std::optional<WorkspaceCL> ChangeList;
  std::optional<std::string> Description;
  std::vector<int32_t> Owners;
  std::vector<int32_t> Viewers;
  // The id the caller named; informational only.
  uint64_t StashId = 0;
  bool IsLocal = true;
  bool IsChangeListRevision = false;
  // Drop the stash named by StashGUID, with its revisions, instead of keeping it as one.
  bool ReplaceExistingStash = false;
  // A numbered changelist also takes Description.
  bool UpdateCLDescription = false;
};

class RequestEditStashChangeList : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::EditStashChangeList;
  RequestEditStashChangeList() : WorkspaceRequest(kKind) {}
  std::optional<std::string> StashGUID;
  std::optional<std::string> Description;
  std::vector<int32_t> Owners;
  std::vector<int32_t> Viewers;
};

class RequestDeleteStash : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::DeleteStash;
  RequestDeleteStash() : WorkspaceRequest(kKind) {}
  std::optional<std::string> StashGUID;
};

class RequestRetrieveStash : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = RequestKind::RetrieveStash;
  RequestRetrieveStash() : WorkspaceRequest(kKind) {}
  // Files stashed locally (when BackupFirst) before anything changes.
  WUIDList BackupWUIDs;
  // The stash, its newest revision holding the older ones in PreviousRevisions.
  std::optional<StashChangeList> Stash;
  // The revision to bring back: Stash itself or one of its PreviousRevisions.
  std::optional<StashChangeList> Revision;
  // The workspace changelist that receives the operations; null makes a new one.
  std::optional<WorkspaceCL> BoundChangeList;
  bool BackupFirst = false;
  // False: the revision's files are fetched from the file server first.
  bool IsLocal = true;
};

// The attachment requests: what each names of the attachment it acts on.
template <RequestKind K>
class AttachmentRequest : public WorkspaceRequest {
 public:
  static constexpr RequestKind kKind = K;
  AttachmentRequest() : WorkspaceRequest(K) {}
};

template <RequestKind K>
class ChangeListAttachmentRequest : public AttachmentRequest<K> {
 public:
  // A changelist id, or a workspace changelist id for the workspace-changelist kinds.
  uint64_t CLID = 0;
  std::optional<std::string> Key;
  std::optional<std::string> SourcePath;
  std::optional<std::string> DestinationPath;
};

template <RequestKind K>
class StashAttachmentRequest : public AttachmentRequest<K> {
 public:
  std::optional<std::string> StashGUID;
  // Optional for an upload: blank means the lower-cased file name.
  std::optional<std::string> Key;
  std::optional<std::string> SourcePath;
  std::optional<std::string> DestinationPath;
};

using RequestListChangeListAttachments =
    ChangeListAttachmentRequest<RequestKind::ListChangeListAttachments>;
using RequestUploadChangeListAttachment =
    ChangeListAttachmentRequest<RequestKind::UploadChangeListAttachment>;
using RequestDownloadChangeListAttachment =
    ChangeListAttachmentRequest<RequestKind::DownloadChangeListAttachment>;
using RequestDeleteChangeListAttachment =
    ChangeListAttachmentRequest<RequestKind::DeleteChangeListAttachment>;
using RequestListWorkspaceChangeListAttachments =
    ChangeListAttachmentRequest<RequestKind::ListWorkspaceChangeListAttachments>;
using RequestUploadWorkspaceChangeListAttachment =
    ChangeListAttachmentRequest<RequestKind::UploadWorkspaceChangeListAttachment>;
using RequestDownloadWorkspaceChangeListAttachment =
    ChangeListAttachmentRequest<RequestKind::DownloadWorkspaceChangeListAttachment>;
using RequestDeleteWorkspaceChangeListAttachment =
    ChangeListAttachmentRequest<RequestKind::DeleteWorkspaceChangeListAttachment>;
using RequestListStashAttachments = StashAttachmentRequest<RequestKind::ListStashAttachments>;
using RequestUploadStashAttachment = StashAttachmentRequest<RequestKind::UploadStashAttachment>;
using RequestDownloadStashAttachment = StashAttachmentRequest<RequestKind::DownloadStashAttachment>;
using RequestDeleteStashAttachment = StashAttachmentRequest<RequestKind::DeleteStashAttachment>;

}  // namespace vscm
