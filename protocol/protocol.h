// Requires: foundation. Provides: the protocol model: result records, the display texts of their
// codes, request-field validation, and (as they land) requests and the client. Used by:
// contracts, server, fileserver, workspace, helper, cli.
//
// Public headers:
//   vorlen_result.h        VorlenResult, the base of every result record
//   error_code_translator.h  ErrorCodeTranslator, display texts of result codes
//   validation.h           Validation, the checks of names, texts and thumbprints in requests
//   protocol_contracts.h   RegisterProtocolContracts
#pragma once
