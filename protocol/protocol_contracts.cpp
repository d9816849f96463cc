#include "protocol/protocol_contracts.h"

#include "foundation/aot_type_registry.h"
#include "foundation/contract_set.h"
#include "foundation/version.h"
#include "protocol/data_model_contracts.h"
#include "protocol/vorlen_result.h"
#include "protocol/work_model_contracts.h"

namespace vscm {

void RegisterProtocolContracts() {
  ContractSet& aot = AotJsonContext::Default();
  aot.Add<VorlenResult>();
  aot.Add<Version>();
  // The front end reads and writes versions through its own set as well.
  VscmJsonContext::Default().Add<Version>();

  AotTypeRegistry::Add<VorlenResult>();

  RegisterDataModelContracts();
  RegisterWorkModelContracts();
}

}  // namespace vscm
