// The foundation's records in the shared contract set and the envelope registry; called once at
// process start-up, before the contract sets are registered.
#pragma once

namespace vscm {

void RegisterFoundationContracts();

}  // namespace vscm
