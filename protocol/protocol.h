// Requires: foundation. Provides: the protocol model: result records, the display texts of their
// codes, request-field validation, the shared records of history and work in progress, and (as
// they land) requests and the client. Used by:
// contracts, server, fileserver, workspace, helper, cli.
//
// Public headers:
//   vorlen_result.h        VorlenResult, the base of every result record
//   error_code_translator.h  ErrorCodeTranslator, display texts of result codes
//   validation.h           Validation, the checks of names, texts and thumbprints in requests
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
//   protocol_contracts.h   RegisterProtocolContracts
#pragma once
