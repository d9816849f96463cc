// The parameter records of the attachment commands: listing, uploading, downloading and
// deleting the attachments of submitted changelists, workspace changelists and stashes. Unlike
// the changelist commands, these carry a changelist id as a JSON number; a stash is named by its
// GUID text. Keys are attachment keys (the trimmed, lower-cased file name).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/record_contract.h"

namespace vscm {

// The two changelist kinds share each shape; the record's name tells which changelists it means.
#define VSCM_HELPER_ATTACHMENT_TWINS_(Shape, SubmittedName, WorkspaceName) \
  struct SubmittedName : Shape {                                           \
    VSCM_RECORD(SubmittedName);                                            \
  };                                                                       \
  struct WorkspaceName : Shape {                                           \
    VSCM_RECORD(WorkspaceName);                                            \
  }

struct AttachmentListShape : Record {
  uint64_t CLID = 0;
};
struct AttachmentDeleteShape : Record {
  uint64_t CLID = 0;
  std::optional<std::string> Key;
};
struct AttachmentDownloadShape : Record {
  uint64_t CLID = 0;
  std::optional<std::string> Key;
  std::optional<std::string> OutputPath;  // the file to write the attachment to
};

VSCM_HELPER_ATTACHMENT_TWINS_(AttachmentListShape, ListChangeListAttachmentsParams,
                              ListWorkspaceChangeListAttachmentsParams);
VSCM_HELPER_ATTACHMENT_TWINS_(AttachmentDeleteShape, DeleteChangeListAttachmentParams,
                              DeleteWorkspaceChangeListAttachmentParams);
VSCM_HELPER_ATTACHMENT_TWINS_(AttachmentDownloadShape, DownloadChangeListAttachmentParams,
                              DownloadWorkspaceChangeListAttachmentParams);
#undef VSCM_HELPER_ATTACHMENT_TWINS_

struct UploadChangeListAttachmentParams : Record {
  uint64_t CLID = 0;
  std::optional<std::string> Key;  // when given, must equal the source's file name
  std::optional<std::string> SourcePath;
  VSCM_RECORD(UploadChangeListAttachmentParams);
};

struct UploadWorkspaceChangeListAttachmentParams : Record {
  uint64_t CLID = 0;
  std::optional<std::string> SourcePath;
  VSCM_RECORD(UploadWorkspaceChangeListAttachmentParams);
};

struct ListStashAttachmentsParams : Record {
  std::optional<std::string> StashGUID;
  VSCM_RECORD(ListStashAttachmentsParams);
};

struct DeleteStashAttachmentParams : Record {
  std::optional<std::string> StashGUID;
  std::optional<std::string> Key;
  VSCM_RECORD(DeleteStashAttachmentParams);
};

struct DownloadStashAttachmentParams : Record {
  std::optional<std::string> StashGUID;
  std::optional<std::string> Key;
  std::optional<std::string> OutputPath;
  VSCM_RECORD(DownloadStashAttachmentParams);
};

struct UploadStashAttachmentParams : Record {
  std::optional<std::string> StashGUID;
  std::optional<std::string> SourcePath;
  VSCM_RECORD(UploadStashAttachmentParams);
};

}  // namespace vscm
