// DataTransferClient: a client's data connection to a file server, bound to one push or pull
// contract by its first command. It uploads the files a push contract names as blocks from the
// block splitter within the receiving window the file server grants, and downloads the blocks
// of a pull session into target files. Commands and raw frames it receives wait in queues;
// every wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto/certificate.h"
#include "foundation/files/file_stream_block.h"
#include "foundation/net/auth.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/text/log_manager.h"
#include "protocol/records/block_transfer_records.h"
#include "protocol/records/transfer_contract_records.h"

namespace vscm {

class DataTransferClient {
 public:
  // The longest wait for one answer of the file server.
  static constexpr std::chrono::seconds kAnswerTimeout{30};
  // The longest a push waits for the file server's first answer.
  static constexpr std::chrono::seconds kInitiateTimeout{10};
  // The longest the file server may leave a push without room for the next block or without
  // its last answer, and leave a frame of it untaken, before the push gives up with Timeout.
  static constexpr std::chrono::milliseconds kStallTimeout{30'000};

  // What the owner of a push follows and decides while it runs; every member may be empty.
  struct PushControl {
    // Polled before each block and in every wait: true ends the push with a cancel block.
    std::function<bool()> cancelled;
    // Asked of every file of the contract before anything is sent or read: false fails the
    // push with FileTransferError, so a contract can only fetch what its owner offered.
    std::function<bool(const FTFile&)> may_send;
    // After each block went out: the files sent whole so far and the name of the block's last
    // segment as the contract gives it.
    std::function<void(int64_t files_sent, const std::string& last_file)> on_block;
    // The splitter's log; may be null.
    const LogManager::AotLog* logger = nullptr;
  };

  // The stall timeout of the pushes and data connections made from now on; tests shorten it.
  // A zero or negative value restores kStallTimeout.
  static void SetStallTimeoutForTesting(std::chrono::milliseconds timeout);
  static std::chrono::milliseconds StallTimeout();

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
  // The same connection for owners that keep it beside the client (a request's byte counts).
  const std::shared_ptr<TcpConnection>& shared_connection() const { return connection_; }

  // The next command, which must be a T, within kAnswerTimeout; null otherwise.
  template <class T>
  std::unique_ptr<T> Next() {
    std::unique_ptr<Record> r = NextRecord();
    if (dynamic_cast<T*>(r.get()) == nullptr) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(r.release()));
  }
  std::unique_ptr<Record> NextRecord();
  std::optional<Bytes> NextRaw();
  // The cancel block: it tells the file server to drop the contract.
  void SendCancelBlock(uint64_t id);

  // Sends one block: its bytes (4 filler bytes when empty), then its description.
  void SendBlock(uint64_t id, int64_t block_id, const Bytes& data, FileStreamSegments segments,
                 bool completion);
  void SendBlock(uint64_t id, int64_t block_id, const uint8_t* data, size_t size,
                 FileStreamSegments segments, bool completion);

  // Uploads the files the contract names from below `source` (each file's name without its
  // leading "/"), each segment carrying its file's revision, never sending a block at or above
  // the receive limit the file server grants. Answers the file server's final code (Ok once
  // the content is stored); FileTransferError for a contract naming a file that is not to be
  // sent (nothing read then), ConnectionToFileServerFailed without an answer to the initiation
  // or once the connection is lost, FileTransferCanceled after a cancel, Timeout after a stall,
  // the file server's failure code, or the splitter's when a file could not be read.
  ResultCode Push(const FileServerPushContractRequest& contract,
                  const std::filesystem::path& source, const PushControl& control);
  ResultCode Push(const FileServerPushContractRequest& contract,
                  const std::filesystem::path& source) {
    return Push(contract, source, PushControl());
  }
  // Downloads every block of pull session `id` and writes the files, in order, as `targets`
  // (each replaced only once it arrived whole); the code of the first refused request or of the
  // failed write, or Ok.
  ResultCode Pull(uint64_t id, const std::vector<std::filesystem::path>& targets);

 private:
  // What the file server's answers to a push said so far.
  struct PushWindow {
    ResultCode status = ResultCode::FileTransferContinue;  // sticks once it is not Continue
    int64_t receive_limit = 0;                             // blocks below this id may be sent
  };
  // The next command within `timeout`; null when none came.
  std::unique_ptr<Record> NextRecordWithin(std::chrono::milliseconds timeout);
  // Waits up to `slice` for answers and takes in every one that arrived.
  void AbsorbPushAnswers(PushWindow& window, std::chrono::milliseconds slice);
  // Sends one block of a push; the code that ends the push when the send failed, else Ok.
  ResultCode SendPushBlock(uint64_t id, const FileStreamBlock& block, FileStreamSegments segments);

  std::shared_ptr<TcpConnection> connection_;
  bool connected_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Record>> commands_;  // guarded by mu_
  std::deque<Bytes> raws_;                        // guarded by mu_
  std::vector<Bytes> spare_;                      // guarded by mu_: buffers to reuse
};

}  // namespace vscm
