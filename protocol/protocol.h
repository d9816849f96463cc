// Requires: foundation. Provides: the protocol model: result records, the display texts of their
// codes, request-field validation, and (as they land) requests and the client. Used by:
// contracts, server, fileserver, workspace, helper, cli.
//
// Public headers:
//   vorlen_result.h        VorlenResult, the base of every result record
//   error_code_translator.h  ErrorCodeTranslator, display texts of result codes
//   validation.h           Validation, the checks of names, texts and thumbprints in requests
//   user_database.h        UserDatabase, User, UserGroup: users, groups and their look-ups
//   file_server_access.h   FileServerAccess, a file server's role for a repository
//   file_server_database.h FileServerDatabase, FileServerInfo, FileServerRepositoryBindings
//   server_rules.h         ServerRules and its levels, AccessLevel, the most specific rule
//   server_configuration.h ServerConfiguration, ServerIdContainer, RepositoryDesc, BranchDesc
//   oidc_configuration.h   OIDCConfiguration, the identity-provider settings
//   repository_map.h       RepositoryMap and its entries, RepositoryMaps
//   progression_tracker.h  ProgressionTracker, the progress of a workspace request
//   data_model_contracts.h RegisterDataModelContracts (called by RegisterProtocolContracts)
//   protocol_contracts.h   RegisterProtocolContracts
#pragma once
