// Adds the protocol library's records to their contract sets and the envelope type registry.
#pragma once

namespace vscm {

// Start-up only, before any JSON is written or read; RegisterProcessComponents calls it.
void RegisterProtocolContracts();

}  // namespace vscm
