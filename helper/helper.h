#pragma once
// Requires: workspace (and through it contracts, protocol, foundation). Provides: the workspace
// helper (loading a workspace, the command table and its dispatch, the commands), its message
// records, the parameter and result records of its commands with the editor views, in their
// contract set WorkspaceHelperJsonContext. Used by: cli (the front end, the editor host and the
// tool server).
//
// Public headers, by folder:
//
// core/  the helper itself
//   workspace_helper.h            WorkspaceHelper: Init, LoadWorkspace, CanReuseLoadedWorkspace,
//                                 UnloadWorkspace, the saved workspaces by path, the status of
//                                 the running request, ProcessRequest, QueueAndWait, RunOnWorker
//   command_table.h               HelperCommandRow, the command groups, FindHelperCommand
//   result_builders.h             HelperResults: parameter reading, the fixed refusals, the
//                                 target changelist, paths to UIDs, editor file states, the
//                                 pending-operation and changelist lists, file-operation results
//   helper_paths.h                HelperPaths: NormalizeFullPath, IsUnderWorkspace,
//                                 NormalizeWorkspacePath, file and directory UIDs
//
// commands/  the command groups, each with its rows
//   file_commands.cpp             MarkForAdd, MarkForDelete, MarkForEdit, Move, Revert, Save,
//                                 RefreshWorkspace, ReconcileStatus (FileCommandRows)
//   reconcile_status.h            SummarizeReconcileStatus: the report of "ReconcileStatus"
//   status_commands.cpp           UpdateStatus, Sync, CleanWorkspace, EditWorkspace
//                                 (StatusCommandRows)
//   changelist_commands.cpp       CreateChangelist, EditChangelist, DeleteChangelist,
//                                 MoveToChangelist, ListChangelists, ShowChangelist,
//                                 UpdateChangelistsStatus, SubmitWorkspaceChangelist,
//                                 SubmitWorkspaceFiles (ChangelistCommandRows)
//   history_commands.cpp          ListOps, GetHistory, ShowRevision, UndoRevision
//                                 (HistoryCommandRows)
//   history_commands.h            BuildFileHistory: one file's revisions, newest first;
//                                 PendingOperationFilter: the users and file text of ListOps
//   stash_commands.cpp            StashChangelist, ListStashes, EditStash, DeleteStash,
//                                 RetrieveStash (StashCommandRows)
//   stash_commands.h              StashScope, MatchesStashId, StashVisibility,
//                                 ApplyTagReplacement: the rules the stash commands share
//   attachment_commands.cpp       the twelve attachment commands on submitted changelists,
//                                 workspace changelists and stashes (AttachmentCommandRows)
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
