// Requires: foundation, protocol, contracts. Provides: the workspace engine's core: the request
// kinds and typed requests, the worker thread with its two queues, the named mutexes that hold
// across processes, the workspace object with its parameters, paths and stored metadata
// (file revisions, workspace changelists), the ignore rules, the reconcile, the file watcher,
// and the editing of the preferred file servers.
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
// engine/  the workspace object and its worker thread
//   initialization_params.h      WorkspaceInitializationParams
//   workspace.h                  Workspace: Initialize, queues, dispatcher, Shutdown
//   sign_in_token.h              AcquireWorkspaceSignInToken, the login's identity-provider answer
//
// (top)  the library's own registration
//   workspace_contracts.h        RegisterWorkspaceContracts
#pragma once
