// The Workspace methods of the merge-resolution sessions: each hands over to the session store.
#include "workspace/engine/workspace.h"
#include "workspace/merge/external_tools.h"
#include "workspace/merge/merge_session_apply.h"
#include "workspace/merge/merge_session_store.h"

namespace vscm {

using ResultPtr = std::shared_ptr<const VorlenResult>;

// Dereferences merge_sessions_ with no null check, as do the other session forwards except
// ValidateWorkspaceCLCanBeSubmitted, so it must be called only once the store exists. The request
// goes on by non-const reference, so changes made to it below reach the caller's object.
ResultPtr Workspace::CreateMergeResolutionSession(RequestCreateMergeResolutionSession& request) {
  return merge_sessions_->CreateMergeResolutionSession(request);
}

ResultPtr Workspace::GetMergeResolutionSessions(RequestGetMergeResolutionSessions& request) {
  return merge_sessions_->GetMergeResolutionSessions(request);
}

ResultPtr Workspace::GetMergeResolutionSession(RequestGetMergeResolutionSession& request) {
  return merge_sessions_->GetMergeResolutionSession(request);
}

ResultPtr Workspace::RefreshMergeResolutionSession(RequestRefreshMergeResolutionSession& request) {
  return merge_sessions_->RefreshMergeResolutionSession(request);
}

ResultPtr Workspace::CancelMergeResolutionSession(RequestCancelMergeResolutionSession& request) {
  return merge_sessions_->CancelMergeResolutionSession(request);
}

// Unlike the neighbouring session operations, this one does not go through the store: a worker
// object is built on the stack for this one request and destroyed on return, so it keeps nothing
// between calls.
ResultPtr Workspace::ApplyMergeResolutionSession(RequestApplyMergeResolutionSession& request) {
  // The worker gets this workspace by reference, together with the runner from InPlaceRunner().
  MergeResolutionSessionApply apply(MergeApplyServices{*this, InPlaceRunner()}, request);
  return apply.ApplyMergeResolutionSession(request);
}

// This and the next three operations go to tools_ instead of the session store, and need it to be
// set beforehand.
ResultPtr Workspace::CompareAgainst(RequestCompareAgainst& request) {
  return tools_->CompareAgainst(request);
}

ResultPtr Workspace::MergeAgainst(RequestMergeAgainst& request) {
  return tools_->MergeAgainst(request);
}

ResultPtr Workspace::AcceptMergeResult(RequestAcceptMergeResult& request) {
  return tools_->AcceptMergeResult(request);
}

ResultPtr Workspace::ForceRevisionOnFile(RequestForceRevisionOnFile& request) {
  return tools_->ForceRevisionOnFile(request);
}

VorlenResult Workspace::ValidateWorkspaceCLCanBeSubmitted(uint64_t cl_id) const {
  // Before Initialize nothing can hold a changelist.
  if (!merge_sessions_) return VorlenResult(ResultCode::Ok);
  return merge_sessions_->ValidateWorkspaceCLCanBeSubmitted(cl_id);
}

// The outcome comes back twice: the result code as the return value, the stash through `recovery`,
// which the restore and delete calls below take as input.
VorlenResult Workspace::CreateMergeResolutionApplyRecovery(
    const MergeResolutionSession& session, std::optional<::vscm::StashChangeList>& recovery) {
  return merge_sessions_->CreateMergeResolutionApplyRecovery(session, recovery);
}

VorlenResult Workspace::RestoreMergeResolutionApplyRecovery(
    const MergeResolutionSession& session, const std::optional<::vscm::StashChangeList>& recovery) {
  return merge_sessions_->RestoreMergeResolutionApplyRecovery(session, recovery);
}

// Returns nothing, so a caller cannot learn from it whether the stash was removed.
void Workspace::DeleteMergeResolutionApplyRecovery(
    const std::optional<::vscm::StashChangeList>& recovery) {
  merge_sessions_->DeleteMergeResolutionApplyRecovery(recovery);
}

}  // namespace vscm
