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
  // The same with both pins a contract may carry: the SHA-256 thumbprint when given, else the
  // SHA-1 one; with neither the file server's certificate is accepted as it comes.
  DataTransferClient(const std::string& host, int port,
                     std::shared_ptr<const Certificate> certificate, const Auth& auth,
                     std::optional<std::string> file_server_sha256,
                     std::optional<std::string> file_server_sha1);
  ~DataTransferClient();
  DataTransferClient(const DataTransferClient&) = delete;
  DataTransferClient& operator=(const DataTransferClient&) = delete;

  bool connected() const { return connected_; }
  TcpConnection& connection() { return *connection_; }

  // The next command, which must be a T, within kAnswerTimeout; null otherwise.
  template <class T>
  std::unique_ptr<T> Next(std::chrono::milliseconds timeout = kAnswerTimeout) {
    std::unique_ptr<Record> r = NextRecordWithin(timeout);
    if (dynamic_cast<T*>(r.get()) == nullptr) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(r.release()));
  }
  std::unique_ptr<Record> NextRecord();
  std::optional<Bytes> NextRaw();
  // The same within `timeout`; a connection that ended answers at once.
  std::unique_ptr<Record> NextRecordWithin(std::chrono::milliseconds timeout);
  std::optional<Bytes> NextRawWithin(std::chrono::milliseconds timeout);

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

  // How a pull session runs: where its files go, what it reports and how long it waits.
  struct PullOptions {
    // The combiner's root and each file's name below it, in the order the file server sends
    // them; every name passes Utils::JoinPathUnderRoot, and the file server's own names are
    // never used.
    std::filesystem::path root;
    std::vector<std::string> names;
    // Polled once per block; when it answers true the next block request carries Terminate.
    // May be empty.
    std::function<bool()> cancelled;
    // A FileTransferWaitForFS answer with its progress (0 to 1); may be empty.
    std::function<void(float)> on_wait_for_fs;
    // Each file (its index in `names`) once it is whole in place, on the calling thread, in
    // the order they finished; may be empty.
    std::function<void(size_t)> on_file_finished;
    // The wait for each block answer, and the code when none came.
    std::chrono::milliseconds answer_timeout{10'000};
    ResultCode no_answer = ResultCode::Failed;
    // The wait for the raw block that follows an Ok answer.
    std::chrono::milliseconds raw_timeout{60'000};
    std::chrono::milliseconds wait_for_fs_pause{500};
  };
  // Fetches every block of pull session `id`, one block request at a time, and writes the
  // files through a combiner. Ok when every named file arrived whole; otherwise the file
  // server's refusal (also its answer to Terminate), the combiner's code, `no_answer`, or
  // FileTransferError for a missing raw block, a block naming more files than `names`, or a
  // session that ended early. Files finished before a failure stay; the one in progress
  // leaves the old file as it was. A text for the log goes to `error` (may be null).
  ResultCode PullSession(uint64_t id, const PullOptions& options, std::string* error = nullptr);

 private:
  // Waits on cv_ (holding `lock` on mu_) until `ready`, the timeout, or the connection's end.
  bool WaitQueued(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout,
                  const std::function<bool()>& ready);
  // Forgets received commands and raw blocks nobody took.
  void DropQueued();

  std::shared_ptr<TcpConnection> connection_;
  bool connected_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Record>> commands_;  // guarded by mu_
  std::deque<Bytes> raws_;                        // guarded by mu_
  std::vector<Bytes> spare_;                      // guarded by mu_: buffers to reuse
};

}  // namespace vscm
