#include "foundation/foundation_contracts.h"

#include "foundation/aot_type_registry.h"
#include "foundation/auth.h"
#include "foundation/contract_set.h"
#include "foundation/ping.h"
#include "foundation/tcp_connection.h"

namespace vscm {

void RegisterFoundationContracts() {
  ContractSet& aot = AotJsonContext::Default();
  aot.Add<TcpConnection::ObjectWrapper>();
  aot.Add<Auth>();
  aot.Add<FileServerAuthPush>();
  aot.Add<FileServerAuthPull>();
  aot.Add<Ping>();

  AotTypeRegistry::Add<Auth>();
  AotTypeRegistry::Add<FileServerAuthPush>();
  AotTypeRegistry::Add<FileServerAuthPull>();
  AotTypeRegistry::Add<Ping>();
}

}  // namespace vscm
