// Helpers for data-plane tests: a file server's data plane behind a real loopback listener, and
// a client data connection that pushes or pulls blocks as a workspace would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fileserver/storage/file_server_storage.h"
#include "fileserver/transfer/transfer_contracts.h"
#include "foundation/crypto/certificate.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_stream_splitter.h"
#include "foundation/net/auth.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/net/tcp_connection_listener.h"
#include "tests/foundation/net/tcp_connection_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm::testing_util {

// The client's certificate, and another one the contracts do not name.
inline std::shared_ptr<const Certificate> ClientCertificate(int which = 0) {
  static const std::shared_ptr<const Certificate> certs[2] = {
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("Client").value()),
      std::make_shared<const Certificate>(Certificate::CreateSelfSigned("Other").value())};
  return certs[which];
}

// `size` pseudo-random bytes: a 64 KiB pattern of `seed`, each copy shifted by its position,
// so no two blocks of a file are alike.
inline void WriteBytes(const std::filesystem::path& path, int64_t size, uint8_t seed) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<char> pattern(1 << 16);
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : pattern) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  for (int64_t done = 0, copy = 0; done < size; ++copy) {
    const int64_t n = std::min<int64_t>(size - done, static_cast<int64_t>(pattern.size()));
    pattern[static_cast<size_t>(copy % 4096)] ^= static_cast<char>(copy);
    out.write(pattern.data(), n);
    done += n;
  }
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The data plane of file server "FS1" over a temporary base path, reached on a loopback port.
class DataPlaneFixture {
 public:
  explicit DataPlaneFixture(std::chrono::milliseconds idle = std::chrono::seconds(60))
      : base_(FileServerStorage::BasePathFor(dir_.path().string(), "FS1")),
        storage_(base_, "FS1"),
        contracts_(
            base_, &storage_, &LogManager::GetLogger("DataPlaneTest"),
            [this](const TransferCompletionReport& r) {
              std::lock_guard lock(mu_);
              reports_.push_back(r);
              return ResultCode::Ok;
            },
            TransferContractsOptions{idle}),
        listener_("DataPlaneTest", 0, testing::TestCertificate()) {
    storage_.Open([](const std::string&) {});
    listener_.AuthenticateConnection = [this](TcpConnection& c) {
      return contracts_.AuthenticateConnection(c);
    };
    listener_.OnConnectionLost = [](TcpConnection&) {};
    listener_.Start();
  }
  ~DataPlaneFixture() { listener_.Stop(); }

  const std::string& base() const { return base_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  FileServerStorage& storage() { return storage_; }
  TransferContracts& contracts() { return contracts_; }
  int port() const { return listener_.LocalPort(); }
  std::vector<TransferCompletionReport> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  TempDir dir_;
  std::string base_;
  FileServerStorage storage_;
  std::mutex mu_;
  std::vector<TransferCompletionReport> reports_;
  TransferContracts contracts_;
  TcpConnectionListener listener_;
};

// A push contract of server "S", repository "R", branch "main", for `files` (name, size).
inline FileServerPushContractRequest PushContract(
    uint64_t id, const std::vector<std::pair<std::string, int64_t>>& files) {
  FileServerPushContractRequest c;
  c.Id = id;
  c.Username = "alice";
  c.Token = 77;
  c.ServerName = "S";
  c.Repository = "R";
  c.Branch = "main";
  for (const auto& [name, size] : files) {
    FTFile f;
    f.Filename = name;
    f.Revision = 1;
    f.Size = size;
    c.FilesToTransfer->push_back(f);
  }
  c.ClientCertificateSha256Thumbprint =
      Utils::GetSha256ThumbprintFromCertificate(ClientCertificate().get());
  return c;
}

// One client data connection; commands and raw frames it receives wait in queues.
class DataClient {
 public:
  explicit DataClient(int port, const Auth& auth, int certificate = 0)
      : connection_(TcpConnection::Create(nullptr, TcpConnectionFrameLimits::Default,
                                          TcpConnectionTimeouts::Default)) {
    connection_->set_OnReceiveCommand([this](TcpConnection&, std::unique_ptr<Record> r) {
      std::lock_guard lock(mu_);
      commands_.push_back(std::move(r));
      cv_.notify_all();
    });
    connection_->set_OnReceiveRawData([this](TcpConnection&, std::span<const uint8_t> b) {
      std::lock_guard lock(mu_);
      raws_.emplace_back(b.begin(), b.end());
      cv_.notify_all();
    });
    connection_->set_ServerCertificateAcceptor([](const Certificate&) { return true; });
    connected_ = connection_->SetUpAsClientSide("127.0.0.1", port, ClientCertificate(certificate),
                                                false, std::nullopt, std::nullopt) &&
                 connection_->SendCommand(auth);
  }
  ~DataClient() { connection_->Close(); }

  bool connected() const { return connected_; }
  TcpConnection& connection() { return *connection_; }

  // The next command of type T within 30 s; null otherwise.
  template <class T>
  std::unique_ptr<T> Next() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !commands_.empty(); })) {
      return nullptr;
    }
    auto r = std::move(commands_.front());
    commands_.pop_front();
    if (dynamic_cast<T*>(r.get()) == nullptr) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(r.release()));
  }
  std::optional<Bytes> NextRaw() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !raws_.empty(); })) {
      return std::nullopt;
    }
    Bytes b = std::move(raws_.front());
    raws_.pop_front();
    return b;
  }

  // Sends one block: its bytes (4 filler bytes when empty), then its description.
  void SendBlock(uint64_t id, int64_t block_id, const Bytes& data, FileStreamSegments segments,
                 bool completion) {
    Bytes raw = data.empty() ? Bytes(4, 0) : data;
    connection_->SendRawData(raw.data(), raw.size());
    connection_->SendCommand(
        PushFileTransferBlockRequest(id, block_id, std::move(segments), completion, false));
  }

  // Pushes the files under `source` named by the contract (their names without the leading
  // "/") as the workspace does, within the window; the final code.
  ResultCode Push(const FileServerPushContractRequest& contract,
                  const std::filesystem::path& source) {
    connection_->SendCommand(InitiatePushRequest(contract.Id));
    auto init = Next<InitiatePushResult>();
    if (!init || init->Code != ResultCode::Ok) return ResultCode::Failed;
    int64_t allowed = init->CanReceivedUpToBlockId;
    // Names as the contract gives them ("/a.txt", or an attachment key "a.txt") by source name.
    std::vector<std::string> names;
    std::map<std::string, const FTFile*> by_source;
    for (const auto& f : *contract.FilesToTransfer) {
      const std::string& name = *f->Filename;
      names.push_back(name.starts_with("/") ? name.substr(1) : name);
      by_source[names.back()] = &*f;
    }
    FileStreamSplitter splitter;
    splitter.InitializeAndGo(source, names, init->DesiredBlockSize);
    FileStreamBlock block;
    int qb = 0;
    int64_t qbytes = 0, waited = 0;
    while (splitter.FetchNextAvailableBlock(block, qb, qbytes, waited)) {
      while (block.BlockId >= allowed) {
        auto r = Next<PushFileTransferBlockResponse>();
        if (!r) return ResultCode::Timeout;
        if (r->Code != ResultCode::FileTransferContinue) return r->Code;
        allowed = std::max(allowed, r->CanReceivedUpToBlockId);
      }
      FileStreamSegments segs = *block.Segments;
      for (auto& s : segs) {
        const FTFile* file = by_source.at(*s.F);
        s.F = *file->Filename;
        s.R = file->Revision;
      }
      Bytes data(block.Data->begin(), block.Data->begin() + block.DataUsed);
      SendBlock(contract.Id, block.BlockId, data, std::move(segs), block.LastBlock);
      splitter.ReturnBuffer(std::move(*block.Data));
    }
    for (;;) {
      auto r = Next<PushFileTransferBlockResponse>();
      if (!r) return ResultCode::Timeout;
      if (r->Code != ResultCode::FileTransferContinue) return r->Code;
    }
  }

  // Pulls every block of session `id` and writes the files, in order, as `targets`; the code
  // of the first refused request, or Ok.
  ResultCode Pull(uint64_t id, const std::vector<std::filesystem::path>& targets) {
    size_t index = 0;
    std::unique_ptr<std::ofstream> out;
    for (;;) {
      connection_->SendCommand(PullFileTransferBlockRequest(id, false));
      auto r = Next<PullFileTransferBlockResult>();
      if (!r) return ResultCode::Timeout;
      if (r->Code != ResultCode::Ok) return r->Code;
      auto raw = NextRaw();
      if (!raw) return ResultCode::Timeout;
      for (const auto& s : *r->Segments) {
        if (s.I == 1) {
          if (index >= targets.size()) return ResultCode::Failed;
          std::filesystem::create_directories(targets[index].parent_path());
          out = std::make_unique<std::ofstream>(targets[index], std::ios::binary);
        }
        out->write(reinterpret_cast<const char*>(raw->data() + s.DP), s.DS);
        if (s.I == s.C) {
          out.reset();
          ++index;
        }
      }
      if (r->EndSession) return index == targets.size() ? ResultCode::Ok : ResultCode::Failed;
    }
  }

 private:
  std::shared_ptr<TcpConnection> connection_;
  bool connected_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Record>> commands_;
  std::deque<Bytes> raws_;
};

inline FileServerAuthPush PushAuth(uint64_t id, std::string user = "alice") {
  FileServerAuthPush a;
  a.User = std::move(user);
  a.ContractId = id;
  return a;
}

inline FileServerAuthPull PullAuth(uint64_t id) {
  FileServerAuthPull a;
  a.User = "alice";
  a.ContractId = id;
  return a;
}

// A pull contract for `uids`, naming the client's certificate.
inline FileServerPullContractRequest PullContract(uint64_t id, std::vector<uint64_t> uids) {
  FileServerPullContractRequest c;
  c.Id = id;
  c.Username = "alice";
  c.ServerName = "S";
  c.Repository = "R";
  c.Branch = "main";
  c.Files = std::move(uids);
  c.ClientCertificateSha256Thumbprint =
      Utils::GetSha256ThumbprintFromCertificate(ClientCertificate().get());
  return c;
}

}  // namespace vscm::testing_util
