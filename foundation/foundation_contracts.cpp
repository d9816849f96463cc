#include "foundation/foundation_contracts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto/certificate_reference.h"
#include "foundation/crypto/crypto.h"
#include "foundation/files/file_stream_block.h"
#include "foundation/files/log_in_token.h"
#include "foundation/json/aot_type_registry.h"
#include "foundation/json/contract_set.h"
#include "foundation/json/dictionary.h"
#include "foundation/net/auth.h"
#include "foundation/net/ping.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/oidc/oidc_challenge.h"
#include "foundation/oidc/oidc_session_store.h"
#include "foundation/oidc/oidc_token_result.h"
#include "foundation/values/date_time.h"
#include "foundation/values/guid.h"
#include "foundation/values/result_code.h"

namespace vscm {
namespace {

// The plain values, and the lists, sets and maps of them, that records carry and stored files
// hold, so that each can also be written and read on its own.
void AddSharedValues(ContractSet& shared) {
  shared.Add<bool>("Boolean");
  shared.Add<Bytes>("ByteArray");
  // Read-only byte memory has the byte array's form; only the certificate record uses it.
  shared.Add<Bytes>("ReadOnlyMemoryByte");
  shared.Add<float>("Single");
  shared.Add<DateTime>("DateTime");
  shared.Add<std::optional<DateTime>>("NullableDateTime");
  shared.Add<DateTimeOffset>("DateTimeOffset");
  shared.Add<Guid>("Guid");
  shared.Add<UInt128>("UInt128");
  shared.Add<int32_t>("Int32");
  shared.Add<int64_t>("Int64");
  shared.Add<uint32_t>("UInt32");
  shared.Add<uint64_t>("UInt64");
  shared.Add<JsonHandle>("IntPtr");
  shared.Add<std::string>("String");
  shared.Add<ResultCode>("ResultCode");

  // A text array keeps null elements (the arguments of a result message); a text list holds
  // texts only.
  shared.Add<std::vector<std::optional<std::string>>>("StringArray");
  shared.Add<std::vector<std::string>>("ListString");
  shared.Add<std::vector<int32_t>>("ListInt32");
  shared.Add<std::vector<uint64_t>>("ListUInt64");
  shared.Add<Dictionary<std::string, std::string>>("DictionaryStringString");
  shared.Add<OIDCSessionStore::OIDCSessionStoreState::TokenMap>("DictionaryStringOIDCTokenResult");
  shared.Add<Dictionary<uint64_t, uint32_t>>("DictionaryUInt64UInt32");
  shared.Add<Dictionary<uint64_t, uint64_t>>("DictionaryUInt64UInt64");
  shared.Add<Dictionary<uint64_t, int64_t>>("DictionaryUInt64Int64");
  shared.Add<Dictionary<uint64_t, UInt128>>("DictionaryUInt64UInt128");
}

}  // namespace

void RegisterFoundationContracts() {
  ContractSet& shared = AotJsonContext::Default();
  shared.Add<VorlenKey>();
  shared.Add<Crypto::EncryptionObject>();
  shared.Add<Crypto::PPKObjectWrapper>();
  shared.Add<CertificateReference>();
  shared.Add<CertificateReference::Source>("Source");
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

  AddSharedValues(shared);

  AotTypeRegistry::Add<Auth>();
  AotTypeRegistry::Add<FileServerAuthPush>();
  AotTypeRegistry::Add<FileServerAuthPull>();
  AotTypeRegistry::Add<Ping>();
}

}  // namespace vscm
