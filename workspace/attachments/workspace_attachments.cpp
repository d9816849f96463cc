#include "workspace/attachments/workspace_attachments.h"

#include "workspace/engine/workspace.h"

namespace vscm {
namespace {

template <class R>
std::shared_ptr<const R> NotBuilt() {
  return std::make_shared<const R>(ResultCode::NotImplemented);
}

}  // namespace

std::shared_ptr<const RequestChangeListAttachmentsResult>
WorkspaceAttachments::ListChangeListAttachments(RequestListChangeListAttachments&) {
  return NotBuilt<RequestChangeListAttachmentsResult>();
}

WorkspaceAttachments::ResultPtr WorkspaceAttachments::UploadChangeListAttachment(
    RequestUploadChangeListAttachment&) {
  return NotBuilt<VorlenResult>();
}

WorkspaceAttachments::ResultPtr WorkspaceAttachments::DownloadChangeListAttachment(
    RequestDownloadChangeListAttachment&) {
  return NotBuilt<VorlenResult>();
}

WorkspaceAttachments::ResultPtr WorkspaceAttachments::DeleteChangeListAttachment(
    RequestDeleteChangeListAttachment&) {
  return NotBuilt<VorlenResult>();
}

std::shared_ptr<const RequestChangeListAttachmentsResult>
WorkspaceAttachments::ListWorkspaceChangeListAttachments(
    RequestListWorkspaceChangeListAttachments&) {
  return NotBuilt<RequestChangeListAttachmentsResult>();
}

WorkspaceAttachments::ResultPtr WorkspaceAttachments::UploadWorkspaceChangeListAttachment(
    RequestUploadWorkspaceChangeListAttachment&) {
  return NotBuilt<VorlenResult>();
}

WorkspaceAttachments::ResultPtr WorkspaceAttachments::DownloadWorkspaceChangeListAttachment(
    RequestDownloadWorkspaceChangeListAttachment&) {
  return NotBuilt<VorlenResult>();
}

WorkspaceAttachments::ResultPtr WorkspaceAttachments::DeleteWorkspaceChangeListAttachment(
    RequestDeleteWorkspaceChangeListAttachment&) {
  return NotBuilt<VorlenResult>();
}

std::shared_ptr<const RequestStashAttachmentsResult> WorkspaceAttachments::ListStashAttachments(
    RequestListStashAttachments&) {
  return NotBuilt<RequestStashAttachmentsResult>();
}

WorkspaceAttachments::ResultPtr WorkspaceAttachments::UploadStashAttachment(
    RequestUploadStashAttachment&) {
  return NotBuilt<VorlenResult>();
}

WorkspaceAttachments::ResultPtr WorkspaceAttachments::DownloadStashAttachment(
    RequestDownloadStashAttachment&) {
  return NotBuilt<VorlenResult>();
}

WorkspaceAttachments::ResultPtr WorkspaceAttachments::DeleteStashAttachment(
    RequestDeleteStashAttachment&) {
  return NotBuilt<VorlenResult>();
}

void WorkspaceAttachments::LoadWorkspaceChangeListAttachments() {}
void WorkspaceAttachments::LoadStashAttachments() {}
bool WorkspaceAttachments::SaveWorkspaceCLAttachmentsForCL(uint64_t) { return false; }
bool WorkspaceAttachments::SaveStashAttachmentsForStash(const std::string&) { return false; }
std::string WorkspaceAttachments::GetWorkspaceCLAttachmentsRoot(uint64_t) const { return ""; }
std::optional<std::string> WorkspaceAttachments::GetStashAttachmentsRoot(const std::string&) const {
  return std::nullopt;
}
void WorkspaceAttachments::DeleteLocalStashAttachmentCache(const StashChangeList*, bool) {}
WorkspaceAttachments::ByKey WorkspaceAttachments::WorkspaceCLAttachments(uint64_t) const {
  return {};
}
WorkspaceAttachments::ByKey WorkspaceAttachments::StashAttachments(const std::string&) const {
  return {};
}

}  // namespace vscm
