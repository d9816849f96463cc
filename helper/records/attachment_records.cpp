/*
 * Ties the attachment parameter records to the type names and JSON member names they are known by.
 * Submitted and workspace changelist records that inherit one shape get their rows from a shared
 * template, and a local macro makes one contract for each of them. The upload and stash records
 * differ in their fields, so their contracts are written out. A field added to a record has no row
 * until it is added here too.
 */
#include "helper/records/attachment_records.h"

namespace vscm {
namespace {

// The rows of the shapes the changelist twins share.
template <class T>
void DefineList(RecordContract<T>& c) {
  c.Member("CLID", &T::CLID);
}
template <class T>
void DefineDelete(RecordContract<T>& c) {
  c.Member("CLID", &T::CLID);
  c.Member("Key", &T::Key);
}
template <class T>
void DefineDownload(RecordContract<T>& c) {
  c.Member("CLID", &T::CLID);
  c.Member("Key", &T::Key);
  c.Member("OutputPath", &T::OutputPath);
}

}  // namespace

// #Name turns the struct's name into the contract's: ListChangeListAttachmentsParams becomes
// "VorlenSCM.WorkspaceHelper+ListChangeListAttachmentsParams". Renaming a struct therefore renames
// its record as well.
#define VSCM_HELPER_ATTACHMENT_CONTRACT_(Name, Define) \
  VSCM_DEFINE_CONTRACT(Name, "VorlenSCM.WorkspaceHelper+" #Name, "VorlenSCM") { Define(c); }
VSCM_HELPER_ATTACHMENT_CONTRACT_(ListChangeListAttachmentsParams, DefineList)
VSCM_HELPER_ATTACHMENT_CONTRACT_(ListWorkspaceChangeListAttachmentsParams, DefineList)
VSCM_HELPER_ATTACHMENT_CONTRACT_(DeleteChangeListAttachmentParams, DefineDelete)
VSCM_HELPER_ATTACHMENT_CONTRACT_(DeleteWorkspaceChangeListAttachmentParams, DefineDelete)
VSCM_HELPER_ATTACHMENT_CONTRACT_(DownloadChangeListAttachmentParams, DefineDownload)
VSCM_HELPER_ATTACHMENT_CONTRACT_(DownloadWorkspaceChangeListAttachmentParams, DefineDownload)
#undef VSCM_HELPER_ATTACHMENT_CONTRACT_

VSCM_DEFINE_CONTRACT(UploadChangeListAttachmentParams,
                     "VorlenSCM.WorkspaceHelper+UploadChangeListAttachmentParams", "VorlenSCM") {
  c.Member("CLID", &UploadChangeListAttachmentParams::CLID);
  c.Member("Key", &UploadChangeListAttachmentParams::Key);
  c.Member("SourcePath", &UploadChangeListAttachmentParams::SourcePath);
}

// There is no Key row because this record has no such field, so it cannot share a template with
// the submitted upload: &T::Key would not compile for it.
VSCM_DEFINE_CONTRACT(UploadWorkspaceChangeListAttachmentParams,
                     "VorlenSCM.WorkspaceHelper+UploadWorkspaceChangeListAttachmentParams",
                     "VorlenSCM") {
  c.Member("CLID", &UploadWorkspaceChangeListAttachmentParams::CLID);
  c.Member("SourcePath", &UploadWorkspaceChangeListAttachmentParams::SourcePath);
}

// Stashes are named by text rather than by a numeric CLID, so DefineList, which takes &T::CLID,
// does not fit here.
VSCM_DEFINE_CONTRACT(ListStashAttachmentsParams,
                     "VorlenSCM.WorkspaceHelper+ListStashAttachmentsParams", "VorlenSCM") {
  c.Member("StashGUID", &ListStashAttachmentsParams::StashGUID);
}

VSCM_DEFINE_CONTRACT(DeleteStashAttachmentParams,
                     "VorlenSCM.WorkspaceHelper+DeleteStashAttachmentParams", "VorlenSCM") {
  c.Member("StashGUID", &DeleteStashAttachmentParams::StashGUID);
  c.Member("Key", &DeleteStashAttachmentParams::Key);
}

VSCM_DEFINE_CONTRACT(DownloadStashAttachmentParams,
                     "VorlenSCM.WorkspaceHelper+DownloadStashAttachmentParams", "VorlenSCM") {
  c.Member("StashGUID", &DownloadStashAttachmentParams::StashGUID);
  c.Member("Key", &DownloadStashAttachmentParams::Key);
  c.Member("OutputPath", &DownloadStashAttachmentParams::OutputPath);
}

VSCM_DEFINE_CONTRACT(UploadStashAttachmentParams,
                     "VorlenSCM.WorkspaceHelper+UploadStashAttachmentParams", "VorlenSCM") {
  c.Member("StashGUID", &UploadStashAttachmentParams::StashGUID);
  c.Member("SourcePath", &UploadStashAttachmentParams::SourcePath);
}

}  // namespace vscm
