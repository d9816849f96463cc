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
#include "protocol/client/data_transfer_client.h"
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

// One client data connection on loopback, presenting ClientCertificate(`certificate`).
class DataClient : public DataTransferClient {
 public:
  explicit DataClient(int port, const Auth& auth, int certificate = 0)
      : DataTransferClient("127.0.0.1", port, ClientCertificate(certificate), auth) {}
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
