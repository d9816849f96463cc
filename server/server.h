// Requires: fileserver, contracts (and through them protocol and foundation).
// Provides: the central server: start-up and status; its stored state under one base path (the
// server-level files, the key map and its pass phrase, the id sequence, stashes and their
// attachment metadata, the repository scan); stashes with their contracts and attachments; the
// request intake with its queue, keep-alive and dispatch by family; the login with password
// and identity-provider challenges and sessions; the repositories with their threads, branch
// storage, file model, access checks, pending file operations, submissions, changelist pages,
// file pulls, refresh, directory listings and changelist attachments; the administration of
// users and groups, repositories, branches and access rules, file-server records, repository
// maps and identity-provider settings; the registered file servers, the events raised on them,
// their backup data, and "FS-DEFAULT".
// Used by: cli (host-server), tests, bench.
//
// Public headers, by folder:
//
// startup/  the server object, its start-up parameters and status, the in-process file server
//   vorlen_server.h        VorlenServer, VorlenServerOptions: Initialize, the start-up sequence,
//                          AddRequest, ProcessRequest, Shutdown, ids and keys
//   init_params.h          VorlenServerInitParams (VorlenServer::InitParams) and its defaults
//   server_status.h        VorlenServerStatus, StatusChangedHandler, StatusHandlerList
//   default_file_server.h  DefaultFileServer, what the server needs of "FS-DEFAULT"
//
// fileservers/  the registered file servers, events raised on them, backup data, "FS-DEFAULT"
//   file_server_connections.h  FileServerConnections, FileServerConnection,
//                          FileServerConnectionsPerRepository: links by registration, roles
//   in_process_file_server.h  InProcessFileServer, the real "FS-DEFAULT" (the default factory)
//
// contracts/  file-transfer contracts as the server makes and sends them
//   file_transfer_contracts.h  file_transfer_contracts:: ids, tokens, keys, stored-file UIDs,
//                          MakePushContract, MakePullContract, AttachmentFile, PullFilesResult,
//                          IsFileServerLogin, SendContract; SubmissionContracts
//
// stashes/  the stash family of requests
//   stash_requests.h       StashRequests: submission with its push contract and completion,
//                          progress, edit, change and stash queries, deletion, pulls, owner and
//                          viewer access, and the attachments of stashes
//
// storage/  the stored files of the server level and the counters kept with them
//   server_state.h         ServerState: the storage half of start-up (create or load, ids)
//   server_paths.h         ServerPaths, the path table under the base path
//   server_store.h         ServerStore: loaders, atomic savers, the key map, cached JSON texts
//   keys_passphrase.h      ResolveKeysPassphrase, the per-installation secret of "keys"
//   server_id_sequence.h   ServerIdSequence: server ids and file-operation ids
//   stash_store.h          StashStore: stashes and stash attachment metadata as loaded
//   repository_scan.h      ScanRepositories, HighestStoredChangeListId
//
// intake/  between the wire and the handlers
//   request_context.h      RequestContext: one request in flight, its result and its delivery
//   connection_session.h   ConnectionSession, PendingLoginChallenge: per-connection state
//   keep_alive_scheduler.h KeepAliveScheduler: Pings on the connections of pending requests
//   result_sender.h        ResultSender: the threads that write results with a step after the
//                          send (a refused login, a logout)
//   worker_state_gate.h    WorkerStateGate: reads of the worker's state from other threads
//                          while the worker is between requests
//   (vorlen_server_intake.cpp holds VorlenServer's authentication, intake and dispatch)
//
// login/  sign-in of connections
//   login_service.h        LoginService, IdTokenValidator: challenges, answers, sessions, logout
//
// branches/  repositories and their branches
//   repository.h           Repository: the "Vorlen::<repository>" thread and queue, branch
//                          loading, creation and deletion
//   branch.h               Branch: stored changelists and digests, attachment metadata and the
//                          changelist attachment requests, the file model, the access chain,
//                          pending file operations, submissions, history pages, pulls and
//                          directory listings, its request table
//   submission_change_list.h  SubmissionChangeList: a changelist in flight
//   branch_services.h      BranchServices, what a branch takes from its server
//   file_entry.h           FileEntry, DirectoryEntry: the files and folders a branch has held
//   internal/hash_room.h   MakeRoomFor: a hash table sized once before many entries go in
//   internal/heap_release.h  HeapRelease: the heap's free pages back to the system after a
//                          large submission or a long history read
//
// admin/  administration requests (no public headers: they are members of VorlenServer;
//   internal/admin_answers.h holds the short forms the handlers answer with)
//   (user_admin.cpp holds the administrator right, the user and group handlers and the push of
//   the user database to every branch and file server)
//   file_server_admin.cpp  file-server records with their accounts, repository bindings, and
//                          the push of the file-server database to every branch and file server
//   repository_map_admin.cpp  repository-map uploads
//   identity_admin.cpp     the identity-provider settings
//   internal/admin_answers.h  the answers and request views the handlers share
//   (repository_admin.cpp holds repository creation and deletion, branch deletion with its
//   files, the group levels and revision limits of the rule tree, the repository-level access
//   test and the push of the rules to every branch and file server)
#pragma once
