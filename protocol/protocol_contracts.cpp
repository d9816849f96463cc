#include "protocol/protocol_contracts.h"

#include "foundation/json/aot_type_registry.h"
#include "foundation/json/contract_set.h"
#include "foundation/values/version.h"
#include "protocol/model/data_model_contracts.h"
#include "protocol/model/work_model_contracts.h"
#include "protocol/results/vorlen_result.h"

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
