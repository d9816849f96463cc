// Untrusted requests into the central server's handlers: any record of the request table, read
// from fuzzed JSON as a connection reads it, sent by a signed-in user to a server running in
// this process over its seeded storage. Input byte 0 picks the table row, byte 1 the user
// ("alice" the administrator, or "brian"), the rest is the record's JSON. Every request must get
// an answer (or end its connection, as a logout does) and nothing may be written beside the
// storage. The requests change what they reach (a deleted repository, a changed password): every
// few inputs, and whenever a seeded user can no longer sign in, the server starts again over the
// seeded storage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/json_text.h"
#include "foundation/net/internal/frame_reader.h"
#include "foundation/net/tcp_connection.h"
#include "fuzz/internal/fuzz_server.h"
#include "protocol/client/vorlen_client.h"
#include "protocol/records/access_admin_records.h"
#include "protocol/records/attachment_records.h"
#include "protocol/records/block_transfer_records.h"
#include "protocol/records/change_list_history_records.h"
#include "protocol/records/file_op_records.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/file_server_admin_records.h"
#include "protocol/records/file_server_link_records.h"
#include "protocol/records/pull_records.h"
#include "protocol/records/refresh_records.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/server_backup_records.h"
#include "protocol/records/server_info_records.h"
#include "protocol/records/session_records.h"
#include "protocol/records/stash_records.h"
#include "protocol/records/transfer_completion_records.h"
#include "protocol/records/transfer_contract_records.h"
#include "protocol/records/upload_records.h"
#include "protocol/records/user_admin_records.h"

namespace {

using vscm::fuzzing::FuzzServer;

// How many inputs run between two restarts over the seeded storage.
constexpr uint64_t kRestartEvery = 200;

// The envelope type name of every request record of the table.
const std::vector<std::string>& RequestTypeNames() {
  static const std::vector<std::string> names = {
#define VSCM_FUZZ_ROW_(code, value, record, group) vscm::record().GetTypeInfo().ObjectTypeName(),
#define VSCM_FUZZ_NONE_(code, value)
      VSCM_REQUEST_TYPES(VSCM_FUZZ_ROW_, VSCM_FUZZ_ROW_, VSCM_FUZZ_NONE_)
#undef VSCM_FUZZ_ROW_
#undef VSCM_FUZZ_NONE_
  };
  return names;
}

// One signed-in client per password user, signed in again once its connection ended. Null when
// the user cannot sign in any more (an earlier input deleted it or changed its password).
vscm::VorlenClient* ClientOf(FuzzServer& server, const FuzzServer::SeedUser& user) {
  static std::map<std::string, std::unique_ptr<vscm::VorlenClient>> clients;
  auto& client = clients[user.name];
  if (client && client->Connection() && client->Connection()->Connected() &&
      !client->Connection()->Faulted() && !client->Connection()->Terminated()) {
    return client.get();
  }
  client = std::make_unique<vscm::VorlenClient>();
  client->Initialize("fuzz", "127.0.0.1:" + std::to_string(server.port()));
  static std::map<std::string, vscm::VorlenKey> keys;
  if (!keys.contains(user.name)) {
    keys.emplace(user.name, *vscm::Crypto::GenerateVorlenKey(user.password));
  }
  auto r = client->Login(user.name, keys.at(user.name), false, nullptr, nullptr, {}, 0,
                         server.server().certificate()->Sha256Thumbprint(), nullptr);
  if (!r || r->Code != vscm::ResultCode::Ok || !client->Connection()) {
    client.reset();
    return nullptr;
  }
  return client.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzServer& server = FuzzServer::Get();
  if (size < 2) return 0;
  const auto& names = RequestTypeNames();
  vscm::TcpConnection::ObjectWrapper envelope;
  envelope.ObjectType = names[data[0] % names.size()];
  envelope.ObjectJson = std::string(reinterpret_cast<const char*>(data + 2), size - 2);
  auto text = vscm::Utils::SerializeJson(envelope);
  if (!text.ok()) return 0;
  auto record = vscm::DecodeCommandPayload(*text);
  if (!record.ok() || dynamic_cast<vscm::VorlenRequest*>(record->get()) == nullptr) return 0;
  // A record without a JSON form (a login request carrying a certificate) is never sent.
  if (!vscm::Utils::SerializeObjectToJsonString(**record)) return 0;

  static uint64_t inputs = 0;
  if (++inputs % kRestartEvery == 0) server.Restart();
  const FuzzServer::SeedUser& user = FuzzServer::kUsers[data[1] % 2];
  vscm::VorlenClient* client = ClientOf(server, user);
  if (client == nullptr) {
    server.Restart();
    client = ClientOf(server, user);
    if (client == nullptr) {
      fprintf(stderr, "%s cannot sign in to the seeded storage\n", user.name);
      std::abort();
    }
  }
  const std::shared_ptr<vscm::TcpConnection> connection = client->Connection();
  auto reply = connection->SendRequest(**record, std::chrono::seconds(8));
  if (!reply.ok() && connection->Connected() && !connection->Faulted() &&
      !connection->Terminated()) {
    fprintf(stderr, "no answer to %s: %s\n", envelope.ObjectType->c_str(),
            reply.status().message().c_str());
    std::abort();
  }
  if (!server.NothingWrittenOutsideTheStorage()) {
    fprintf(stderr, "%s wrote beside the storage\n", envelope.ObjectType->c_str());
    std::abort();
  }
  return 0;
}
