// Requires: foundation. Provides: the protocol model: result records, the display texts of their
// codes, request-field validation, the shared records of history and work in progress, and (as
// they land) requests and the client. Used by:
// contracts, server, fileserver, workspace, helper, cli.
//
// Public headers, by folder:
//
// results/  result records, the display texts of their codes, request-field validation
//   vorlen_result.h        VorlenResult, the base of every result record
//   error_code_translator.h  ErrorCodeTranslator, display texts of result codes
//   validation.h           Validation, the checks of names, texts and thumbprints in requests
//   name_rules.h           NameRules, the name rules as the refusals that name them say them
//
// model/  the shared data model: users, groups, rules, maps, changelists, operations, stashes
//   user_database.h        UserDatabase, User, UserGroup: users, groups and their look-ups
//   file_server_access.h   FileServerAccess, a file server's role for a repository
//   file_server_database.h FileServerDatabase, FileServerInfo, FileServerRepositoryBindings
//   server_rules.h         ServerRules and its levels, AccessLevel, the most specific rule
//   server_configuration.h ServerConfiguration, ServerIdContainer, RepositoryDesc, BranchDesc
//   oidc_configuration.h   OIDCConfiguration, the identity-provider settings
//   repository_map.h       RepositoryMap and its entries, RepositoryMaps
//   progression_tracker.h  ProgressionTracker, the progress of a workspace request
//   data_model_contracts.h RegisterDataModelContracts (called by RegisterProtocolContracts)
//   string_interning.h     SharedString, the name-interning and verb converters
//   uint128_json_converter.h  UInt128JsonConverter, the quoted form of MD5 members
//   change_list.h          ChangeList with its operations, ChangeListAttachment
//   file_operation.h       FileOperation, FileOperationList, FileOperationSubmitInfo
//   stash_change_list.h    StashChangeList and its operations
//   workspace_cl.h         WorkspaceCL, a workspace changelist with its own lock
//   workspace_desc.h       WorkspaceDesc, the stored description of a workspace
//   ignore_rules.h         IgnoreRules, the ".vscmignore" rule sets
//   tool.h                 Tool, DiffMergeTools
//   merge_resolution.h     merge-resolution sessions, items, plans and their enumerations
//   work_model_contracts.h RegisterWorkModelContracts
//
// records/  request and result records by family, the request-code table, the request bases
//   request_type.h         eRequestType and the one table of request codes, records and groups
//   vorlen_request.h       VorlenRequest, the six group bases, VSCM_REQUEST
//   session_records.h      LoginRequest, LoginResult, LogInChallengeResponse*, LogOutRequest
//   certificate_records.h  the JSON shape of a login request's certificate and its parts
//   server_info_records.h  GetServerInfo*, GetOpenIdConnectConfiguration*, AllocateServerId*,
//                          GetLatestSoftwareVersionResult
//   user_admin_records.h   user and group administration requests, GetUserDatabase*
//   server_backup_records.h  GetServerBackupData*
//   repository_records.h   repository and branch administration, GetRepository*, GetDirectory*,
//                          GetIgnoreRulesResult
//   file_server_admin_records.h  CreateFSInfo, DeleteFSInfo, GetFSDatabase*, GetRepositoryFSInfo*
//   file_op_records.h      FileOp*, DeleteFileOp, CompleteSubmissionProcess, attachment and
//                          stash deletion, EditStashRequest
//   transfer_completion_records.h  FileTransferContractCompletionRequest,
//                          InitiatePullSessionResult
//   file_server_link_records.h  FileServerEvent, RaiseEventOnFileServersRequest, RegisterFS*
//   transfer_contract_records.h  FileServerPushContractRequest, FileServerPullContractRequest,
//                          FTFile, PushContractFolder and the attachment storage paths
//   block_transfer_records.h  InitiatePush*, PushFileTransferBlock*, PullFileTransferBlock*,
//                          PullFileBlockResponse
//   file_ops_query_records.h  QueryFileOpsChanged*, RequestFileOps*, SubmitFileOperations*,
//                          QuerySubmitProgress*
//   pull_records.h         RequestPullFiles*, RequestFilesResult
//   change_list_history_records.h  RequestChangeLists*
//   refresh_records.h      RefreshWorkspace*, WorkspaceRefreshRepositoryBranchRequestEntry
//   stash_records.h        QueryStash*, SubmitStashRequest, RequestPullStashFiles,
//                          StashFileTransferContractCompletionRequest, StashChangeListResult
//   attachment_key_requests.h  what the requests naming one attachment share
//   attachment_records.h   changelist and stash attachment listing, upload and download
//   access_admin_records.h  Set*Access*, SetFileMaximumRevisionsRequest
//   upload_records.h       Update*Database*, UpdateServerRules, UpdateFSInfo,
//                          UpdateOpenIdConnectConfiguration, UploadRepositoryMap
//   protocol_records.h     RegisterProtocolRecordContracts
//
// client/  the client connection to the central server and the workspace description files
//   vorlen_client.h        VorlenClient: connection, login and the request operations
//   data_transfer_client.h DataTransferClient: a data connection to a file server that pushes
//                          or pulls the blocks of one contract (PullSession: our names, bounded
//                          waits, Terminate on cancel, each file reported once in place); the
//                          workspace's transfers and the file server's replication use it
//   workspace_description_files.h  Utils::GetWorkspaceDescription and the workspaces/ folder
//
// (top)  the library's own registration
//   protocol_contracts.h   RegisterProtocolContracts
#pragma once
