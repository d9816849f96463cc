// Untrusted bytes from a peer of the file server's data listener: a real listener on 127.0.0.1
// port 0 routes its connections to the file server's transfer contracts. Each input registers a
// push contract (two files) and a pull contract (one stored file), both naming the certificate
// the raw client presents, and is then played as a list of steps, each one byte of kind, two
// bytes of length (little-endian) and that many bytes of payload:
//   0 raw bytes as they are (headers, partial frames);
//   1 a frame around the payload (bit 3 of the kind: a raw-data frame);
//   2 the first command: FileServerAuthPush for the push contract, or, with bit 3,
//     FileServerAuthPull for the pull contract; with bit 4 the payload's first eight bytes
//     (little-endian) name the contract instead;
//   3 InitiatePushRequest for the push contract;
//   4 a PushFileTransferBlockRequest read from the payload "<raw size> <JSON>", where "<id>"
//     stands for the push contract's id; with bit 3 a raw frame of that size goes first;
//   5 PullFileTransferBlockRequest for the pull contract (bit 3: Terminate);
//   6 a wait for the answers so far;
//   7 a new connection.
// Nothing may crash or hang; nothing may be written outside the push contract's folder; and the
// peer never hears more answers of a kind than it sent requests of it (the file server's own
// FileTransferContinue notes on a push aside).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cli/startup.h"
#include "fileserver/storage/file_server_storage.h"
#include "fileserver/transfer/transfer_contracts.h"
#include "foundation/crypto/uid.h"
#include "foundation/json/json_text.h"
#include "foundation/net/auth.h"
#include "foundation/net/internal/frame_reader.h"
#include "foundation/net/tcp_connection_listener.h"
#include "foundation/text/log_manager.h"
#include "fuzz/internal/fuzz_input.h"
#include "fuzz/internal/raw_tls_client.h"
#include "protocol/records/block_transfer_records.h"
#include "protocol/records/transfer_contract_records.h"
#include "tests/fileserver/transfer/transfer_test_util.h"

namespace {

namespace fs = std::filesystem;
using vscm::fuzzing::RawTlsClient;
using namespace std::chrono_literals;

constexpr int kMaxSteps = 24;
constexpr size_t kMaxRawBytes = 1 << 16;
// Relative to the file server's base path: where the push contract writes, and the stored file
// the pull contract serves.
constexpr char kPushFolder[] = "s/repos/r/main";
constexpr char kStoredFile[] = "s/repos/r/stable/x.txt,1";

// The data plane of one file server, made once per process. Its contracts never expire by
// themselves; each input ends them.
struct DataPlane {
  fs::path top = vscm::fuzzing::ProcessFolder("file-server-data");
  std::string base;
  std::unique_ptr<vscm::FileServerStorage> storage;
  std::unique_ptr<vscm::TransferContracts> contracts;
  std::unique_ptr<vscm::TcpConnectionListener> listener;
  uint64_t next_id = 1;

  DataPlane() {
    vscm::RegisterProcessComponents();
    std::error_code ec;
    fs::remove_all(top, ec);
    (void)vscm::LogManager::Configure((top / "log/FileServer.log").string(), false);
    base = vscm::FileServerStorage::BasePathFor((top / "storage").string(), "FS1");
    storage = std::make_unique<vscm::FileServerStorage>(base, "FS1");
    storage->Open([](const std::string&) {});
    vscm::fuzzing::WriteFile(base + kStoredFile, std::string(70000, 'p'));
    if (!storage->RegisterFileRevision(kStoredFile)) std::abort();
    contracts = std::make_unique<vscm::TransferContracts>(
        base, storage.get(), &vscm::LogManager::GetLogger("FileServerDataFuzz"),
        [](const vscm::TransferCompletionReport&) { return vscm::ResultCode::Ok; },
        vscm::TransferContractsOptions{std::chrono::milliseconds(0), {}});
    listener = std::make_unique<vscm::TcpConnectionListener>("FileServerDataFuzz", 0);
    listener->AuthenticateConnection = [this](vscm::TcpConnection& c) {
      return contracts->AuthenticateConnection(c);
    };
    listener->OnConnectionLost = [](vscm::TcpConnection&) {};
    if (!listener->Start()) std::abort();
  }
  // The listener goes first: its connections call into the contracts.
  ~DataPlane() { listener->Stop(); }
};

DataPlane& Plane() {
  static DataPlane plane;
  return plane;
}

// What one input sent and heard, by kind.
struct Tally {
  int initiates = 0, blocks = 0, pulls = 0;
  int initiate_answers = 0, block_answers = 0, pull_answers = 0;
  // All waits of one input end by then.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + 400ms;

  std::chrono::milliseconds Wait(std::chrono::milliseconds at_most) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return std::max(0ms, std::min(at_most, left));
  }
};

// Reads what has come within `wait` after the last frame, counting the answers.
void Drain(RawTlsClient& client, Tally& tally, std::chrono::milliseconds wait) {
  while (auto frame = client.ReadFrame(tally.Wait(wait))) {
    if (frame->kind != static_cast<int32_t>(vscm::FrameKind::kCommand)) continue;
    auto record = vscm::DecodeCommandPayload(frame->payload);
    if (!record.ok()) continue;
    const vscm::Record* r = record->get();
    if (dynamic_cast<const vscm::InitiatePushResult*>(r)) ++tally.initiate_answers;
    if (dynamic_cast<const vscm::PullFileTransferBlockResult*>(r)) ++tally.pull_answers;
    if (const auto* b = dynamic_cast<const vscm::PushFileTransferBlockResponse*>(r)) {
      if (b->Code != vscm::ResultCode::FileTransferContinue) ++tally.block_answers;
    }
  }
}

void Check(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "file_server_data_fuzz: %s\n", what);
  std::abort();
}

std::unique_ptr<RawTlsClient> Connect(const DataPlane& plane) {
  auto client = std::make_unique<RawTlsClient>(plane.listener->LocalPort());
  Check(client->connected(), "the handshake of a fresh connection failed");
  return client;
}

void Authenticate(RawTlsClient& client, uint8_t kind, std::string_view payload, uint64_t push,
                  uint64_t pull) {
  uint64_t id = kind & 8 ? pull : push;
  if (kind & 16) {
    id = 0;
    for (size_t i = 0; i < std::min<size_t>(8, payload.size()); ++i) {
      id |= static_cast<uint64_t>(static_cast<uint8_t>(payload[i])) << (8 * i);
    }
  }
  if (kind & 8) {
    vscm::FileServerAuthPull auth;
    auth.User = "alice";
    auth.ContractId = id;
    client.WriteRecord(auth);
  } else {
    vscm::FileServerAuthPush auth;
    auth.User = "alice";
    auth.ContractId = id;
    client.WriteRecord(auth);
  }
}

// `text` with every "<id>" replaced by `id`.
std::string WithId(std::string text, uint64_t id) {
  const std::string value = std::to_string(id);
  for (size_t at = text.find("<id>"); at != std::string::npos;
       at = text.find("<id>", at + value.size())) {
    text.replace(at, 4, value);
  }
  return text;
}

void SendBlock(RawTlsClient& client, Tally& tally, uint8_t kind, std::string_view payload,
               uint64_t id) {
  const size_t space = payload.find(' ');
  if (space == std::string_view::npos || space > 6) return;
  auto request = vscm::Utils::DeserializeJson<vscm::PushFileTransferBlockRequest>(
      WithId(std::string(payload.substr(space + 1)), id));
  if (!request.ok() || !request->has_value()) return;
  if (kind & 8) {
    const size_t raw = std::min<size_t>(
        std::strtoul(std::string(payload.substr(0, space)).c_str(), nullptr, 10), kMaxRawBytes);
    client.WriteFrame(std::string(raw, 'r'), vscm::FrameKind::kRawData);
  }
  if (client.WriteRecord(**request)) ++tally.blocks;
}

// The contracts of the data-plane tests, naming the raw client's certificate.
vscm::FileServerPushContractRequest PushContract(uint64_t id) {
  auto c = vscm::testing_util::PushContract(id, {{"/a.txt", 5}, {"/d/b.bin", 3}});
  c.ClientCertificateSha256Thumbprint =
      vscm::Utils::GetSha256ThumbprintFromCertificate(&RawTlsClient::OwnCertificate());
  return c;
}

vscm::FileServerPullContractRequest PullContract(uint64_t id) {
  auto c = vscm::testing_util::PullContract(id, {vscm::Utils::GenerateUID(kStoredFile)});
  c.Branch = "stable";
  c.ClientCertificateSha256Thumbprint =
      vscm::Utils::GetSha256ThumbprintFromCertificate(&RawTlsClient::OwnCertificate());
  return c;
}

// Every entry of the storage is the push folder's, on the way to it, the stored file (and the
// folders on its way), or a file of the storage's own at its top.
void CheckNothingWrittenOutside(const DataPlane& plane) {
  const fs::path base = fs::path(plane.base).lexically_normal();
  const fs::path push = (base / kPushFolder).lexically_normal();
  const fs::path stored = (base / kStoredFile).lexically_normal();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path p = it->path().lexically_normal();
    const std::string text = p.string();
    auto below = [&](const fs::path& folder) { return text.starts_with(folder.string() + "/"); };
    if (below(push) || p == stored) continue;
    if (it->is_directory() && (push.string().starts_with(text + "/") ||
                               stored.string().starts_with(text + "/") || p == push)) {
      continue;
    }
    if (p.parent_path() == base && it->is_regular_file()) continue;
    fprintf(stderr, "written outside the contract's folder: %s\n", text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DataPlane& plane = Plane();
  std::error_code ec;
  fs::remove_all(plane.base + kPushFolder, ec);
  const uint64_t push = plane.next_id++;
  const uint64_t pull = plane.next_id++;
  Check(plane.contracts->OnServerRegisterPushContract(PushContract(push)).Code ==
            vscm::ResultCode::Ok,
        "the push contract was refused");
  Check(plane.contracts->OnServerRegisterPullContract(PullContract(pull)).Code ==
            vscm::ResultCode::Ok,
        "the pull contract was refused");

  Tally tally;
  auto client = Connect(plane);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Steps 0 and 1 write bytes and frames; the rest are these.
  const auto step = [&](uint8_t kind, std::string_view payload) {
    switch (kind & 7) {
      case 2:
        Authenticate(*client, kind, payload, push, pull);
        break;
      case 3:
        if (client->WriteRecord(vscm::InitiatePushRequest(push))) ++tally.initiates;
        break;
      case 4:
        SendBlock(*client, tally, kind, payload, push);
        break;
      case 5:
        if (client->WriteRecord(vscm::PullFileTransferBlockRequest(pull, (kind & 8) != 0))) {
          ++tally.pulls;
        }
        break;
      case 6:
        Drain(*client, tally, 30ms);
        break;
      default:
        Drain(*client, tally, 30ms);
        client = Connect(plane);
        break;
    }
  };
  vscm::fuzzing::PlayInputSteps(input, kMaxSteps, client, step);
  Drain(*client, tally, 50ms);
  Check(tally.initiate_answers <= tally.initiates, "more push initiations answered than sent");
  Check(tally.block_answers <= tally.blocks, "more push blocks answered than sent");
  Check(tally.pull_answers <= tally.pulls, "more pull blocks answered than asked for");
  client.reset();
  // Every contract has been idle for the idle time of none: this ends them all, and their
  // combiners with them.
  plane.contracts->ExpireIdleContracts();
  CheckNothingWrittenOutside(plane);
  return 0;
}
