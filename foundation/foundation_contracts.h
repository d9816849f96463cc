// The foundation library's records, added to the shared contract set and (for those that travel
// in an envelope) to the record type registry. Called once at start-up.
#pragma once

namespace vscm {

void RegisterFoundationContracts();

}  // namespace vscm
