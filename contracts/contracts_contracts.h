// Adds the stored-data records of the contracts library to their contract sets.
#pragma once

namespace vscm {

// Start-up only, before any JSON is written or read; RegisterProcessComponents calls it.
void RegisterContractsContracts();

}  // namespace vscm
