// DataTransferClient: a client's data connection to a file server, bound to one push or pull
// contract by its first command. It uploads the files a push contract names as blocks from the
// block splitter within the receiving window the file server grants, and downloads the blocks
// of a pull session into target files. Commands and raw frames it receives wait in queues;
// every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto/certificate.h"
#include "foundation/files/file_stream_block.h"
#include "foundation/net/auth.h"
#include "foundation/net/tcp_connection.h"
#include "protocol/records/block_transfer_records.h"
#include "protocol/records/transfer_contract_records.h"

namespace vscm {

class DataTransferClient {
 public:
  // The longest wait for one answer of the file server.
  static constexpr std::chrono::seconds kAnswerTimeout{30};

  // Connects to the file server's data listener on `host:port`, presenting `certificate` (the
  // one the contract names), and sends `auth`. The file server's certificate is pinned by its
  // SHA-256 thumbprint when one is given (as the contract carries it), else accepted.
  DataTransferClient(const std::string& host, int port,
                     std::shared_ptr<const Certificate> certificate, const Auth& auth,
                     std::optional<std::string> file_server_sha256 = std::nullopt);
  ~DataTransferClient();
  DataTransferClient(const DataTransferClient&) = delete;
  DataTransferClient& operator=(const DataTransferClient&) = delete;

  bool connected() const { return connected_; }
  TcpConnection& connection() { return *connection_; }

  // The next command, which must be a T, within kAnswerTimeout; null otherwise.
  template <class T>
  std::unique_ptr<T> Next() {
    std::unique_ptr<Record> r = NextRecord();
    if (dynamic_cast<T*>(r.get()) == nullptr) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(r.release()));
  }
  std::unique_ptr<Record> NextRecord();
  std::optional<Bytes> NextRaw();

  // Sends one block: its bytes (4 filler bytes when empty), then its description.
  void SendBlock(uint64_t id, int64_t block_id, const Bytes& data, FileStreamSegments segments,
                 bool completion);
  void SendBlock(uint64_t id, int64_t block_id, const uint8_t* data, size_t size,
                 FileStreamSegments segments, bool completion);

  // Uploads the files the contract names from below `source` (each file's name without its
  // leading "/"), each segment carrying its file's revision; the file server's final code
  // (Timeout when it went silent).
  ResultCode Push(const FileServerPushContractRequest& contract,
                  const std::filesystem::path& source);
  // Downloads every block of pull session `id` and writes the files, in order, as `targets`
  // (each replaced only once it arrived whole); the code of the first refused request or of the
  // failed write, or Ok.
  ResultCode Pull(uint64_t id, const std::vector<std::filesystem::path>& targets);

 private:
  std::shared_ptr<TcpConnection> connection_;
  bool connected_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Record>> commands_;  // guarded by mu_
  std::deque<Bytes> raws_;                        // guarded by mu_
  std::vector<Bytes> spare_;                      // guarded by mu_: buffers to reuse
};

}  // namespace vscm
