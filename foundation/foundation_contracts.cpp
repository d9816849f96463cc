#include "foundation/foundation_contracts.h"

#include "foundation/aot_type_registry.h"
#include "foundation/auth.h"
#include "foundation/certificate_reference.h"
#include "foundation/contract_set.h"
#include "foundation/crypto.h"
#include "foundation/file_stream_block.h"
#include "foundation/log_in_token.h"
#include "foundation/oidc_challenge.h"
#include "foundation/oidc_session_store.h"
#include "foundation/oidc_token_result.h"
#include "foundation/ping.h"
#include "foundation/tcp_connection.h"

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
  shared.Add<FileStreamBlock>();
  shared.Add<FileStreamBlock::Segment>();
  AotTypeRegistry::Add<FileStreamBlock>();
  shared.Add<TcpConnection::ObjectWrapper>();
  shared.Add<Auth>();
  shared.Add<FileServerAuthPush>();
  shared.Add<FileServerAuthPull>();
  shared.Add<Ping>();
  shared.Add<LogInToken>();

  AotTypeRegistry::Add<Auth>();
  AotTypeRegistry::Add<FileServerAuthPush>();
  AotTypeRegistry::Add<FileServerAuthPull>();
  AotTypeRegistry::Add<Ping>();
}

}  // namespace vscm
