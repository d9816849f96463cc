/*
 * Gives the merge-resolution records their stored form and fills in what a new or copied record
 * needs. The records nest: the session data holds sessions, a session holds items and plan
 * snapshots, and a snapshot holds plan items that describe the contents of each side. A zero value
 * is left out when writing unless kNeverIgnore is given, and reading then yields the member's
 * initial value. A member whose initial value is not zero therefore needs that flag if zero is a
 * meaningful value for it.
 */
#include "protocol/model/merge_resolution.h"

namespace vscm {

// The members here start at zero or null, so one that was left out reads back unchanged and none
// needs kNeverIgnore.
VSCM_DEFINE_CONTRACT(MergeResolutionContentReference, "VorlenSCM.MergeResolutionContentReference",
                     "VorlenSCM") {
  using R = MergeResolutionContentReference;
  c.Member("SourceKind", &R::SourceKind);
  c.Member("Repository", &R::Repository);
  c.Member("Branch", &R::Branch);
  c.Member("FileRUID", &R::FileRUID);
  c.Member("Path", &R::Path);
  c.Member("Revision", &R::Revision);
  c.Member("StashId", &R::StashId);
  c.Member("StashRevisionId", &R::StashRevisionId);
  c.Member("Existence", &R::Existence);
}

VSCM_DEFINE_CONTRACT(MergeResolutionReverseCherryPickContext,
                     "VorlenSCM.MergeResolutionReverseCherryPickContext", "VorlenSCM") {
  using R = MergeResolutionReverseCherryPickContext;
  c.Member("SourceChangeListId", &R::SourceChangeListId);
  c.Member("SourceOperationIntent", &R::SourceOperationIntent);
  c.Member("SourcePreviousRevision", &R::SourcePreviousRevision);
}

VSCM_DEFINE_CONTRACT(MergeResolutionSessionStats, "VorlenSCM.MergeResolutionSessionStats",
                     "VorlenSCM") {
  using S = MergeResolutionSessionStats;
  c.Member("Total", &S::Total);
  c.Member("Pending", &S::Pending);
  c.Member("AutoMerged", &S::AutoMerged);
  c.Member("ManualMerged", &S::ManualMerged);
  c.Member("Failed", &S::Failed);
}

VSCM_DEFINE_CONTRACT(MergeResolutionSessionItem, "VorlenSCM.MergeResolutionSessionItem",
                     "VorlenSCM") {
  using I = MergeResolutionSessionItem;
  c.Member("ItemId", &I::ItemId);
  c.Member("WorkspaceRelativePath", &I::WorkspaceRelativePath);
  c.Member("WUID", &I::WUID);
  c.Member("CurrentRevision", &I::CurrentRevision);
  c.Member("TargetRevision", &I::TargetRevision);
  // Always written: the constructor gives ManualCompare, so Auto (0) would read back wrong.
  c.Member("StrategyUsed", &I::StrategyUsed, kNeverIgnore);
  c.Member("StructuralResolution", &I::StructuralResolution);
  c.Member("Status", &I::Status);
  c.Member("LastErrorCode", &I::LastErrorCode);
  c.Member("LastErrorMessage", &I::LastErrorMessage);
  c.Member("MergeOutputFile", &I::MergeOutputFile);
  c.Member("NeedsAcceptStep", &I::NeedsAcceptStep);
  c.Member("CheckpointRef", &I::CheckpointRef);
  // No converter is named here, unlike for the MD5 members of FileOperation, so the two hashes
  // need not look alike in JSON. Naming one could change how existing session files are read.
  c.Member("ResolvedSourceMD5", &I::ResolvedSourceMD5);
  c.Member("ResolvedSourceFileSize", &I::ResolvedSourceFileSize);
  c.Member("ResolvedOutputMD5", &I::ResolvedOutputMD5);
  c.Member("ResolvedOutputFileSize", &I::ResolvedOutputFileSize);
}

VSCM_DEFINE_CONTRACT(MergeResolutionPlanItem, "VorlenSCM.MergeResolutionPlanItem", "VorlenSCM") {
  using P = MergeResolutionPlanItem;
  c.Member("PlanItemId", &P::PlanItemId);
  // Holds the ItemId of a session item; the link between plan and session rests on this value
  // alone, so both ids must come through a reload unchanged.
  c.Member("SessionItemId", &P::SessionItemId);
  c.Member("WorkspaceFileWUID", &P::WorkspaceFileWUID);
  c.Member("Base", &P::Base);
  c.Member("Ours", &P::Ours);
  c.Member("Theirs", &P::Theirs);
  c.Member("Result", &P::Result);
  c.Member("LocalIntent", &P::LocalIntent);
  c.Member("IncomingIntent", &P::IncomingIntent);
  c.Member("RequiredAction", &P::RequiredAction);
  c.Member("WorkspaceChangeListId", &P::WorkspaceChangeListId);
  c.Member("LocalOperationIds", &P::LocalOperationIds);
  c.Member("DependencyGroupId", &P::DependencyGroupId);
  c.Member("ReverseCherryPick", &P::ReverseCherryPick);
}

VSCM_DEFINE_CONTRACT(MergeResolutionPlanSnapshot, "VorlenSCM.MergeResolutionPlanSnapshot",
                     "VorlenSCM") {
  using S = MergeResolutionPlanSnapshot;
  c.Member("SnapshotId", &S::SnapshotId);
  c.Member("CreatedUtc", &S::CreatedUtc);
  // Always written, like the session's: ReverseCherryPick (0) must survive a reload.
  c.Member("SourceType", &S::SourceType, kNeverIgnore);
  c.Member("SourceRef", &S::SourceRef);
  c.Member("Items", &S::Items);
}

VSCM_DEFINE_CONTRACT(MergeResolutionSession, "VorlenSCM.MergeResolutionSession", "VorlenSCM") {
  using S = MergeResolutionSession;
  c.Member("SessionId", &S::SessionId);
  c.Member("WorkspaceName", &S::WorkspaceName);
  c.Member("WorkspaceCLId", &S::WorkspaceCLId);
  c.Member("CreatedUtc", &S::CreatedUtc);
  c.Member("UpdatedUtc", &S::UpdatedUtc);
  c.Member("IsApplying", &S::IsApplying);
  c.Member("ClosedUtc", &S::ClosedUtc);
  // InProgress is 0 and also the initial value, so a status left out of the file reads back
  // correctly without the flag.
  c.Member("Status", &S::Status);
  // Always written: the constructor gives ManualAdHoc, so ReverseCherryPick (0) would read
  // back as another kind of session and be pruned.
  c.Member("SourceType", &S::SourceType, kNeverIgnore);
  c.Member("SourceRef", &S::SourceRef);
  c.Member("Summary", &S::Summary);
  c.Member("Items", &S::Items);
  c.Member("PlanSnapshots", &S::PlanSnapshots);
  c.Member("ActivePlanSnapshotId", &S::ActivePlanSnapshotId);
  c.Member("Stats", &S::Stats);
}

VSCM_DEFINE_CONTRACT(MergeResolutionSessionData, "VorlenSCM.MergeResolutionSessionData",
                     "VorlenSCM") {
  // The record starts with 2, so a file that lacks this member reads as version 2.
  c.Member("Version", &MergeResolutionSessionData::Version);
  c.Member("Sessions", &MergeResolutionSessionData::Sessions);
}

// PlanItemId is copied as well, so the result stands for the same plan item and not a new one. If
// a null list was replaced, the copy no longer compares equal to its source, because a null list
// and an empty one differ.
MergeResolutionPlanItem MergeResolutionPlanItem::CloneMe() const {
  MergeResolutionPlanItem copy = *this;
  if (!copy.LocalOperationIds) copy.LocalOperationIds.emplace();
  return copy;
}

// Items starts as an empty list and not as null, so entries can be appended to a new snapshot at
// once.
MergeResolutionPlanSnapshot::MergeResolutionPlanSnapshot()
    : SnapshotId(Guid::NewGuid()),
      CreatedUtc(DateTime::UtcNow()),
      Items(std::vector<std::optional<MergeResolutionPlanItem>>()) {}

// UpdatedUtc copies CreatedUtc instead of reading the clock again, so both times of a new session
// are exactly equal. This relies on CreatedUtc being declared first, since members are initialised
// in declaration order.
MergeResolutionSession::MergeResolutionSession()
    : SessionId(Guid::NewGuid()),
      CreatedUtc(DateTime::UtcNow()),
      UpdatedUtc(CreatedUtc),
      Items(std::vector<std::optional<MergeResolutionSessionItem>>()),
      PlanSnapshots(std::vector<std::optional<MergeResolutionPlanSnapshot>>()),
      Stats(MergeResolutionSessionStats()) {}

// Keeps the SessionId and both times. The repair covers only the session's own Stats, Items and
// PlanSnapshots: plan items inside the snapshots are copied as they are, so a null
// LocalOperationIds there stays null.
MergeResolutionSession MergeResolutionSession::CloneMe() const {
  MergeResolutionSession copy = *this;
  // Each emplace runs only on a null member, since on a filled one it would throw away the copied
  // content.
  if (!copy.Stats) copy.Stats.emplace();
  if (!copy.Items) copy.Items.emplace();
  if (!copy.PlanSnapshots) copy.PlanSnapshots.emplace();
  return copy;
}

}  // namespace vscm
