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
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto/certificate.h"
#include "foundation/files/file_stream_block.h"
#include "foundation/files/file_stream_combiner.h"
#include "foundation/net/auth.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "protocol/records/block_transfer_records.h"
#include "protocol/records/transfer_contract_records.h"

namespace vscm {

class DataTransferClient {
 public:
  // The longest wait for one answer of the file server.
  static constexpr std::chrono::seconds kAnswerTimeout{30};
  // How long a cancel waits for the file server to acknowledge it (or, in a pull, to answer)
  // before the connection closes.
  static constexpr std::chrono::milliseconds kCancelAnswerWait{1000};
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
    // Where below the source folder a file of the contract is read when that is not its name
    // in the contract (a file renamed on disk since); empty keeps the contract's name. The
    // blocks still carry the contract's name.
    std::function<std::string(const FTFile&)> source_name;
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

  // What a connection may do besides its peer and pins; every member may be empty.
  struct ConnectOptions {
    // Asked once the TLS session is up, before `auth` is sent: false leaves the client
    // unconnected with nothing sent, so an owner that checks the file server's certificate
    // itself (connection().PeerCertificate()) names its contract to no other peer.
    std::function<bool(const TcpConnection&)> admit;
    // The connection's log; may be null.
    const LogManager::AotLog* logger = nullptr;
  };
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
  // The same with `options`.
  DataTransferClient(const std::string& host, int port,
                     std::shared_ptr<const Certificate> certificate, const Auth& auth,
                     std::optional<std::string> file_server_sha256,
                     std::optional<std::string> file_server_sha1, const ConnectOptions& options);
  ~DataTransferClient();
  DataTransferClient(const DataTransferClient&) = delete;
  DataTransferClient& operator=(const DataTransferClient&) = delete;

  bool connected() const { return connected_; }
  TcpConnection& connection() { return *connection_; }

  // The next command, which must be a T, within kAnswerTimeout; null otherwise. A `stop` that
  // answers true (polled in the wait) ends the wait early, with null.
  template <class T>
  std::unique_ptr<T> Next(std::chrono::milliseconds timeout = kAnswerTimeout,
                          const std::function<bool()>& stop = {}) {
    std::unique_ptr<Record> r = NextRecordWithin(timeout, stop);
    if (dynamic_cast<T*>(r.get()) == nullptr) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(r.release()));
  }
  std::unique_ptr<Record> NextRecord();
  std::optional<Bytes> NextRaw();
  // The cancel block: it tells the file server to drop the contract.
  void SendCancelBlock(uint64_t id);
  // The same within `timeout` (or until `stop` answers true); a connection that ended answers
  // at once.
  std::unique_ptr<Record> NextRecordWithin(std::chrono::milliseconds timeout,
                                           const std::function<bool()>& stop = {});
  std::optional<Bytes> NextRawWithin(std::chrono::milliseconds timeout,
                                     const std::function<bool()>& stop = {});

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

  // How a pull session runs: where its files go, what it reports and how long it waits.
  struct PullOptions {
    // The combiner's root and each file's name below it, in the order the file server sends
    // them; every name passes Utils::JoinPathUnderRoot, and the file server's own names are
    // never used.
    std::filesystem::path root;
    std::vector<std::string> names;
    // Polled once per block and in every wait: true before a request makes it carry
    // Terminate; true for kCancelAnswerWait during a wait ends the session with
    // FileTransferCanceled; true during the pause after FileTransferWaitForFS ends the pause.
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
    // The pause after each FileTransferWaitForFS answer, and how long after the session's start
    // such an answer still leads to another request rather than Timeout.
    std::chrono::milliseconds wait_for_fs_pause{500};
    std::chrono::milliseconds wait_for_fs_limit = std::chrono::milliseconds::max();
    // The combiner's log; may be null.
    const LogManager::AotLog* logger = nullptr;
    // When the files are flushed to the disk (FileStreamCombiner::Flush).
    FileStreamCombiner::Flush flush = FileStreamCombiner::Flush::kNone;
  };
  // Where a pull session that did not complete ended.
  enum class PullEnd {
    kComplete,
    kBadName,         // a name that does not stay under the root
    kConnectionLost,  // a block request could not be sent
    kCancelled,       // the answer to Terminate, or none within the grace
    kNoAnswer,        // no answer to a block request within answer_timeout
    kWaitedTooLong,   // FileTransferWaitForFS still after wait_for_fs_limit
    kRefused,         // an answer with a failure code
    kNoRawBlock,      // an Ok answer without its raw block within raw_timeout
    kTooManyFiles,    // a block naming more files than `names`
    kCombinerFailed,  // a file could not be written
    kEndedEarly,      // EndSession before every named file was sent
  };
  struct PullFailure {
    PullEnd end = PullEnd::kComplete;
    std::string text;    // for the log
    std::string answer;  // kRefused: the refusing answer's text form (VorlenResult::ToString)
  };
  // Fetches every block of pull session `id` and writes the files through a combiner; the
  // request for the next block goes out as soon as an answer announces this one, so the file
  // server sends the blocks back to back (never more than one request ahead, and none after
  // the block that ends the session or an answer that is not Ok). Ok when every named file arrived
  // whole; otherwise the file server's refusal (also its answer to Terminate), the combiner's code,
  // `no_answer`, Timeout after the wait limit, or FileTransferError for a missing raw block, a
  // block naming more files than `names`, or a session that ended early. Files finished before a
  // failure stay; the one in progress leaves the old file as it was. How it ended goes to `failure`
  // (may be null).
  ResultCode PullSession(uint64_t id, const PullOptions& options, PullFailure* failure = nullptr);

 private:
  // What the file server's answers to a push said so far.
  struct PushWindow {
    ResultCode status = ResultCode::FileTransferContinue;  // sticks once it is not Continue
    int64_t receive_limit = 0;                             // blocks below this id may be sent
  };
  // Waits up to `slice` for answers and takes in every one that arrived.
  void AbsorbPushAnswers(PushWindow& window, std::chrono::milliseconds slice);
  // Sends one block of a push; the code that ends the push when the send failed, else Ok.
  ResultCode SendPushBlock(uint64_t id, const FileStreamBlock& block, FileStreamSegments segments);
  // What the connection's handlers hand over. They hold it, not the client: the I/O thread may
  // still run one that it had taken up when the client closed the connection and went away.
  struct Inbox {
    Mutex mu;
    std::condition_variable cv;
    std::deque<std::unique_ptr<Record>> commands VSCM_GUARDED_BY(mu);
    std::deque<Bytes> raws VSCM_GUARDED_BY(mu);
    std::vector<Bytes> spare VSCM_GUARDED_BY(mu);  // buffers to reuse
  };

  // Waits on `inbox` (holding `lock` on its mutex) until `ready`, the timeout, the connection's
  // end, or `stop` (may be empty) answering true.
  bool WaitQueued(Inbox& inbox, MutexLock<Mutex>& lock, std::chrono::milliseconds timeout,
                  const std::function<bool()>& ready, const std::function<bool()>& stop = {})
      VSCM_REQUIRES(inbox.mu);
  // Forgets received commands and raw blocks nobody took.
  void DropQueued();

  const std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::shared_ptr<TcpConnection> connection_;
  bool connected_ = false;
};

}  // namespace vscm
