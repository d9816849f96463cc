// FileStreamCombiner: writes received blocks back into files. Its thread "FileStreamCombiner"
// takes the blocks in order and checks every segment; a few writer threads then write the pieces
// of different files at once, each opening its file's folder without following a link (so
// nothing lands outside the root). A file holds descriptors only while it is being written, so
// however far the queue runs ahead of the disk, the descriptors in use stay few. Every file is
// written under a temporary name beside its target and renamed over it once complete, so a failure
// or a cancel leaves the old file as it was and nothing half-written behind. Digests are computed
// from the received bytes beside the writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "foundation/files/file_stream_block.h"
#include "foundation/files/internal/unique_fd.h"
#include "foundation/json/json_traits.h"  // Bytes
#include "foundation/json/json_writer.h"  // UInt128
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"

namespace vscm {

class FileStreamCombiner {
 public:
  // Received buffers not yet written (queued or being written), at most (the check runs before
  // a block is added, so the queue can exceed it by one block).
  static constexpr int64_t MaxQueuedBytes = 367001600;  // 350 MiB
  // What a receiver announces to its sender: the block size and the window of blocks the
  // sender may send beyond the last one written.
  static constexpr int64_t BlockSize = 10485760;  // 10 MiB
  static constexpr int64_t MaxBlocksAhead = 15;

  // When the written bytes are flushed to the disk.
  enum class Flush {
    // As the kernel's writeback gets to them (each piece is handed to it as it is written).
    kNone,
    // Also the disk's own cache every FlushInterval bytes while the transfer runs (see
    // Flusher), for an owner that flushes once the transfer ended (a workspace saving its
    // records, say), whose flush then finds little left to write. Slower when nothing flushes
    // after: the transfer then waits on the disk it could have left behind.
    kPaced,
    // Paced, and every file is on the disk before the combiner reports that it finished: a
    // flush of each file and its folder while there are few, else one flush of the whole
    // filesystem.
    kDurable,
  };

  FileStreamCombiner();
  // Cancels a running writer and waits for it.
  ~FileStreamCombiner();
  FileStreamCombiner(const FileStreamCombiner&) = delete;
  FileStreamCombiner& operator=(const FileStreamCombiner&) = delete;

  // Starts the thread "FileStreamCombiner", which writes every segment's F under `root`.
  // `logger` may be null. Called once.
  void Initialize(std::filesystem::path root, bool compute_md5, const LogManager::AotLog* logger,
                  Flush flush = Flush::kNone);

  // Called after every written block, in the order the blocks came, one call at a time, on one
  // of the combiner's threads; may be set at any time.
  void SetOnBlockProcessed(std::function<void()> handler);

  // Called with a block's buffer once every byte of it is written, so the owner can reuse it
  // (the sender's FileStreamSplitter::ReturnBuffer, say); may be set at any time, and once a
  // call that clears it returns no call is running.
  void SetOnBufferReleased(std::function<void(Bytes)> handler);

  // Called with a file's F once it is renamed into place, on one of the combiner's threads;
  // may be set at any time.
  void SetOnFileCompleted(std::function<void(const std::string&)> handler);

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

  // Threads that write pieces of different files at the same time.
  static constexpr int kWriterThreads = 4;
  // Paced: bytes written between two flushes of the disk's cache.
  static constexpr int64_t FlushInterval = 64 * 1048576;

 private:
  struct OutputFile;
  struct BlockWork;
  struct Write;
  class WriterPool;
  class Flusher;

  void ThreadUpdate();
  std::optional<FileStreamBlock> FetchNextAvailableWork();
  void ExecuteWork(FileStreamBlock block);
  Status DispatchSegment(const std::shared_ptr<BlockWork>& work,
                         const FileStreamBlock::Segment& seg);
  vscm::Result<std::shared_ptr<OutputFile>> OpenFile(const std::string& name,
                                                     const std::optional<std::string>& fwr,
                                                     int32_t pieces);
  // The folder's descriptor, from the few kept open or opened now; any thread.
  vscm::Result<std::shared_ptr<internal::UniqueFd>> OpenFolder(const std::string& folder);
  // syncfs of the root's filesystem; true when nothing was written there yet.
  // Puts the installed files of a durable transfer on the disk; false with errno set.
  bool FlushInstalledFiles();
  // Run on a writer thread.
  Status CreateTemporary(OutputFile& file);
  void WritePiece(const Write& write);
  // Waits until every handed-out write and digest is done.
  void WaitForWriters();
  // Drops one hold on the file's writes; the last one installs the file or removes it.
  void ReleaseFile(OutputFile& file);
  void CompleteFile(OutputFile& file);
  // Drops one hold on the block; the last one releases its buffer and reports progress.
  void ReleaseBlock(BlockWork& work);
  // Forgets the unfinished file: its temporary is removed once its queued writes are done.
  void RestoreBackupFileIfPossible();
  bool Stopping() const;
  void Fail(ResultCode code, std::string text);

  std::filesystem::path root_;
  bool compute_md5_ = false;
  Flush flush_ = Flush::kNone;
  const LogManager::AotLog* logger_ = nullptr;  // not owned; lives as long as the process

  // The combiner thread's own state.
  std::shared_ptr<OutputFile> current_;    // the file of several pieces being written; may be null
  int64_t next_sequence_ = 0;              // of the next block handed to the writers
  std::unique_ptr<WriterPool> writers_;    // made on the first block
  std::unique_ptr<WriterPool> digesters_;  // with writers_, when digests are asked for
  std::unique_ptr<Flusher> flusher_;       // with writers_, when paced

  // The root, opened once, and the folders used last, the newest first.
  static constexpr size_t kOpenFolders = 16;
  Mutex folders_mu_;
  internal::UniqueFd root_fd_ VSCM_GUARDED_BY(folders_mu_);
  std::list<std::pair<std::string, std::shared_ptr<internal::UniqueFd>>> open_folders_
      VSCM_GUARDED_BY(folders_mu_);
  // The files a durable transfer installed (folder and name), flushed one by one at its end
  // while they are few: a flush of the whole filesystem also waits for every other writer on it.
  // Past kFlushedOneByOne, or once the transfer made a folder, the whole filesystem is flushed.
  static constexpr size_t kFlushedOneByOne = 16;
  std::vector<std::pair<std::string, std::string>> installed_ VSCM_GUARDED_BY(folders_mu_);
  bool flush_whole_filesystem_ VSCM_GUARDED_BY(folders_mu_) = false;

  Mutex progress_mu_;  // reports progress in order, one at a time
  int64_t next_reported_sequence_ VSCM_GUARDED_BY(progress_mu_) = 0;
  std::map<int64_t, int64_t> done_blocks_ VSCM_GUARDED_BY(progress_mu_);  // sequence to BlockId
  Mutex release_mu_;  // held while the buffer handler runs
  std::function<void(Bytes)> on_buffer_released_ VSCM_GUARDED_BY(release_mu_);

  mutable Mutex mu_;
  std::condition_variable work_cv_;   // a block came, or no more blocks, or cancel
  std::condition_variable space_cv_;  // the writer took a block, or the combiner stopped
  std::deque<FileStreamBlock> queue_ VSCM_GUARDED_BY(mu_);
  int64_t queued_bytes_ VSCM_GUARDED_BY(mu_) = 0;
  bool no_more_blocks_ VSCM_GUARDED_BY(mu_) = false;
  std::string error_text_ VSCM_GUARDED_BY(mu_);
  std::map<uint64_t, UInt128> md5_results_ VSCM_GUARDED_BY(mu_);
  std::map<uint64_t, int64_t> md5_order_ VSCM_GUARDED_BY(mu_);  // which completion each came from
  std::function<void()> on_block_processed_ VSCM_GUARDED_BY(mu_);
  std::function<void(const std::string&)> on_file_completed_ VSCM_GUARDED_BY(mu_);
  std::set<std::string> writing_ VSCM_GUARDED_BY(mu_);  // names of files being written

  std::atomic<FileTransferState> state_{FileTransferState::Running};
  std::atomic<ResultCode> result_{ResultCode::Ok};
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> files_completed_{0};
  std::atomic<int64_t> bytes_written_{0};
  std::atomic<int64_t> last_received_block_id_{-1};
  std::atomic<int64_t> last_processed_block_id_{-1};
  // Finish may come from the owner and from an expiry at once: one joins, the other waits.
  Mutex join_mu_;
  std::thread thread_ VSCM_GUARDED_BY(join_mu_);
};

}  // namespace vscm
