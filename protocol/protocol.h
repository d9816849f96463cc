// Requires: foundation. Provides: the protocol model: result records and their codes, program
// versions and their compatibility, code texts, request-field validation, (as they land) requests,
// validation and the client. Used by: contracts, server, fileserver, workspace, helper, cli.
//
// Public headers:
//   vorlen_result.h        VorlenResult, the base of every result record
//   version.h              Version, the program version and its compatibility rule
//   error_code_translator.h  ErrorCodeTranslator, display texts of result codes
//   validation.h           Validation, the checks of names, texts and thumbprints in requests
//   protocol_contracts.h   RegisterProtocolContracts
#pragma once
