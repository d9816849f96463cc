#include "foundation/foundation_contracts.h"

#include "foundation/crypto/certificate_reference.h"
#include "foundation/crypto/crypto.h"
#include "foundation/files/file_stream_block.h"
#include "foundation/files/log_in_token.h"
#include "foundation/json/aot_type_registry.h"
#include "foundation/json/contract_set.h"
#include "foundation/net/auth.h"
#include "foundation/net/ping.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/oidc/oidc_challenge.h"
#include "foundation/oidc/oidc_session_store.h"
#include "foundation/oidc/oidc_token_result.h"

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
