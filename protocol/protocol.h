// Requires: foundation. Provides: the protocol model: result records and their codes, program
// versions and their compatibility, (as they land) requests, validation and the client.
// Used by: contracts, server, fileserver, workspace, helper, cli.
//
// Public headers:
//   vorlen_result.h        VorlenResult, the base of every result record
//   protocol_contracts.h   RegisterProtocolContracts
#pragma once
