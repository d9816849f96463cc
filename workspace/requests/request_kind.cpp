/*
 * Holds the fixed table that ties each request kind to its class name, title key and dispatch
 * flags, and answers lookups in it. The by-code search is the base of the title lookup, which the
 * Request constructor uses to pick its title. The table is constant and built at compile time, so
 * lookups need no lock and the pointers and spans handed out stay valid for the whole run.
 */
#include "workspace/requests/request_kind.h"

#include <algorithm>

namespace vscm {
namespace {

using K = RequestKind;
using T = UserTextId;

// Rows follow ascending code order, which RequestKinds() promises to its callers, so a new kind
// goes in at the place of its code. A row that stops after the title gets false for both flags. To
// set timed, a row must also spell out pauses_watcher, because the values are positional and the
// names beside them are just comments. Two kinds may share a title key, as Revert and UndoRevision
// do.
constexpr RequestKindInfo kKinds[] = {
    {K::EditWorkspaceCL, "RequestEditWorkspaceCL", T::None},
    {K::DeleteWorkspaceCL, "RequestDeleteWorkspaceCL", T::None},
    {K::SubmitWorkspaceCL, "RequestSubmitWorkspaceCL", T::Workspace_Title_SubmittingToServer},
    {K::SubmitWorkspaceFiles, "RequestSubmitWorkspaceFiles", T::Workspace_Title_SubmittingToServer},
    {K::SaveLocalChangeListRevision, "RequestSaveLocalChangeListRevision",
     T::Workspace_Title_SaveLocalChangeListRevision},
    {K::MoveFileOpsToWorkspaceCL, "RequestMoveFileOpsToWorkspaceCL", T::None},
    {K::RevertWorkspaceCL, "RequestRevertWorkspaceCL", T::None},
    {K::MarkForAdd, "RequestMarkForAdd", T::Workspace_Title_MarkForAdd},
    {K::MarkForEdit, "RequestMarkForEdit", T::Workspace_Title_MarkForEdit},
    {K::AddOrEdit, "RequestAddOrEdit", T::Workspace_Title_MarkForAddOrEdit},
    {K::MarkForDelete, "RequestMarkForDelete", T::Workspace_Title_MarkForRemoval},
    {K::Move, "RequestMove", T::Workspace_Title_Move},
    {K::Rename, "RequestRename", T::Workspace_Title_Rename},
    {K::Revert, "RequestRevert", T::Workspace_Title_Revert, /*pauses_watcher=*/true},
    {K::UndoRevision, "RequestUndoRevision", T::Workspace_Title_Revert, /*pauses_watcher=*/true},
    {K::ReloadIgnoreRules, "RequestReloadIgnoreRules", T::None},
    {K::SyncToRevision, "RequestSyncToRevision", T::Workspace_Title_SyncToRevision,
     /*pauses_watcher=*/true, /*timed=*/true},
    {K::RefreshWorkspace, "RequestRefreshWorkspace", T::None},
    {K::RefreshFileOperations, "RequestRefreshFileOperations", T::None},
    {K::SaveNewRepositoryMap, "RequestSaveNewRepositoryMap", T::None},
    {K::CompareAgainst, "RequestCompareAgainst", T::None},
    {K::MergeAgainst, "RequestMergeAgainst", T::None},
    {K::AcceptMergeResult, "RequestAcceptMergeResult", T::None},
    {K::ForceRevisionOnFile, "RequestForceRevisionOnFile", T::None},
    {K::CreateMergeResolutionSession, "RequestCreateMergeResolutionSession", T::None},
    {K::GetMergeResolutionSessions, "RequestGetMergeResolutionSessions", T::None},
    {K::GetMergeResolutionSession, "RequestGetMergeResolutionSession", T::None},
    {K::RefreshMergeResolutionSession, "RequestRefreshMergeResolutionSession", T::None},
    {K::AdvanceMergeResolutionItem, "RequestAdvanceMergeResolutionItem", T::None},
    {K::UseCurrentMergeResolutionItem, "RequestUseCurrentMergeResolutionItem", T::None},
    {K::ResolveStructuralMergeResolutionItem, "RequestResolveStructuralMergeResolutionItem",
     T::None},
    {K::ResetMergeResolutionItem, "RequestResetMergeResolutionItem", T::None},
    {K::CancelMergeResolutionSession, "RequestCancelMergeResolutionSession", T::None},
    {K::ApplyMergeResolutionSession, "RequestApplyMergeResolutionSession", T::None},
    {K::ReconcileDirectory, "RequestReconcileDirectory", T::None},
    {K::ReconcileFile, "RequestReconcileFile", T::None},
    {K::CleanWorkspace, "RequestCleanWorkspace", T::Workspace_Title_CleanWorkspace,
     /*pauses_watcher=*/true},
    {K::EditWorkspaceSettings, "RequestEditWorkspaceSettings",
     T::Workspace_Title_EditWorkspaceSettings},
    {K::StashChangeList, "RequestStashChangeList", T::None},
    {K::EditStashChangeList, "RequestEditStashChangeList", T::None},
    {K::DeleteStash, "RequestDeleteStash", T::None},
    {K::RetrieveStash, "RequestRetrieveStash", T::None, /*pauses_watcher=*/true},
    {K::ListChangeListAttachments, "RequestListChangeListAttachments",
     T::Workspace_Title_ListChangeListAttachments},
    {K::UploadChangeListAttachment, "RequestUploadChangeListAttachment",
     T::Workspace_Title_UploadChangeListAttachment},
    {K::DownloadChangeListAttachment, "RequestDownloadChangeListAttachment",
     T::Workspace_Title_DownloadChangeListAttachment},
    {K::DeleteChangeListAttachment, "RequestDeleteChangeListAttachment",
     T::Workspace_Title_DeleteChangeListAttachment},
    {K::ListWorkspaceChangeListAttachments, "RequestListWorkspaceChangeListAttachments",
     T::Workspace_Title_ListWorkspaceChangeListAttachments},
    {K::UploadWorkspaceChangeListAttachment, "RequestUploadWorkspaceChangeListAttachment",
     T::Workspace_Title_UploadWorkspaceChangeListAttachment},
    {K::DownloadWorkspaceChangeListAttachment, "RequestDownloadWorkspaceChangeListAttachment",
     T::Workspace_Title_DownloadWorkspaceChangeListAttachment},
    {K::DeleteWorkspaceChangeListAttachment, "RequestDeleteWorkspaceChangeListAttachment",
     T::Workspace_Title_DeleteWorkspaceChangeListAttachment},
    {K::ListStashAttachments, "RequestListStashAttachments",
     T::Workspace_Title_ListStashAttachments},
    {K::UploadStashAttachment, "RequestUploadStashAttachment",
     T::Workspace_Title_UploadStashAttachment},
    {K::DownloadStashAttachment, "RequestDownloadStashAttachment",
     T::Workspace_Title_DownloadStashAttachment},
    {K::DeleteStashAttachment, "RequestDeleteStashAttachment",
     T::Workspace_Title_DeleteStashAttachment},
};

}  // namespace

// The span views the static table itself, so nothing is copied and callers may keep it.
std::span<const RequestKindInfo> RequestKinds() { return kKinds; }

// Takes a raw number rather than the enum, so a stored or logged code can be checked before it is
// trusted to be a kind. Code 25 gives the SyncToRevision row, while 14 matches no row and gives
// null, which callers must test for.
const RequestKindInfo* FindRequestKind(int32_t code) {
  // The codes have gaps, so a row's position can't be computed from its code: code 3 is at index 0
  // and 13 at index 10, but 15 is at index 11. Hence the search by value, which over a table this
  // small is cheap.
  auto it = std::find_if(std::begin(kKinds), std::end(kKinds), [code](const RequestKindInfo& k) {
    return static_cast<int32_t>(k.kind) == code;
  });
  return it == std::end(kKinds) ? nullptr : it;
}

UserTextId RequestKindTitle(RequestKind kind) {
  const RequestKindInfo* info = FindRequestKind(static_cast<int32_t>(kind));
  // None has two sources here: a row without a title of its own, and a value that has no row,
  // which an enum cast from a number can hold. Both leave the caller with its default title.
  return info ? info->title : UserTextId::None;
}

}  // namespace vscm
