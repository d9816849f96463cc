/*
 * Hands the library's start-up registration on to the record catalogue.
 */
#include "helper/helper_contracts.h"

#include "helper/records/helper_record_types.h"

namespace vscm {

void RegisterWorkspaceHelperContracts() { RegisterWorkspaceHelperRecordContracts(); }

}  // namespace vscm
