#include "foundation/foundation_contracts.h"

#include "foundation/aot_type_registry.h"
#include "foundation/contract_set.h"
#include "foundation/crypto.h"

namespace vscm {

void RegisterFoundationContracts() {
  ContractSet& shared = AotJsonContext::Default();
  shared.Add<VorlenKey>();
  shared.Add<Crypto::EncryptionObject>();
  shared.Add<Crypto::PPKObjectWrapper>();
  AotTypeRegistry::Add<VorlenKey>();
}

}  // namespace vscm
