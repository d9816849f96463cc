// FileStreamSplitter: packs a list of files into blocks on its own thread, for one consumer to
// take in order. Each file is cut into pieces: the first fills the rest of the current block,
// then come whole blocks, then the remainder, so a block can end one file and start the next.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/file_stream_block.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/result_code.h"

namespace vscm {

class FileStreamSplitter {
 public:
  static constexpr int64_t kDefaultBlockSize = 10485760;  // 10 MiB
  static constexpr int kDefaultMaxQueuedBlocks = 20;
  // Bounds on what an owner (or the peer whose announcement it passes on) may ask for; they cap
  // the memory a transfer holds.
  static constexpr int64_t kMaxBlockSize = 64 * 1024 * 1024;
  static constexpr int kMaxQueuedBlocksLimit = 64;

  FileStreamSplitter() = default;
  // Cancels a running producer and waits for it.
  ~FileStreamSplitter();
  FileStreamSplitter(const FileStreamSplitter&) = delete;
  FileStreamSplitter& operator=(const FileStreamSplitter&) = delete;

  // Starts the thread "FileStreamSplitter" over `files`, packed in this order: names relative
  // to `root` that pass Utils::JoinPathUnderRoot (with an empty root, paths used as they are).
  // The block size must lie in 1..kMaxBlockSize, else the splitter fails; the queue bound is
  // kept within 1..kMaxQueuedBlocksLimit. `logger` may be null (a default logger is used).
  // Called once.
  void InitializeAndGo(std::filesystem::path root, std::vector<std::string> files,
                       int64_t block_size = kDefaultBlockSize,
                       int max_queued_blocks = kDefaultMaxQueuedBlocks,
                       const LogManager::AotLog* logger = nullptr);

  // Takes the oldest packed block, waiting until one is ready. False when packing has ended
  // and nothing is left, and always once the splitter failed or was cancelled. Reports the
  // blocks and bytes still queued and how long the call waited.
  bool FetchNextAvailableBlock(FileStreamBlock& block, int& queued_blocks, int64_t& queued_bytes,
                               int64_t& waited_ms);

  // Hands back the buffer of a block that was taken and sent, so a later block reuses it instead
  // of a fresh, zero-filled one. Buffers of another size are dropped. Any thread.
  void ReturnBuffer(Bytes buffer);

  // Stops the producer, waits for its thread and drops what is queued. Only the first call acts.
  void CancelAndWaitForCompletion();

  FileTransferState State() const { return state_.load(); }
  // The code of a failure; Ok otherwise.
  ResultCode Result() const { return result_.load(); }

 private:
  void ThreadUpdate();
  ResultCode Pack();
  ResultCode PackFile(size_t index, std::optional<FileStreamBlock>& current);
  void Enqueue(FileStreamBlock block);
  Bytes TakeBuffer();
  // Waits while the queue is full; Ok, FileTransferCanceled, or Timeout when no block was taken
  // for a minute.
  ResultCode WaitForRoom();
  void End(FileTransferState state, ResultCode result);

  std::filesystem::path root_;
  std::vector<std::string> files_;
  int64_t block_size_ = kDefaultBlockSize;
  size_t max_queued_blocks_ = kDefaultMaxQueuedBlocks;
  const LogManager::AotLog* logger_ = nullptr;  // not owned; lives as long as the process

  Mutex mu_;
  std::condition_variable room_cv_;   // a block was taken, or cancel
  std::condition_variable ready_cv_;  // a block was queued, or the state changed
  std::deque<FileStreamBlock> queue_ VSCM_GUARDED_BY(mu_);
  std::vector<Bytes> spare_buffers_ VSCM_GUARDED_BY(mu_);  // returned, of the block size
  int64_t queued_bytes_ VSCM_GUARDED_BY(mu_) = 0;
  int64_t next_block_id_ = 0;  // producer only
  bool started_ = false;

  std::atomic<FileTransferState> state_{FileTransferState::Running};
  std::atomic<ResultCode> result_{ResultCode::Ok};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> cancel_called_{false};
  std::thread thread_;
};

}  // namespace vscm
