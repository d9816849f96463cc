#pragma once
// Requires: workspace (and through it contracts, protocol, foundation). Provides: the workspace
// helper's message records, the parameter and result records of its commands with the editor
// views, in their contract set WorkspaceHelperJsonContext. Used by: cli (the front end, the
// editor host and the tool server).
//
// Public headers, by folder:
//
// records/  the helper's message records and their catalogue by name
//   load_workspace_records.h      LoadWorkspaceRequest, LoadWorkspaceResult and its
//                                 descriptions, WorkspaceHelperParameters
//   workspace_selection_records.h  GetAvailableWorkspaces*, CleanWorkspaceParams,
//                                 EditWorkspaceParams, GetHistoryParams
//   file_command_records.h        MarkFor*, Move, Revert, Save, Sync, Refresh and
//                                 ReconcileStatus records; the file-operation results
//   change_list_records.h         workspace-changelist, revision, history and pending-operation
//                                 records, UpdateChangelistsStatus*
//   stash_records.h               ListStashes*, RetrieveStashParams, StashChangelistParams,
//                                 DeleteStashParams, EditStashParams
//   attachment_records.h          attachment listing, upload, download and delete parameters
//   status_records.h              UpdateStatus*, WorkspaceStatusDetails
//   undo_revision_records.h       UndoRevisionParams, UndoRevisionEntry, UndoRevisionResult
//   editor_views.h                UEFileOperation, UERepositoryFileOperations, UEWorkspaceCL
//   helper_record_types.h         HelperRecordType: every record of the set by name, its
//                                 creation and member access;
//                                 RegisterWorkspaceHelperRecordContracts
//
// (top)  the library's own registration
//   helper_contracts.h            RegisterWorkspaceHelperContracts
