// Requires: foundation, protocol, contracts. Provides: the workspace engine's core: the request
// kinds and typed requests, the worker thread with its two queues, the named mutexes that hold
// across processes, the workspace object with its parameters, paths and stored metadata
// (file revisions, workspace changelists), the changelist operations, the signed-in user's
// access levels and the server-version check, and the editing of the preferred file servers.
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
// changelists/  grouping the files with pending operations
//   (Workspace methods, declared in engine/workspace.h: create, edit, delete, move, revert)
//
// access/  what the signed-in user may do
//   workspace_access.h           WorkspaceAccess, ComputeAccessLevels, RepositoryLinkAccess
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
