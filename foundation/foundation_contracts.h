// Registration of the foundation library's records with the shared contract set and the
// envelope type registry; called once from the program's start-up.
#pragma once

namespace vscm {

void RegisterFoundationContracts();

}  // namespace vscm
