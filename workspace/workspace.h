// Requires: foundation, protocol, contracts. Provides: the workspace engine's core: the request
// kinds and typed requests, the worker thread with its two queues, the named mutexes that hold
// across processes, the workspace object with its parameters, paths and stored metadata
// (file revisions, workspace changelists), the file and directory index, the repository links
// with their changelist history (binary digest and JSON batches), the folder history, the
// changelist tags, the stash lists, the ignore rules, the reconcile, the file watcher, the
// copy of the pending file operations, the changelist operations, the signed-in user's access
// levels and the server-version check, the editing of the preferred file servers, the refresh,
// pull and sync of files from the server and its file servers, the submission with its push
// to a file server, stashes with their retrieval, attachments, the merge-resolution sessions,
// and the undo of a submitted changelist.
// Used by: helper, cli.
//
// Public headers, by folder:
//
// requests/  what callers queue
//   request_kind.h               RequestKind, the one table of kinds, classes and titles
//   request.h                    Request, the base: progress, status texts, result, flags
//   workspace_requests.h         WorkspaceRequest and the typed request classes
//
// locking/  exclusion between workspace objects and processes
//   named_mutex.h                NamedMutex (flock, abandoned-owner detection), InUseMark
//   workspace_mutex_table.h      WorkspaceMutexTable, the work and lifetime mutex names
//
// metadata/  the stored state under "<data>workspaces/<name>"
//   workspace_paths.h            WorkspacePaths, NormalizeWorkspaceRootPath
//   file_revisions.h             FileRevisions: oodf, FilesDeleted, Revisions, LastAccessTimes
//   workspace_change_list_store.h  WorkspaceChangeListStore ("workspacecls/cls.json")
//
// index/  every file and folder the workspace knows, in memory
//   workspace_file_flags.h       WorkspaceFileFlag, the one table of the 24 flags
//   workspace_directory.h        WorkspaceDirectory: children, flag counters up to the root
//   workspace_file.h             WorkspaceFile: flags, revision history, names from the chain
//   workspace_index.h            WorkspaceIndex: UID maps, creation, have-revisions, the match
//                                of disk content to a revision
//
// links/  the folders bound to repository branches
//   repository_link.h            RepositoryLink: description, folders, files by RUID, sub-links
//   repository_link_set.h        RepositoryLinkSet: loading, nesting, changelists applied to
//                                files, the processing of received changelists
//
// history/  what the links remember of their branches
//   digest_format.h              DigestImage, EncodeDigest, DecodeDigest: the one layout
//   change_list_digest.h         BuildDigestImage, SaveDigestBin, ReadDigestBin
//   change_list_batches.h        the JSON batches: SplitIntoBatches, Save and Read
//   folder_history.h             FolderHistory ("FolderHistory.json")
//   change_list_tags.h           ChangeListTags ("ChangelistTags.json")
//
// stashes/  work put aside, shared by a user's workspaces on one server
//   stash_lists.h                StashLists: the local and remote stash maps
//   workspace_stashes.h          WorkspaceStashes: kinds 49 to 51, the remote stash cache
//   stash_retrieval.h            StashRetrieval: kind 52, a stash brought back into the work
//
// attachments/  files hung on changelists, workspace changelists and stashes
//   workspace_attachments.h      WorkspaceAttachments: kinds 53 to 64, the record stores
//
// fileops/  the pending file operations of the linked branches, everyone's
//   pending_file_operations.h    PendingFileOperations: by id, by file, per link (FileOpsLock)
//   file_ops_store.h             SaveLinkFileOps, LoadLinkFileOps ("fileops/ops.json")
//   (Workspace methods, declared in engine/workspace.h: record, remove, lookups, the state
//   after a submission, the refresh from the server, dropping files nothing keeps)
//
// changelists/  grouping the files with pending operations
//   (Workspace methods, declared in engine/workspace.h: create, edit, delete, move, revert)
//
// selection/  what a selection of folders and files denotes
//   workspace_selection.h        WorkspaceSelection, RepositoryLinkAndFiles, SelectionFilter
//
// marking/  opening files for add, edit, delete and add-or-edit
//   file_marking.h               FileMarking: the table of kinds, operations built per file
//
// move/  moving files and folders as delete-and-add pairs
//   file_move.h                  FileMove, and the folder cleaning that revert shares
//
// revert/  throwing pending operations away and putting the files back
//   file_revert.h                FileRevert
//
// access/  what the signed-in user may do
//   workspace_access.h           WorkspaceAccess, ComputeAccessLevels, RepositoryLinkAccess
//
// ignore/  the ".vscmignore" rules of each link
//   workspace_ignore_rules.h     WorkspaceIgnoreRules, WorkspaceIgnoreRuleSet (IsIgnored)
//   ignore_rule_loader.h         IgnoreRuleLoader: reload per link, inheritance, the flags
//
// reconcile/  the disk compared with the file model
//   local_file_status.h          StatLocalFile, ListLocalDirectory, ListLocalTree (parallel)
//   workspace_reconciler.h       WorkspaceReconciler: per file, directory walk, extra files
//
// watcher/  changes made by other programs
//   file_watcher.h               FileWatcher, the inotify layer (recursive, overflow, on/off)
//   watcher_event_router.h       WatcherEventRouter: events into reconcile and reload work
//
// settings/  the workspace's own settings
//   file_server_preferences.h    ApplyFileServerPreferences, the preferred-file-server rules
//
// sync/  the server's state and the files brought into the workspace
//   workspace_sync.h             WorkspaceSync: the refresh, the pull of files (into the
//                                workspace, Tmp or an export folder), the block pull of granted
//                                files, the sync to a changelist; BlockPullTexts
//   (Workspace methods, declared in engine/workspace.h: file-server endpoints and data
//   connections, the branch check of the login)
//
// submit/  the submission of pending operations and the push of their content
//   workspace_submitter.h        WorkspaceSubmitter: kinds 5 and 6, the local checks, the
//                                push contract (shared by stash and attachment uploads)
//
// merge/  merge-resolution sessions: what must be merged before a changelist is submitted
//   merge_session_store.h        MergeResolutionSessionStore: sessions.json, the session lock,
//                                create, list, read, refresh, cancel, prune, the submit guard,
//                                the recovery stash
//   merge_planner.h              MergeResolutionPlanning: the advance-to-latest and reverse
//                                cherry-pick planners, intents, actions, plan validations
//   merge_item_files.h           MergeResolutionItemFiles: checkpoints, outputs, fingerprints,
//                                the drift rules
//   merge_recovery_stashes.h     MergeRecoveryStashes, what a recovery needs of the stashes
//   engine_recovery_stashes.h    EngineRecoveryStashes, the workspace's stash engine behind it
//
// undo/  a submitted changelist turned back into pending work
//   revision_undo.h              RevisionUndo: kind 18, the local-state and plan checks, the
//                                download of old revisions, the roll-back
//   undo_revision_result.h       Workspace::UndoRevisionResult and its entries
//
// engine/  the workspace object and its worker thread
//   initialization_params.h      WorkspaceInitializationParams
//   engine_services.h            InPlaceRun, WorkerClient, EngineNotification: what the areas'
//                                services hold to reach back into the engine
//   workspace.h                  Workspace: Initialize, queues, dispatcher, Shutdown
//   sign_in_token.h              AcquireWorkspaceSignInToken, the login's identity-provider answer
//
// (top)  the library's own registration
//   workspace_contracts.h        RegisterWorkspaceContracts
#pragma once
