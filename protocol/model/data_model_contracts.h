// The shared data model's records and collections in the shared contract set, and those that
// travel in envelopes in the record type registry; called once at start-up.
#pragma once

namespace vscm {

void RegisterDataModelContracts();

}  // namespace vscm
