/*
 * Defines the JSON contracts of the file commands' parameters and results. Parameter records list
 * their own fields, with path lists that stay null when absent. The five file-operation results
 * add no fields to their common base, so one template supplies their rows, yet each keeps a
 * contract under its own name. The reconcile result reports each differing file in a nested record
 * beside separately stored totals.
 */
#include "helper/records/file_command_records.h"

namespace vscm {
namespace {

// The rows the five file-operation results share.
template <class T>
void DefineFileOperationResult(RecordContract<T>& c) {
  // FileOperationCommandResult declares no record of its own, so its two fields are listed here
  // and only VorlenResult is inherited.
  c.Member("RepositoryFileOps", &T::RepositoryFileOps);
  // Unlike the list above, this starts null, so it must be given a dictionary before states can be
  // added.
  c.Member("FileStatesPerWUID", &T::FileStatesPerWUID);
  // The type of c depends on T, so the template keyword is needed; without it the compiler would
  // take the < as a less-than sign.
  c.template Inherit<VorlenResult>();
}

}  // namespace

VSCM_DEFINE_CONTRACT(MarkForAddParams, "VorlenSCM.WorkspaceHelper+MarkForAddParams", "VorlenSCM") {
  c.Member("CLID", &MarkForAddParams::CLID);
  c.Member("Files", &MarkForAddParams::Files);
  c.Member("Directories", &MarkForAddParams::Directories);
}

VSCM_DEFINE_CONTRACT(MarkForDeleteParams, "VorlenSCM.WorkspaceHelper+MarkForDeleteParams",
                     "VorlenSCM") {
  c.Member("CLID", &MarkForDeleteParams::CLID);
  c.Member("Files", &MarkForDeleteParams::Files);
  c.Member("Directories", &MarkForDeleteParams::Directories);
}

VSCM_DEFINE_CONTRACT(MarkForEditParams, "VorlenSCM.WorkspaceHelper+MarkForEditParams",
                     "VorlenSCM") {
  c.Member("CLID", &MarkForEditParams::CLID);
  c.Member("Lock", &MarkForEditParams::Lock);
  c.Member("Files", &MarkForEditParams::Files);
  c.Member("Directories", &MarkForEditParams::Directories);
}

VSCM_DEFINE_CONTRACT(MoveParams, "VorlenSCM.WorkspaceHelper+MoveParams", "VorlenSCM") {
  c.Member("CLID", &MoveParams::CLID);
  c.Member("Files", &MoveParams::Files);
  c.Member("Directories", &MoveParams::Directories);
  c.Member("Destination", &MoveParams::Destination);
}

// Unlike the mark and move parameters, this record has no CLID; files and directories are its only
// way to name targets.
VSCM_DEFINE_CONTRACT(RevertParams, "VorlenSCM.WorkspaceHelper+RevertParams", "VorlenSCM") {
  c.Member("Files", &RevertParams::Files);
  c.Member("Directories", &RevertParams::Directories);
  c.Member("UnchangedOnly", &RevertParams::UnchangedOnly);
}

VSCM_DEFINE_CONTRACT(SaveParams, "VorlenSCM.WorkspaceHelper+SaveParams", "VorlenSCM") {
  c.Member("Lock", &SaveParams::Lock);
  c.Member("Files", &SaveParams::Files);
}

VSCM_DEFINE_CONTRACT(ReconcileStatusParams, "VorlenSCM.WorkspaceHelper+ReconcileStatusParams",
                     "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(RefreshWorkspaceParams, "VorlenSCM.WorkspaceHelper+RefreshWorkspaceParams",
                     "VorlenSCM") {}

VSCM_DEFINE_CONTRACT(SyncToRevisionParams, "VorlenSCM.WorkspaceHelper+SyncToRevisionParams",
                     "VorlenSCM") {
  using R = SyncToRevisionParams;
  c.Member("Files", &R::Files);
  c.Member("Directories", &R::Directories);
  c.Member("CLID", &R::CLID);
  // The four switches are independent booleans that all start false; the record itself accepts
  // several set at once, such as Force together with SyncLatest.
  c.Member("Force", &R::Force);
  c.Member("SyncOnlyFilesFromChangeList", &R::SyncOnlyFilesFromChangeList);
  c.Member("SyncCurrent", &R::SyncCurrent);
  c.Member("SyncLatest", &R::SyncLatest);
  c.Member("DestinationPath", &R::DestinationPath);
}

VSCM_DEFINE_CONTRACT(MarkForAddResult, "VorlenSCM.WorkspaceHelper+MarkForAddResult", "VorlenSCM") {
  DefineFileOperationResult(c);
}
VSCM_DEFINE_CONTRACT(MarkForDeleteResult, "VorlenSCM.WorkspaceHelper+MarkForDeleteResult",
                     "VorlenSCM") {
  DefineFileOperationResult(c);
}
VSCM_DEFINE_CONTRACT(MarkForEditResult, "VorlenSCM.WorkspaceHelper+MarkForEditResult",
                     "VorlenSCM") {
  DefineFileOperationResult(c);
}
VSCM_DEFINE_CONTRACT(RervertResult, "VorlenSCM.WorkspaceHelper+RervertResult", "VorlenSCM") {
  DefineFileOperationResult(c);
}
VSCM_DEFINE_CONTRACT(SaveResult, "VorlenSCM.WorkspaceHelper+SaveResult", "VorlenSCM") {
  DefineFileOperationResult(c);
}

VSCM_DEFINE_CONTRACT(ReconcileStatusResult::FileStatus,
                     "VorlenSCM.WorkspaceHelper+ReconcileStatusResult+FileStatus", "VorlenSCM") {
  using F = ReconcileStatusResult::FileStatus;
  // The flags are separate, so one entry can say both Modified and NotLatest.
  c.Member("File", &F::File);
  c.Member("Modified", &F::Modified);
  c.Member("Missing", &F::Missing);
  c.Member("Extra", &F::Extra);
  c.Member("NotLatest", &F::NotLatest);
  c.Member("CurrentRevision", &F::CurrentRevision);
  c.Member("LatestRevision", &F::LatestRevision);
  c.Member("Link", &F::Link);
  // Text rather than a flag: null means that no twin is recorded.
  c.Member("TwinOf", &F::TwinOf);
}

VSCM_DEFINE_CONTRACT(ReconcileStatusResult, "VorlenSCM.WorkspaceHelper+ReconcileStatusResult",
                     "VorlenSCM") {
  using R = ReconcileStatusResult;
  // The totals are fields of their own: adding an entry with Missing set to Files does not by
  // itself raise MissingCount from 0 to 1.
  c.Member("ModifiedCount", &R::ModifiedCount);
  c.Member("MissingCount", &R::MissingCount);
  c.Member("ExtraCount", &R::ExtraCount);
  c.Member("NotLatestCount", &R::NotLatestCount);
  c.Member("Files", &R::Files);
  c.Member("SkippedLinkCount", &R::SkippedLinkCount);
  c.Member("CaseOnlyTwinCount", &R::CaseOnlyTwinCount);
  c.Inherit<VorlenResult>();
}

}  // namespace vscm
