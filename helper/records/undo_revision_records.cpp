/*
 * Describes the serialized form of an undo request and its result. The result holds a list of
 * per-file entries, which have a contract of their own, and builds on VorlenResult.
 */
#include "helper/records/undo_revision_records.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(UndoRevisionParams, "VorlenSCM.WorkspaceHelper+UndoRevisionParams",
                     "VorlenSCM") {
  c.Member("CLID", &UndoRevisionParams::CLID);
  c.Member("TargetCLID", &UndoRevisionParams::TargetCLID);
  c.Member("Description", &UndoRevisionParams::Description);
}

// This type name sits under Workspace, not WorkspaceHelper as the other two do; keep the
// difference when editing the names.
VSCM_DEFINE_CONTRACT(UndoRevisionEntry, "VorlenSCM.Workspace+UndoRevisionResult+Entry",
                     "VorlenSCM") {
  c.Member("RUID", &UndoRevisionEntry::RUID);
  c.Member("File", &UndoRevisionEntry::File);
  c.Member("Operation", &UndoRevisionEntry::Operation);
  c.Member("Applied", &UndoRevisionEntry::Applied);
  c.Member("RequiresMergeSession", &UndoRevisionEntry::RequiresMergeSession);
  c.Member("Action", &UndoRevisionEntry::Action);
  c.Member("Reason", &UndoRevisionEntry::Reason);
}

VSCM_DEFINE_CONTRACT(UndoRevisionResult, "VorlenSCM.WorkspaceHelper+UndoRevisionResult",
                     "VorlenSCM") {
  using R = UndoRevisionResult;
  c.Member("SourceCLID", &R::SourceCLID);
  c.Member("TargetCLID", &R::TargetCLID);
  // The three counts are stored fields starting at 0; nothing here derives them from Entries.
  c.Member("AppliedCount", &R::AppliedCount);
  c.Member("SkippedCount", &R::SkippedCount);
  c.Member("MergeSessionItemCount", &R::MergeSessionItemCount);
  c.Member("Entries", &R::Entries);
  // Starts as null, unlike the lists, which the constructor makes empty.
  c.Member("MergeSession", &R::MergeSession);
  c.Member("ChangeLists", &R::ChangeLists);
  c.Member("RepositoryFileOps", &R::RepositoryFileOps);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
