#include "foundation/foundation_contracts.h"

#include "foundation/aot_type_registry.h"
#include "foundation/certificate_reference.h"
#include "foundation/contract_set.h"
#include "foundation/crypto.h"
#include "foundation/oidc_challenge.h"
#include "foundation/oidc_session_store.h"
#include "foundation/oidc_token_result.h"

namespace vscm {

void RegisterFoundationContracts() {
  ContractSet& shared = AotJsonContext::Default();
  shared.Add<VorlenKey>();
  shared.Add<Crypto::EncryptionObject>();
  shared.Add<Crypto::PPKObjectWrapper>();
  shared.Add<CertificateReference>();
  shared.Add<CertificateReference::Source>();
  shared.Add<OIDCChallenge>();
  shared.Add<OIDCTokenResult>();
  shared.Add<OIDCSessionStore::OIDCSessionStoreState>();
  AotTypeRegistry::Add<VorlenKey>();
  AotTypeRegistry::Add<CertificateReference>();
}

}  // namespace vscm
