// FileStreamCombiner: writes received blocks back into files on its own thread. Every file is
// written under a temporary name beside its target and renamed over it once complete, so a
// failure or a cancel leaves the old file as it was and nothing half-written behind. Digests of
// finished files are computed on a few helper threads, overlapping the writing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/files/file_stream_block.h"
#include "foundation/files/internal/unique_fd.h"
#include "foundation/json/json_writer.h"  // UInt128
#include "foundation/text/log_manager.h"
#include "foundation/values/result.h"

namespace vscm {

class FileStreamCombiner {
 public:
  // Received buffers waiting to be written, at most (the check runs before a block is added,
  // so the queue can exceed it by one block).
  static constexpr int64_t MaxQueuedBytes = 367001600;  // 350 MiB
  // What a receiver announces to its sender: the block size and the window of blocks the
  // sender may send beyond the last one written.
  static constexpr int64_t BlockSize = 10485760;  // 10 MiB
  static constexpr int64_t MaxBlocksAhead = 15;

  FileStreamCombiner();
  // Cancels a running writer and waits for it.
  ~FileStreamCombiner();
  FileStreamCombiner(const FileStreamCombiner&) = delete;
  FileStreamCombiner& operator=(const FileStreamCombiner&) = delete;

  // Starts the thread "FileStreamCombiner", which writes every segment's F under `root`.
  // `logger` may be null. Called once.
  void Initialize(std::filesystem::path root, bool compute_md5, const LogManager::AotLog* logger);

  // Called on the writer thread after every written block; may be set at any time.
  void SetOnBlockProcessed(std::function<void()> handler);

  // Hands a received block to the writer. Ignored once the combiner failed or was cancelled;
  // blocks its caller while more than MaxQueuedBytes wait to be written.
  void AddBlock(FileStreamBlock block);

  // Finishing, as the owner does it: no more blocks will come (and, with `cancel`, stop at once
  // and leave the old files); waits for the writer thread to end.
  void Finish(bool cancel = false);

  FileTransferState State() const { return state_.load(); }
  ResultCode Result() const { return result_.load(); }
  std::string ErrorText() const;
  int64_t FilesCompleted() const { return files_completed_.load(); }
  int64_t BytesWritten() const { return bytes_written_.load(); }
  int64_t QueuedBytes() const;
  int64_t LastReceivedBlockId() const { return last_received_block_id_.load(); }
  int64_t LastProcessedBlockId() const { return last_processed_block_id_.load(); }
  // MD5 of every completed file, by the UID of its FWR; read after Finish.
  std::map<uint64_t, UInt128> MD5Results() const;

 private:
  // The file of several pieces being written.
  struct CurrentFile {
    std::filesystem::path path;  // the target
    std::filesystem::path temp;  // where it is written until complete
    std::string name;            // the segment's F
    int32_t next_piece = 0;
    int32_t pieces = 0;
    internal::UniqueFd fd;
  };
  class DigestPool;

  void ThreadUpdate();
  std::optional<FileStreamBlock> FetchNextAvailableWork();
  void ExecuteWork(const FileStreamBlock& block);
  Status WriteSegment(const FileStreamBlock& block, const FileStreamBlock::Segment& seg);
  Status OpenFile(const std::filesystem::path& path, const std::string& name, int32_t pieces);
  Status WritePiece(const uint8_t* data, int64_t size);
  Status CompleteFile(const std::optional<std::string>& fwr);
  void RestoreBackupFileIfPossible();
  void Fail(ResultCode code, std::string text);

  std::filesystem::path root_;
  bool compute_md5_ = false;
  const LogManager::AotLog* logger_ = nullptr;  // not owned; lives as long as the process
  std::optional<CurrentFile> current_;          // writer thread only
  std::unique_ptr<DigestPool> digests_;         // writer thread only; made on first use

  mutable std::mutex mu_;
  std::condition_variable work_cv_;           // a block came, or no more blocks, or cancel
  std::condition_variable space_cv_;          // the writer took a block, or the combiner stopped
  std::deque<FileStreamBlock> queue_;         // guarded by mu_
  int64_t queued_bytes_ = 0;                  // guarded by mu_
  bool no_more_blocks_ = false;               // guarded by mu_
  std::string error_text_;                    // guarded by mu_
  std::map<uint64_t, UInt128> md5_results_;   // guarded by mu_
  std::function<void()> on_block_processed_;  // guarded by mu_

  std::atomic<FileTransferState> state_{FileTransferState::Running};
  std::atomic<ResultCode> result_{ResultCode::Ok};
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> files_completed_{0};
  std::atomic<int64_t> bytes_written_{0};
  std::atomic<int64_t> last_received_block_id_{-1};
  std::atomic<int64_t> last_processed_block_id_{-1};
  std::thread thread_;
};

}  // namespace vscm
