// Helpers for data-plane tests: a file server's data plane behind a real loopback listener, and
// a client data connection that pushes or pulls blocks as a workspace would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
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
            TransferContractsOptions{idle, {}}),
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
      // Into a buffer a finished pull gave back, so large pulls reuse mapped memory.
      Bytes buffer;
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
      buffer.assign(b.begin(), b.end());
      raws_.push_back(std::move(buffer));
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
    const Bytes filler(4, 0);
    const Bytes& raw = data.empty() ? filler : data;
    SendBlock(id, block_id, raw.data(), raw.size(), std::move(segments), completion);
  }
  void SendBlock(uint64_t id, int64_t block_id, const uint8_t* data, size_t size,
                 FileStreamSegments segments, bool completion) {
    connection_->SendRawData(data, size);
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
    std::vector<std::string> names;
    for (const auto& f : *contract.FilesToTransfer) names.push_back(f->Filename->substr(1));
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
        s.F = "/" + *s.F;
        s.R = 1;  // every file of PushContract is revision 1
      }
      // Straight from the splitter's buffer, which holds a whole block, so an empty block's four
      // filler bytes are there too.
      SendBlock(contract.Id, block.BlockId, block.Data->data(),
                static_cast<size_t>(std::max<int64_t>(block.DataUsed, 4)), std::move(segs),
                block.LastBlock);
      splitter.ReturnBuffer(std::move(*block.Data));
    }
    for (;;) {
      auto r = Next<PushFileTransferBlockResponse>();
      if (!r) return ResultCode::Timeout;
      if (r->Code != ResultCode::FileTransferContinue) return r->Code;
    }
  }

  // Pulls every block of session `id` and writes the files, in order, as `targets` through a
  // combiner, as the workspace does; the code of the first refused request, or Ok.
  ResultCode Pull(uint64_t id, const std::vector<std::filesystem::path>& targets) {
    if (targets.empty()) return ResultCode::Failed;
    std::filesystem::path root = targets.front().parent_path();
    for (const auto& t : targets) {
      while (!root.empty() && t.lexically_relative(root).native().starts_with("..")) {
        root = root.parent_path();
      }
    }
    FileStreamCombiner combiner;
    combiner.Initialize(root, false, nullptr);
    combiner.SetOnBufferReleased([this](Bytes b) {
      std::lock_guard lock(mu_);
      spare_.push_back(std::move(b));
    });
    size_t index = 0;
    for (;;) {
      connection_->SendCommand(PullFileTransferBlockRequest(id, false));
      auto r = Next<PullFileTransferBlockResult>();
      if (!r) return ResultCode::Timeout;
      if (r->Code != ResultCode::Ok) return r->Code;
      auto raw = NextRaw();
      if (!raw) return ResultCode::Timeout;
      FileStreamBlock block;
      block.BlockId = r->BlockId;
      block.LastBlock = r->EndSession;
      block.DataUsed = static_cast<int64_t>(raw->size());
      block.Data = std::move(*raw);
      for (auto s : *r->Segments) {
        if (index >= targets.size()) return ResultCode::Failed;
        s.F = targets[index].lexically_relative(root).generic_string();
        s.FWR = s.F;
        if (s.I == s.C) ++index;
        block.Segments->push_back(std::move(s));
      }
      combiner.AddBlock(std::move(block));
      if (r->EndSession) {
        combiner.Finish();
        if (combiner.Result() != ResultCode::Ok) return combiner.Result();
        return index == targets.size() ? ResultCode::Ok : ResultCode::Failed;
      }
    }
  }

 private:
  std::shared_ptr<TcpConnection> connection_;
  bool connected_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Record>> commands_;
  std::deque<Bytes> raws_;   // guarded by mu_
  std::vector<Bytes> spare_;  // guarded by mu_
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
