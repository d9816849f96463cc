// The records of history and work in progress (changelists, pending operations, stashes,
// workspace changelists and descriptions, ignore rules, tools, merge-resolution sessions) and
// their collections in the shared contract set, and those that travel in envelopes in the
// record type registry; called once at start-up.
#pragma once

namespace vscm {

void RegisterWorkModelContracts();

}  // namespace vscm
