// The Workspace methods of the attachment layer: each hands its work to WorkspaceAttachments.
#include "workspace/engine/workspace.h"

namespace vscm {

// Initialize builds attachments_ before it starts the worker, and the methods here use the pointer
// without a check, so they need a workspace whose Initialize has succeeded.
std::shared_ptr<const RequestChangeListAttachmentsResult> Workspace::ListChangeListAttachments(
    RequestListChangeListAttachments& request) {
  return attachments_->ListChangeListAttachments(request);
}

// When it comes from the queue, the request has passed the class check of RunTyped in the handler
// table, so it arrives here as its concrete type.
std::shared_ptr<const VorlenResult> Workspace::UploadChangeListAttachment(
    RequestUploadChangeListAttachment& request) {
  return attachments_->UploadChangeListAttachment(request);
}

std::shared_ptr<const VorlenResult> Workspace::DownloadChangeListAttachment(
    RequestDownloadChangeListAttachment& request) {
  return attachments_->DownloadChangeListAttachment(request);
}

std::shared_ptr<const VorlenResult> Workspace::DeleteChangeListAttachment(
    RequestDeleteChangeListAttachment& request) {
  return attachments_->DeleteChangeListAttachment(request);
}

// The workspace changelist variants are request kinds of their own, with their own rows in the
// handler table, so a new one needs both a method here and a row there.
std::shared_ptr<const RequestChangeListAttachmentsResult>
Workspace::ListWorkspaceChangeListAttachments(RequestListWorkspaceChangeListAttachments& request) {
  return attachments_->ListWorkspaceChangeListAttachments(request);
}

std::shared_ptr<const VorlenResult> Workspace::UploadWorkspaceChangeListAttachment(
    RequestUploadWorkspaceChangeListAttachment& request) {
  return attachments_->UploadWorkspaceChangeListAttachment(request);
}

std::shared_ptr<const VorlenResult> Workspace::DownloadWorkspaceChangeListAttachment(
    RequestDownloadWorkspaceChangeListAttachment& request) {
  return attachments_->DownloadWorkspaceChangeListAttachment(request);
}

std::shared_ptr<const VorlenResult> Workspace::DeleteWorkspaceChangeListAttachment(
    RequestDeleteWorkspaceChangeListAttachment& request) {
  return attachments_->DeleteWorkspaceChangeListAttachment(request);
}

std::shared_ptr<const RequestStashAttachmentsResult> Workspace::ListStashAttachments(
    RequestListStashAttachments& request) {
  return attachments_->ListStashAttachments(request);
}

std::shared_ptr<const VorlenResult> Workspace::UploadStashAttachment(
    RequestUploadStashAttachment& request) {
  return attachments_->UploadStashAttachment(request);
}

std::shared_ptr<const VorlenResult> Workspace::DownloadStashAttachment(
    RequestDownloadStashAttachment& request) {
  return attachments_->DownloadStashAttachment(request);
}

std::shared_ptr<const VorlenResult> Workspace::DeleteStashAttachment(
    RequestDeleteStashAttachment& request) {
  return attachments_->DeleteStashAttachment(request);
}

// The workspace load makes the same call on attachments_ directly, after the changelists have been
// loaded.
void Workspace::LoadWorkspaceChangeListAttachments() {
  attachments_->LoadWorkspaceChangeListAttachments();
}

// During the load the matching call follows the loading of the stash lists.
void Workspace::LoadStashAttachments() { attachments_->LoadStashAttachments(); }

// The answer is passed back without a log entry or a notification, so acting on it is left to the
// caller.
bool Workspace::SaveWorkspaceCLAttachmentsForCL(uint64_t id) {
  return attachments_->SaveWorkspaceCLAttachmentsForCL(id);
}

bool Workspace::SaveStashAttachmentsForStash(const std::string& guid) {
  return attachments_->SaveStashAttachmentsForStash(guid);
}

std::string Workspace::GetWorkspaceCLAttachmentsRoot(uint64_t id) const {
  return attachments_->GetWorkspaceCLAttachmentsRoot(id);
}

// Unlike the changelist variant this one can answer nullopt, which a caller must check before
// using the path.
std::optional<std::string> Workspace::GetStashAttachmentsRoot(const std::string& guid) const {
  return attachments_->GetStashAttachmentsRoot(guid);
}

// The stash pointer goes through as it came, without a null check, and this method keeps no hold
// on it.
void Workspace::DeleteLocalStashAttachmentCache(const ::vscm::StashChangeList* stash,
                                                bool with_previous_revisions) {
  attachments_->DeleteLocalStashAttachmentCache(stash, with_previous_revisions);
}

}  // namespace vscm
