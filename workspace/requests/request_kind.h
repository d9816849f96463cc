// RequestKind: the kind codes of workspace requests, and the one table that says, per kind, the
// request class, its title and how the dispatcher treats it. Codes are stored and logged as
// numbers, so they never change; codes missing from the table are reserved and never built.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "foundation/text/text_id.h"

namespace vscm {

enum class RequestKind : int32_t {
  EditWorkspaceCL = 3,
  DeleteWorkspaceCL = 4,
  SubmitWorkspaceCL = 5,
  SubmitWorkspaceFiles = 6,
  SaveLocalChangeListRevision = 7,
  MoveFileOpsToWorkspaceCL = 8,
  RevertWorkspaceCL = 9,
  MarkForAdd = 10,
  MarkForEdit = 11,
  AddOrEdit = 12,
  MarkForDelete = 13,
  Move = 15,
  Rename = 16,
  Revert = 17,
  UndoRevision = 18,
  ReloadIgnoreRules = 24,
  SyncToRevision = 25,
  RefreshWorkspace = 26,
  RefreshFileOperations = 27,
  SaveNewRepositoryMap = 29,
  CompareAgainst = 31,
  MergeAgainst = 32,
  AcceptMergeResult = 33,
  ForceRevisionOnFile = 34,
  CreateMergeResolutionSession = 35,
  GetMergeResolutionSessions = 36,
  GetMergeResolutionSession = 37,
  RefreshMergeResolutionSession = 38,
  AdvanceMergeResolutionItem = 39,
  UseCurrentMergeResolutionItem = 40,
  ResolveStructuralMergeResolutionItem = 41,
  ResetMergeResolutionItem = 42,
  CancelMergeResolutionSession = 43,
  ApplyMergeResolutionSession = 44,
  ReconcileDirectory = 45,
  ReconcileFile = 46,
  CleanWorkspace = 47,
  EditWorkspaceSettings = 48,
  StashChangeList = 49,
  EditStashChangeList = 50,
  DeleteStash = 51,
  RetrieveStash = 52,
  ListChangeListAttachments = 53,
  UploadChangeListAttachment = 54,
  DownloadChangeListAttachment = 55,
  DeleteChangeListAttachment = 56,
  ListWorkspaceChangeListAttachments = 57,
  UploadWorkspaceChangeListAttachment = 58,
  DownloadWorkspaceChangeListAttachment = 59,
  DeleteWorkspaceChangeListAttachment = 60,
  ListStashAttachments = 61,
  UploadStashAttachment = 62,
  DownloadStashAttachment = 63,
  DeleteStashAttachment = 64,
};

struct RequestKindInfo {
  RequestKind kind;
  // The request class, as logs and the helper name it.
  std::string_view class_name;
  // The title key; None keeps "Processing request".
  UserTextId title;
  // The file watcher stops raising events while the handler runs, so files the handler writes
  // are not reported back as outside changes.
  bool pauses_watcher = false;
  // The handler's duration is logged.
  bool timed = false;
};

// Every kind, in code order.
std::span<const RequestKindInfo> RequestKinds();
// The row of a code; none for a reserved code.
const RequestKindInfo* FindRequestKind(int32_t code);
// The title key of a kind (None for the default title).
UserTextId RequestKindTitle(RequestKind kind);

}  // namespace vscm
