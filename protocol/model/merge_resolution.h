// Merge-resolution records: the state of a merge that the workspace works through file by
// file, possibly across several runs (the undo of a submitted changelist, an advance to the
// latest revision, an ad-hoc merge). A session lists its files (items), keeps the plans made
// for it (snapshots of plan items saying where each side's content comes from and what the
// file needs) and counts its items by state. Copies are deep: CloneMe() is the copy, with the
// repairs of missing parts noted at each record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record_contract.h"
#include "foundation/values/date_time.h"
#include "foundation/values/guid.h"
#include "foundation/values/result_code.h"

namespace vscm {

enum class MergeResolutionSessionStatus : int32_t { InProgress = 0, Failed = 1 };
enum class MergeResolutionSessionSourceType : int32_t {
  ReverseCherryPick = 0,
  AdvanceToLatest = 1,
  ManualAdHoc = 2,
};
enum class MergeResolutionItemStatus : int32_t {
  Pending = 0,
  InProgress = 1,
  Resolved = 2,
  Failed = 3,
};
enum class MergeResolutionStrategy : int32_t {
  Auto = 0,
  ThreeWay = 1,
  ManualCompare = 2,
  ForcedRevision = 3,
  UseCurrent = 4,
};
enum class MergeResolutionContentSourceKind : int32_t {
  Workspace = 0,
  RepositoryRevision = 1,
  StashRevision = 2,
  SessionCheckpoint = 3,
};
enum class MergeResolutionContentExistence : int32_t {
  Unknown = 0,
  Present = 1,
  Deleted = 2,
  Absent = 3,
};
enum class MergeResolutionOperationIntent : int32_t {
  Unknown = 0,
  NoOp = 1,
  Add = 2,
  Edit = 3,
  Delete = 4,
  Rename = 5,
  Move = 6,
};
enum class MergeResolutionRequiredAction : int32_t {
  None = 0,
  ContentMerge = 1,
  AutomaticNoOp = 2,
  ManualStructuralResolution = 3,
};
enum class MergeResolutionStructuralResolution : int32_t {
  None = 0,
  KeepDeletion = 1,
  PreserveLocalAsAdd = 2,
  PreserveLocalAsEdit = 3,
  KeepServer = 4,
  MergeContent = 5,
};

// Where one side of a merge comes from.
struct MergeResolutionContentReference {
  MergeResolutionContentReference CloneMe() const { return *this; }

  MergeResolutionContentSourceKind SourceKind = MergeResolutionContentSourceKind::Workspace;
  // Repository and branch of the file's repository link; may be null.
  std::optional<std::string> Repository;
  std::optional<std::string> Branch;
  // Repository file UID.
  uint64_t FileRUID = 0;
  // The file's name relative to the workspace root; may be null.
  std::optional<std::string> Path;
  // The revision meant (0 for a checkpoint).
  uint32_t Revision = 0;
  // For a stash revision as source: the stash's and the revision's GUID texts; may be null.
  std::optional<std::string> StashId;
  std::optional<std::string> StashRevisionId;
  MergeResolutionContentExistence Existence = MergeResolutionContentExistence::Unknown;

  friend bool operator==(const MergeResolutionContentReference&,
                         const MergeResolutionContentReference&) = default;
  VSCM_NESTED_RECORD(MergeResolutionContentReference);
};

// The change a reverse cherry-pick undoes.
struct MergeResolutionReverseCherryPickContext {
  MergeResolutionReverseCherryPickContext CloneMe() const { return *this; }

  // The changelist being undone.
  uint64_t SourceChangeListId = 0;
  // What that changelist did to the file.
  MergeResolutionOperationIntent SourceOperationIntent = MergeResolutionOperationIntent::Unknown;
  // The file's revision before it.
  uint32_t SourcePreviousRevision = 0;

  friend bool operator==(const MergeResolutionReverseCherryPickContext&,
                         const MergeResolutionReverseCherryPickContext&) = default;
  VSCM_NESTED_RECORD(MergeResolutionReverseCherryPickContext);
};

// Counts of a session's items.
struct MergeResolutionSessionStats {
  MergeResolutionSessionStats CloneMe() const { return *this; }

  int32_t Total = 0;
  int32_t Pending = 0;
  int32_t AutoMerged = 0;
  int32_t ManualMerged = 0;
  int32_t Failed = 0;

  friend bool operator==(const MergeResolutionSessionStats&,
                         const MergeResolutionSessionStats&) = default;
  VSCM_NESTED_RECORD(MergeResolutionSessionStats);
};

// One file of a session.
struct MergeResolutionSessionItem {
  // A fresh ItemId and StrategyUsed ManualCompare.
  MergeResolutionSessionItem() : ItemId(Guid::NewGuid()) {}
  MergeResolutionSessionItem CloneMe() const { return *this; }

  Guid ItemId;
  // The file's path in the workspace; may be null.
  std::optional<std::string> WorkspaceRelativePath;
  uint64_t WUID = 0;
  uint32_t CurrentRevision = 0;
  uint32_t TargetRevision = 0;
  // Always written, so Auto (0) survives a reload.
  MergeResolutionStrategy StrategyUsed = MergeResolutionStrategy::ManualCompare;
  MergeResolutionStructuralResolution StructuralResolution =
      MergeResolutionStructuralResolution::None;
  MergeResolutionItemStatus Status = MergeResolutionItemStatus::Pending;
  ResultCode LastErrorCode = ResultCode::Ok;
  // Texts may be null.
  std::optional<std::string> LastErrorMessage;
  std::optional<std::string> MergeOutputFile;
  bool NeedsAcceptStep = false;
  std::optional<std::string> CheckpointRef;
  // Fingerprints of the resolved source and output; 0 when not recorded.
  UInt128 ResolvedSourceMD5 = 0;
  int64_t ResolvedSourceFileSize = 0;
  UInt128 ResolvedOutputMD5 = 0;
  int64_t ResolvedOutputFileSize = 0;

  friend bool operator==(const MergeResolutionSessionItem&,
                         const MergeResolutionSessionItem&) = default;
  VSCM_NESTED_RECORD(MergeResolutionSessionItem);
};

// The plan for one file.
struct MergeResolutionPlanItem {
  // A fresh PlanItemId and an empty LocalOperationIds list.
  MergeResolutionPlanItem()
      : PlanItemId(Guid::NewGuid()), LocalOperationIds(std::vector<uint64_t>()) {}
  // A deep copy; a missing LocalOperationIds becomes an empty list.
  MergeResolutionPlanItem CloneMe() const;

  Guid PlanItemId;
  // The session item this plan item is for.
  Guid SessionItemId;
  uint64_t WorkspaceFileWUID = 0;
  // Common ancestor, local, incoming and result contents; each may be null.
  std::optional<MergeResolutionContentReference> Base;
  std::optional<MergeResolutionContentReference> Ours;
  std::optional<MergeResolutionContentReference> Theirs;
  std::optional<MergeResolutionContentReference> Result;
  MergeResolutionOperationIntent LocalIntent = MergeResolutionOperationIntent::Unknown;
  MergeResolutionOperationIntent IncomingIntent = MergeResolutionOperationIntent::Unknown;
  MergeResolutionRequiredAction RequiredAction = MergeResolutionRequiredAction::None;
  uint64_t WorkspaceChangeListId = 0;
  // Ids of the local pending operations involved; null only when read as null.
  std::optional<std::vector<uint64_t>> LocalOperationIds;
  // Key shared by items that must be resolved together; may be null.
  std::optional<std::string> DependencyGroupId;
  // The undone change, for a reverse cherry-pick; may be null.
  std::optional<MergeResolutionReverseCherryPickContext> ReverseCherryPick;

  friend bool operator==(const MergeResolutionPlanItem&, const MergeResolutionPlanItem&) = default;
  VSCM_NESTED_RECORD(MergeResolutionPlanItem);
};

// One plan made for a session.
struct MergeResolutionPlanSnapshot {
  // A fresh SnapshotId, the current UTC time, ManualAdHoc and an empty item list.
  MergeResolutionPlanSnapshot();
  MergeResolutionPlanSnapshot CloneMe() const { return *this; }

  Guid SnapshotId;
  DateTime CreatedUtc;
  // Always written, so ReverseCherryPick (0) survives a reload.
  MergeResolutionSessionSourceType SourceType = MergeResolutionSessionSourceType::ManualAdHoc;
  std::optional<std::string> SourceRef;
  // Null entries stay null; the list is null only when read as null.
  std::optional<std::vector<std::optional<MergeResolutionPlanItem>>> Items;

  friend bool operator==(const MergeResolutionPlanSnapshot&,
                         const MergeResolutionPlanSnapshot&) = default;
  VSCM_NESTED_RECORD(MergeResolutionPlanSnapshot);
};

// One merge-resolution session.
struct MergeResolutionSession {
  // A fresh SessionId, CreatedUtc and UpdatedUtc the current UTC time, InProgress, ManualAdHoc,
  // empty lists and zeroed Stats.
  MergeResolutionSession();
  // A deep copy; a null Stats becomes a zeroed one and null lists become empty ones.
  MergeResolutionSession CloneMe() const;

  Guid SessionId;
  std::optional<std::string> WorkspaceName;
  // The workspace changelist the session works on.
  uint64_t WorkspaceCLId = 0;
  DateTime CreatedUtc;
  DateTime UpdatedUtc;
  // The results are being applied to the workspace.
  bool IsApplying = false;
  // When the session was closed; null while open.
  std::optional<DateTime> ClosedUtc;
  MergeResolutionSessionStatus Status = MergeResolutionSessionStatus::InProgress;
  // Always written, so a reverse cherry-pick (0) survives a reload.
  MergeResolutionSessionSourceType SourceType = MergeResolutionSessionSourceType::ManualAdHoc;
  std::optional<std::string> SourceRef;
  std::optional<std::string> Summary;
  std::optional<std::vector<std::optional<MergeResolutionSessionItem>>> Items;
  std::optional<std::vector<std::optional<MergeResolutionPlanSnapshot>>> PlanSnapshots;
  // The snapshot in force; all zero when none.
  Guid ActivePlanSnapshotId;
  std::optional<MergeResolutionSessionStats> Stats;

  friend bool operator==(const MergeResolutionSession&, const MergeResolutionSession&) = default;
  VSCM_NESTED_RECORD(MergeResolutionSession);
};

// The content of "merge-sessions/sessions.json".
struct MergeResolutionSessionData {
  MergeResolutionSessionData() : Sessions(std::vector<std::optional<MergeResolutionSession>>()) {}

  // Format version, 2 when written; not checked on reading.
  int32_t Version = 2;
  std::optional<std::vector<std::optional<MergeResolutionSession>>> Sessions;

  friend bool operator==(const MergeResolutionSessionData&,
                         const MergeResolutionSessionData&) = default;
  VSCM_NESTED_RECORD(MergeResolutionSessionData);
};

}  // namespace vscm
