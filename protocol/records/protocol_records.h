// Adds the protocol's request and result records to the shared contract set and the envelope
// type registry: every declared row of the request table, the group bases and the results.
#pragma once

namespace vscm {

// Start-up only, before any JSON is written or read; RegisterProcessComponents calls it.
void RegisterProtocolRecordContracts();

}  // namespace vscm
