#include "cli/startup.h"

#include <mutex>

#include "cli/records/front_end_contracts.h"
#include "contracts/contracts_contracts.h"
#include "foundation/crypto/crypto.h"
#include "foundation/foundation_contracts.h"
#include "foundation/json/contract_set.h"
#include "helper/helper_contracts.h"
#include "protocol/protocol_contracts.h"
#include "protocol/records/protocol_records.h"
#include "workspace/workspace_contracts.h"

namespace vscm {

void RegisterProcessComponents() {
  static std::once_flag once;
  std::call_once(once, [] {
    Crypto::StartForProcess();
    // Each library adds the records it owns, lowest layer first.
    RegisterFoundationContracts();
    RegisterProtocolContracts();
    RegisterProtocolRecordContracts();
    RegisterContractsContracts();
    RegisterWorkspaceContracts();
    RegisterWorkspaceHelperContracts();
    RegisterFrontEndContracts();

    // Each component adds its own set after the shared one; lookups search newest first.
    AotJsonMetadata::RegisterContext(&AotJsonContext::Default());
    AotJsonMetadata::RegisterContext(&VorlenFileServerJsonContext::Default());
    AotJsonMetadata::RegisterContext(&WorkspaceJsonContext::Default());
    AotJsonMetadata::RegisterContext(&WorkspaceHelperJsonContext::Default());
    AotJsonMetadata::RegisterContext(&VscmJsonContext::Default());
  });
}

}  // namespace vscm
