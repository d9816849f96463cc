#include "foundation/files/file_stream_combiner.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "foundation/crypto/md5_digest.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/threading/internal/thread_name.h"

namespace vscm {
namespace fs = std::filesystem;

namespace {

// A writer that takes no block for this long is stuck; the caller of AddBlock stops waiting.
constexpr auto kSpaceTimeout = std::chrono::seconds(60);

// Beside the target, named after the target's UID so two files never share one.
fs::path TempPathFor(const fs::path& target) {
  return fs::path(target.native() + std::to_string(Utils::GenerateUID(target.native())) + ".tmp");
}

}  // namespace

// Computes the MD5 of finished files beside the writer: one file's digest is sequential work,
// so several threads let digests of different files overlap with each other and the writing.
class FileStreamCombiner::DigestPool {
 public:
  using Store = std::function<void(uint64_t uid, UInt128 digest)>;

  explicit DigestPool(Store store) : store_(std::move(store)) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned n = std::clamp(cores / 2, 1u, 4u);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~DigestPool() { Stop(/*drop=*/true); }

  void Submit(uint64_t uid, fs::path path) {
    {
      std::lock_guard lock(mu_);
      jobs_.emplace_back(uid, std::move(path));
    }
    cv_.notify_one();
  }

  // Ends the threads once the queue ran empty, or (with `drop`) at once, dropping the queue.
  void Stop(bool drop) {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      if (drop) jobs_.clear();
    }
    cv_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void Run() {
    internal::SetCurrentThreadName("FileStreamDigest");
    for (;;) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !jobs_.empty() || closing_; });
      if (jobs_.empty()) return;
      auto [uid, path] = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      UInt128 digest = 0;  // also when the file cannot be read
      try {
        digest = Utils::CalculateMD5(path);
      } catch (const std::exception&) {
        // Out of memory for the read buffer: the file gets no digest, the thread goes on.
      }
      store_(uid, digest);
    }
  }

  Store store_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<uint64_t, fs::path>> jobs_;  // guarded by mu_
  bool closing_ = false;                            // guarded by mu_
  std::vector<std::thread> threads_;
};

FileStreamCombiner::FileStreamCombiner() = default;

FileStreamCombiner::~FileStreamCombiner() {
  if (thread_.joinable()) Finish(/*cancel=*/true);
}

void FileStreamCombiner::Initialize(fs::path root, bool compute_md5,
                                    const LogManager::AotLog* logger) {
  VSCM_CHECK(!thread_.joinable());
  root_ = std::move(root);
  compute_md5_ = compute_md5;
  logger_ = logger != nullptr ? logger : &LogManager::GetLogger("FileStreamCombiner");
  state_ = FileTransferState::Running;
  result_ = ResultCode::Ok;
  cancelled_ = false;
  thread_ = std::thread([this] { ThreadUpdate(); });
}

void FileStreamCombiner::SetOnBlockProcessed(std::function<void()> handler) {
  std::lock_guard lock(mu_);
  on_block_processed_ = std::move(handler);
}

void FileStreamCombiner::AddBlock(FileStreamBlock block) {
  last_received_block_id_.store(block.BlockId, std::memory_order_seq_cst);
  if (state_ == FileTransferState::Failed || cancelled_) return;
  const int64_t size = block.Data ? static_cast<int64_t>(block.Data->size()) : 0;
  std::unique_lock lock(mu_);
  const bool room = space_cv_.wait_for(lock, kSpaceTimeout, [&] {
    return queued_bytes_ <= MaxQueuedBytes || state_ != FileTransferState::Running || cancelled_;
  });
  if (!room) {
    lock.unlock();
    Fail(ResultCode::FileTransferError, "The file writer took no block for 60 seconds.");
    return;
  }
  if (state_ == FileTransferState::Failed || cancelled_) return;
  queue_.push_back(std::move(block));
  queued_bytes_ += size;
  lock.unlock();
  work_cv_.notify_all();
}

void FileStreamCombiner::Finish(bool cancel) {
  {
    std::lock_guard lock(mu_);
    no_more_blocks_ = true;
    if (cancel) cancelled_ = true;
  }
  work_cv_.notify_all();
  space_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string FileStreamCombiner::ErrorText() const {
  std::lock_guard lock(mu_);
  return error_text_;
}

int64_t FileStreamCombiner::QueuedBytes() const {
  std::lock_guard lock(mu_);
  return queued_bytes_;
}

std::map<uint64_t, UInt128> FileStreamCombiner::MD5Results() const {
  std::lock_guard lock(mu_);
  return md5_results_;
}

void FileStreamCombiner::Fail(ResultCode code, std::string text) {
  {
    std::lock_guard lock(mu_);
    if (state_ != FileTransferState::Running) return;
    result_ = code;
    error_text_ = std::move(text);
    state_ = FileTransferState::Failed;
  }
  work_cv_.notify_all();
  space_cv_.notify_all();
}

std::optional<FileStreamBlock> FileStreamCombiner::FetchNextAvailableWork() {
  std::unique_lock lock(mu_);
  work_cv_.wait(lock, [&] {
    return !queue_.empty() || no_more_blocks_ || cancelled_ || state_ != FileTransferState::Running;
  });
  if (queue_.empty() || cancelled_ || state_ != FileTransferState::Running) return std::nullopt;
  FileStreamBlock block = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= block.Data ? static_cast<int64_t>(block.Data->size()) : 0;
  lock.unlock();
  space_cv_.notify_all();
  return block;
}

void FileStreamCombiner::ThreadUpdate() {
  internal::SetCurrentThreadName("FileStreamCombiner");
  while (state_ == FileTransferState::Running && !cancelled_) {
    std::optional<FileStreamBlock> block = FetchNextAvailableWork();
    if (!block) {
      std::unique_lock lock(mu_);
      if (queue_.empty() && no_more_blocks_ && !cancelled_) {
        lock.unlock();
        if (current_) {
          Fail(ResultCode::FileTransferError,
               "The transfer ended before '" + current_->name + "' was complete.");
          continue;
        }
        // Every digest is in MD5Results before the combiner reports that it finished.
        if (digests_) digests_->Stop(/*drop=*/false);
        lock.lock();
        if (state_ == FileTransferState::Running) state_ = FileTransferState::Finished;
      }
      continue;
    }
    try {
      ExecuteWork(*block);
    } catch (const std::exception& e) {
      // The thread never dies of an exception: the transfer fails and the old file stays.
      logger_->Error(std::string("FileStreamCombiner failed: ") + e.what());
      Fail(ResultCode::FileTransferError, e.what());
      RestoreBackupFileIfPossible();
    }
  }
  if (cancelled_ || state_ == FileTransferState::Failed) {
    if (cancelled_) Fail(ResultCode::FileTransferCanceled, "The file transfer was cancelled.");
    if (digests_) digests_->Stop(/*drop=*/true);
    RestoreBackupFileIfPossible();
    std::lock_guard lock(mu_);
    queue_.clear();
    queued_bytes_ = 0;
  }
  space_cv_.notify_all();
}

void FileStreamCombiner::ExecuteWork(const FileStreamBlock& block) {
  if (block.Segments) {
    for (const FileStreamBlock::Segment& seg : *block.Segments) {
      if (Status st = WriteSegment(block, seg); !st.ok()) {
        Fail(ResultCode::FileTransferError, st.message());
        RestoreBackupFileIfPossible();
        break;
      }
      bytes_written_ += seg.DS;
    }
  }
  last_processed_block_id_ = block.BlockId;
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    handler = on_block_processed_;
  }
  if (handler) handler();
}

Status FileStreamCombiner::WriteSegment(const FileStreamBlock& block,
                                        const FileStreamBlock::Segment& seg) {
  const std::string name = seg.F.value_or("");
  const int64_t data_size = block.Data ? static_cast<int64_t>(block.Data->size()) : 0;
  if (seg.C < 1 || seg.I < 1 || seg.I > seg.C) {
    return Status::Error("Piece " + std::to_string(seg.I) + " of " + std::to_string(seg.C) +
                         " of '" + name + "' is not a valid piece.");
  }
  if (seg.DP < 0 || seg.DS < 0 || seg.DP > data_size || seg.DS > data_size - seg.DP) {
    return Status::Error("The piece of '" + name + "' lies outside the block's data.");
  }
  VSCM_ASSIGN_OR_RETURN(fs::path path, Utils::JoinPathUnderRoot(root_, name));
  const uint8_t* data = block.Data ? block.Data->data() + seg.DP : nullptr;

  if (seg.I == 1) {
    if (current_) {
      return Status::Error("'" + name + "' starts while '" + current_->name + "' is not complete.");
    }
    VSCM_RETURN_IF_ERROR(OpenFile(path, name, seg.C));
  } else if (!current_ || current_->name != name || current_->next_piece != seg.I ||
             current_->pieces != seg.C) {
    return Status::Error("Piece " + std::to_string(seg.I) + " of " + std::to_string(seg.C) +
                         " of '" + name + "' continues a file that is not open.");
  }
  VSCM_RETURN_IF_ERROR(WritePiece(data, seg.DS));
  if (seg.I == seg.C) return CompleteFile(seg.FWR);
  ++current_->next_piece;
  return Status::Ok();
}

Status FileStreamCombiner::OpenFile(const fs::path& path, const std::string& name, int32_t pieces) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    return Status::Error("Cannot create the folder of '" + path.string() + "': " + ec.message());
  }
  CurrentFile file;
  file.path = path;
  file.temp = TempPathFor(path);
  file.name = name;
  file.next_piece = 1;
  file.pieces = pieces;
  file.fd = internal::UniqueFd(
      ::open(file.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file.fd.valid()) {
    return Status::Error("Cannot create '" + file.temp.string() + "': " + std::strerror(errno));
  }
  current_ = std::move(file);
  return Status::Ok();
}

Status FileStreamCombiner::WritePiece(const uint8_t* data, int64_t size) {
  if (size == 0) return Status::Ok();
  std::string error;
  if (!current_->fd.WriteFull(data, static_cast<size_t>(size), &error)) {
    return Status::Error("Cannot write '" + current_->path.string() + "': " + error);
  }
  return Status::Ok();
}

Status FileStreamCombiner::CompleteFile(const std::optional<std::string>& fwr) {
  std::string error;
  if (!current_->fd.Close(&error)) {
    return Status::Error("Cannot write '" + current_->path.string() + "': " + error);
  }
  // The old file stays in place until the new one is whole.
  if (::rename(current_->temp.c_str(), current_->path.c_str()) != 0) {
    return Status::Error("Cannot replace '" + current_->path.string() +
                         "': " + std::strerror(errno));
  }
  if (compute_md5_) {
    if (!digests_) {
      digests_ = std::make_unique<DigestPool>([this](uint64_t uid, UInt128 digest) {
        std::lock_guard lock(mu_);
        md5_results_[uid] = digest;
      });
    }
    digests_->Submit(Utils::GenerateUID(fwr.value_or("")), current_->path);
  }
  current_.reset();
  ++files_completed_;
  return Status::Ok();
}

void FileStreamCombiner::RestoreBackupFileIfPossible() {
  if (!current_) return;
  current_->fd.Reset();
  Utils::RemoveFileIfPresent(current_->temp);
  current_.reset();
}

}  // namespace vscm
