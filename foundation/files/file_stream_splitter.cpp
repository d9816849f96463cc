/*
 * Cuts a list of files into numbered blocks on a producer thread and passes them to a consumer
 * through a bounded queue. Pack carries the partly filled block from one PackFile call to the
 * next, and Enqueue publishes it when it is full or the last. WaitForRoom holds the producer back
 * until FetchNextAvailableBlock makes room, and End wakes a waiting consumer when packing stops.
 * Buffers go round: TakeBuffer prefers those the consumer gave back through ReturnBuffer. The
 * queue and the spare buffers are guarded by mu_.
 */
#include "foundation/files/file_stream_splitter.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>

#include "foundation/files/file_utils.h"
#include "foundation/files/internal/unique_fd.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/threading/internal/thread_name.h"

namespace vscm {
namespace {

// No unbounded wait: a consumer that takes nothing for this long has gone away.
constexpr auto kRoomTimeout = std::chrono::seconds(60);

}  // namespace

FileStreamSplitter::~FileStreamSplitter() { CancelAndWaitForCompletion(); }

void FileStreamSplitter::InitializeAndGo(std::filesystem::path root, std::vector<std::string> files,
                                         int64_t block_size, int max_queued_blocks,
                                         const LogManager::AotLog* logger) {
  VSCM_CHECK(!started_);
  root_ = std::move(root);
  files_ = std::move(files);
  logger_ = logger != nullptr ? logger : &LogManager::GetLogger("FileStreamSplitter");
  state_ = FileTransferState::Running;
  result_ = ResultCode::Ok;
  cancel_ = false;
  // ReturnBuffer reads the sizes; a cancel from another thread is seen, or sees the thread.
  MutexLock lock(mu_);
  block_size_ = block_size;
  // At least 1, since WaitForRoom waits for a queue shorter than this bound and with 0 would never
  // find one. A request for 0 becomes 1, and 100 becomes 64.
  max_queued_blocks_ = static_cast<size_t>(std::clamp(max_queued_blocks, 1, kMaxQueuedBlocksLimit));
  queued_bytes_ = 0;
  started_ = true;
  // An owner may cancel a splitter before another thread of its starts it (a pull contract that
  // expires while a request for it is under way): it never packs then, and no thread outlives
  // the cancel that has already waited for none.
  if (cancel_called_) {
    state_ = FileTransferState::Failed;
    result_ = ResultCode::FileTransferCanceled;
    return;
  }
  thread_ = std::thread([this] { ThreadUpdate(); });
}

void FileStreamSplitter::ThreadUpdate() {
  internal::SetCurrentThreadName("FileStreamSplitter");
  try {
    const ResultCode code = Pack();
    End(code == ResultCode::Ok ? FileTransferState::Finished : FileTransferState::Failed, code);
  } catch (const std::exception& e) {
    // The thread never dies of an exception (an allocation failure, say): it ends failed.
    logger_->Error(std::string("FileStreamSplitter failed: ") + e.what());
    End(FileTransferState::Failed, ResultCode::Exception);
  }
}

// The state changes under mu_, so a consumer cannot test it, miss the notification and then sleep
// forever. The result is stored before the state, so whoever sees Failed also finds its code.
void FileStreamSplitter::End(FileTransferState state, ResultCode result) {
  {
    MutexLock lock(mu_);
    result_ = result;
    state_ = state;
    spare_buffers_.clear();  // nothing more is packed
  }
  ready_cv_.notify_all();
}

ResultCode FileStreamSplitter::Pack() {
  if (block_size_ < 1 || block_size_ > kMaxBlockSize) {
    logger_->Error("FileStreamSplitter: block size " + std::to_string(block_size_) +
                   " is out of range.");
    return ResultCode::Failed;
  }
  // Holds the block still being filled between files. A failure or a cancel drops it unqueued, and
  // an empty list ends Ok without any block.
  std::optional<FileStreamBlock> current;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (cancel_) return ResultCode::FileTransferCanceled;
    if (const ResultCode code = PackFile(i, current); code != ResultCode::Ok) return code;
  }
  return ResultCode::Ok;
}

ResultCode FileStreamSplitter::PackFile(size_t index, std::optional<FileStreamBlock>& current) {
  const std::string& name = files_[index];
  const bool last_file = index + 1 == files_.size();
  const int64_t B = block_size_;

  std::filesystem::path path;
  std::string error;
  internal::UniqueFd fd;
  if (root_.empty()) {
    path = name;
  } else if (auto joined = Utils::JoinPathUnderRoot(root_, name); joined.ok()) {
    path = std::move(joined).value();
  } else {
    error = joined.status().message();
  }
  struct stat st {};
  if (error.empty()) {
    // Non-blocking, so a FIFO in the list cannot stall the open; regular files ignore it.
    // Below a root no link is followed, so a link planted there cannot send what it names.
    fd =
        internal::UniqueFd(root_.empty() ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                                         : Utils::OpenNoFollow(root_, name, O_RDONLY | O_NONBLOCK));
    if (!fd.valid()) {
      error = std::strerror(errno);
    } else if (::fstat(fd.get(), &st) != 0) {
      error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      error = "Not a regular file.";
    }
  }
  if (!error.empty()) {
    logger_->Error("File.Open failed on file '" + (path.empty() ? name : path.string()) +
                   "'. Exception: " + error);
    return ResultCode::FileTransferFailedToOpenFile;
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // The size is read once, so bytes appended to the file later are not sent.
  int64_t left = st.st_size;
  const int64_t room = current ? B - current->DataUsed : B;
  const int64_t extra = std::max<int64_t>(left - room, 0);
  // With B = 10, 4 bytes already in the block and a file of 25: room is 6, extra is 19, and pieces
  // is 19 / 10 + 1 + 1 = 3, of 6, 10 and 9 bytes. An empty file still gets one piece of 0 bytes,
  // so the receiver learns of it.
  const int64_t pieces = extra == 0 ? 1 : extra / B + 1 + (extra % B != 0 ? 1 : 0);
  if (pieces > std::numeric_limits<int32_t>::max()) {
    logger_->Error("File.read failed on file '" + path.string() +
                   "'. Exception: The file is too large for the block size.");
    return ResultCode::FileTransferFailedToReadFile;
  }

  for (int32_t k = 1; k <= pieces; ++k) {
    if (cancel_) return ResultCode::FileTransferCanceled;
    if (!current) {
      current.emplace();
      current->Data.emplace(TakeBuffer());
    }
    FileStreamBlock& block = *current;
    const int64_t size = std::min(B - block.DataUsed, left);
    FileStreamBlock::Segment& seg = block.Segments->emplace_back();
    seg.F = name;
    seg.I = k;
    seg.C = static_cast<int32_t>(pieces);
    seg.DP = block.DataUsed;
    seg.DS = size;
    if (!fd.ReadFull(block.Data->data() + block.DataUsed, static_cast<size_t>(size), &error)) {
      logger_->Error("File.read failed on file '" + path.string() + "'. Exception: " + error);
      return ResultCode::FileTransferFailedToReadFile;
    }
    block.DataUsed += size;
    left -= size;
    // Only the final piece of the final file sets this; it sends the block even when partly
    // filled, as no later file would complete it.
    block.LastBlock = last_file && k == pieces;
    if (block.LastBlock || block.DataUsed == B) {
      Enqueue(std::move(block));
      // Moving the block out leaves the optional engaged, so without the reset the next piece
      // would go into the moved-from block.
      current.reset();
    }
    // Waiting after each piece keeps the queue within max_queued_blocks_. It also follows the last
    // block, so the state becomes Finished only once the queue is below its bound.
    if (const ResultCode code = WaitForRoom(); code != ResultCode::Ok) return code;
  }
  return ResultCode::Ok;
}

void FileStreamSplitter::Enqueue(FileStreamBlock block) {
  {
    MutexLock lock(mu_);
    block.BlockId = next_block_id_++;
    queued_bytes_ += block.DataUsed;
    queue_.push_back(std::move(block));
  }
  ready_cv_.notify_all();
}

// A reused buffer still holds bytes of an earlier block, so only the first DataUsed bytes of a
// block have meaning. A new buffer is allocated and zero-filled outside the lock, so the consumer
// is not held up meanwhile.
Bytes FileStreamSplitter::TakeBuffer() {
  {
    MutexLock lock(mu_);
    if (!spare_buffers_.empty()) {
      Bytes buffer = std::move(spare_buffers_.back());
      spare_buffers_.pop_back();
      return buffer;
    }
  }
  return Bytes(static_cast<size_t>(block_size_));
}

// The state is tested under the lock End holds while it clears the spares, so a late return cannot
// fill the list again. With a bound of 20, up to 22 spares are kept.
void FileStreamSplitter::ReturnBuffer(Bytes buffer) {
  MutexLock lock(mu_);
  // More spares than the queue can hold would only sit in memory.
  if (buffer.size() != static_cast<size_t>(block_size_) || cancel_ ||
      state_ != FileTransferState::Running || spare_buffers_.size() >= max_queued_blocks_ + 2) {
    return;
  }
  spare_buffers_.push_back(std::move(buffer));
}

ResultCode FileStreamSplitter::WaitForRoom() {
  MutexLock lock(mu_);
  const bool woke = room_cv_.wait_for(lock.native(), kRoomTimeout, [&]() VSCM_REQUIRES(mu_) {
    return cancel_.load() || queue_.size() < max_queued_blocks_;
  });
  // Tested before the timeout, because a cancel also satisfies the wait and must not pass for
  // room.
  if (cancel_) return ResultCode::FileTransferCanceled;
  if (!woke) {
    logger_->Error("FileStreamSplitter: no block was taken for 60 seconds; packing stops.");
    return ResultCode::Timeout;
  }
  return ResultCode::Ok;
}

bool FileStreamSplitter::FetchNextAvailableBlock(FileStreamBlock& block, int& queued_blocks,
                                                 int64_t& queued_bytes, int64_t& waited_ms) {
  const auto start = std::chrono::steady_clock::now();
  MutexLock lock(mu_);
  if (!started_) return false;
  for (;;) {
    // Failure is tested before the queue, so blocks still queued are withheld after a failure.
    // Finished is tested after it, below, so those packed before a normal end are all handed out
    // first.
    if (state_ == FileTransferState::Failed) return false;
    if (!queue_.empty()) {
      block = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= block.DataUsed;
      queued_blocks = static_cast<int>(queue_.size());
      queued_bytes = queued_bytes_;
      waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
      lock.Unlock();
      room_cv_.notify_all();
      return true;
    }
    if (state_ != FileTransferState::Running) return false;
    ready_cv_.wait(lock.native());
  }
}

void FileStreamSplitter::CancelAndWaitForCompletion() {
  // Set before mu_ is taken: InitializeAndGo, which tests it under mu_, either sees it and starts
  // no thread, or has stored thread_ by the time the lock below is granted. A second call returns
  // at once, even while the first still waits.
  if (cancel_called_.exchange(true)) return;
  {
    MutexLock lock(mu_);
    // Set under mu_ so that WaitForRoom cannot test the flag just before and then sleep through
    // the notification.
    cancel_ = true;
  }
  room_cv_.notify_all();
  // Joined without mu_, which the producer still needs in order to end.
  if (thread_.joinable()) thread_.join();
  MutexLock lock(mu_);
  queue_.clear();
  queued_bytes_ = 0;
  spare_buffers_.clear();
}

}  // namespace vscm
