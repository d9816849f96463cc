#include "foundation/files/file_stream_combiner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <set>
#include <system_error>
#include <vector>

#include "foundation/crypto/md5_digest.h"
#include "foundation/crypto/uid.h"
#include "foundation/files/file_utils.h"
#include "foundation/threading/internal/thread_name.h"

namespace vscm {
namespace fs = std::filesystem;

namespace {

// A writer that takes no block for this long is stuck; the caller of AddBlock stops waiting.
constexpr auto kSpaceTimeout = std::chrono::seconds(60);

std::string ErrnoText(int err) { return std::system_category().message(err); }

}  // namespace

// A file being written: created under a temporary name in its folder, written piece by piece
// (at known offsets, so pieces may be written by different threads), then renamed over its
// target or removed.
struct FileStreamCombiner::OutputFile {
  std::string name;                            // the segment's F
  std::optional<std::string> fwr;              // of the last piece, for the digest
  fs::path path;                               // root / F, for messages
  // Its folder below the root (empty for the root itself), reached without following links
  // when the temporary is made and again when it is renamed: a file that waits to be written,
  // or to be digested, holds no descriptor.
  std::string folder_name;
  std::string leaf;                 // its name in the folder
  std::string temp;                 // the temporary's name in the folder
  bool created = false;             // the temporary exists
  internal::UniqueFd fd;            // open from the first write to the last
  int64_t size = 0;                 // combiner thread: bytes handed to the writers so far
  int32_t next_piece = 1;           // combiner thread
  int32_t pieces = 0;               // combiner thread
  std::atomic<int64_t> holds{1};    // queued writes, plus one while more pieces may come
  std::atomic<bool> failed{false};  // a write failed or the file was given up
  int lane = 0;                     // of the writer that writes it
  // Its digest lane's: the digest of the bytes received so far, when digests are asked for.
  std::optional<Md5Digest> md5;
};

// A block being written, kept until every write of it is done.
struct FileStreamCombiner::BlockWork {
  FileStreamBlock block;
  int64_t sequence = 0;           // the order in which blocks reached the writers
  std::atomic<int64_t> holds{1};  // queued writes, plus one while they are handed out
};

// One piece of one file for a writer thread.
struct FileStreamCombiner::Write {
  std::shared_ptr<BlockWork> block;
  std::shared_ptr<OutputFile> file;
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t offset = 0;   // in the file
  bool digest = false;  // digest the piece rather than write it
  bool last = false;    // the file's last piece
};

// Threads that write, each from its own lane in the order the writes were handed out. All
// pieces of one file go to one lane, since writes to one file queue on the file's lock anyway;
// different files go to the lane with the least work waiting, so they are written at once.
class FileStreamCombiner::WriterPool {
 public:
  // `name` names the threads.
  WriterPool(FileStreamCombiner* owner, const char* name)
      : owner_(owner), name_(name), lanes_(kWriterThreads) {
    for (int i = 0; i < kWriterThreads; ++i) threads_.emplace_back([this, i] { Run(i); });
  }
  // Writes what is queued (a stopping combiner skips the bytes) and joins the threads.
  ~WriterPool() {
    {
      MutexLock lock(mu_);
      closing_ = true;
    }
    for (Lane& lane : lanes_) lane.cv.notify_all();
    for (auto& t : threads_) t.join();
  }

  // The lane for a new file.
  int PickLane() {
    MutexLock lock(mu_);
    int best = next_;
    for (int k = 0; k < kWriterThreads; ++k) {
      const int i = (next_ + k) % kWriterThreads;
      if (lanes_[i].Load() < lanes_[best].Load()) best = i;
    }
    next_ = (best + 1) % kWriterThreads;
    return best;
  }

  void Submit(int lane, Write write) {
    Lane& l = lanes_[lane];
    {
      MutexLock lock(mu_);
      l.bytes += write.size;
      ++pending_;
      l.writes.push_back(std::move(write));
    }
    l.cv.notify_one();
  }

  // Waits until every handed-out write is done.
  void WaitIdle() {
    MutexLock lock(mu_);
    idle_cv_.wait(lock.native(), [&]() VSCM_REQUIRES(mu_) { return pending_ == 0; });
  }

 private:
  struct Lane {
    std::condition_variable cv;  // a write came, or closing
    // The pool's mu_ guards these; the analysis cannot name another object's mutex.
    std::deque<Write> writes;
    int64_t bytes = 0;  // queued or being written
    // Opening and renaming cost about as much as writing this many bytes.
    int64_t Load() const { return bytes + static_cast<int64_t>(writes.size()) * 65536; }
  };

  void Run(int index) {
    internal::SetCurrentThreadName(name_);
    Lane& lane = lanes_[index];
    MutexLock lock(mu_);
    for (;;) {
      lane.cv.wait(lock.native(),
                   [&]() VSCM_REQUIRES(mu_) { return !lane.writes.empty() || closing_; });
      if (lane.writes.empty()) return;
      Write write = std::move(lane.writes.front());
      lane.writes.pop_front();
      lock.Unlock();
      const int64_t size = write.size;
      owner_->WritePiece(write);
      write = Write();  // drops the holds before the pool may look idle
      lock.Lock();
      lane.bytes -= size;
      if (--pending_ == 0) idle_cv_.notify_all();
    }
  }

  FileStreamCombiner* owner_;
  const char* name_;
  Mutex mu_;
  std::condition_variable idle_cv_;  // the last handed-out write ended
  std::vector<Lane> lanes_;
  int64_t pending_ VSCM_GUARDED_BY(mu_) = 0;  // handed out and not yet done
  int next_ VSCM_GUARDED_BY(mu_) = 0;         // where the search for a lane starts
  bool closing_ VSCM_GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

// Flushes the disk's cache while a transfer runs. Pieces are handed to the kernel's writeback
// as they are written (sync_file_range), but a disk with a volatile cache of its own (a virtual
// disk whose host buffers its image file, say) keeps them there until something flushes it, and
// the first flush after the transfer (the one that makes a durable result durable, or the fsync
// of a record its owner saves) would then wait for the whole transfer at once. Every FlushInterval
// written bytes this thread fdatasyncs the file written last, which flushes the disk's cache with
// it, so that wait overlaps the transfer. Only pacing: the final flush is what makes the files
// durable. Writers never wait for it: while a flush runs, the next one waits until it ended and
// skips what came in between.
class FileStreamCombiner::Flusher {
 public:
  Flusher() : thread_([this] { Run(); }) {}
  // Skips a flush that has not started; one that runs ends first.
  ~Flusher() {
    {
      MutexLock lock(mu_);
      closing_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  // `bytes` were written to `fd`.
  void Wrote(int fd, int64_t bytes) {
    MutexLock lock(mu_);
    unflushed_ += bytes;
    if (unflushed_ < FlushInterval || next_.valid()) return;
    // Its own descriptor: the file may be closed and renamed before the flush runs.
    internal::UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) return;
    next_ = std::move(copy);
    unflushed_ = 0;
    cv_.notify_one();
  }

 private:
  void Run() {
    internal::SetCurrentThreadName("FileStreamFlush");
    MutexLock lock(mu_);
    for (;;) {
      cv_.wait(lock.native(), [&]() VSCM_REQUIRES(mu_) { return next_.valid() || closing_; });
      if (closing_) return;
      internal::UniqueFd fd = std::move(next_);
      lock.Unlock();
      ::fdatasync(fd.get());  // a failure here changes nothing: the final flush reports it
      fd.Reset();
      lock.Lock();
    }
  }

  Mutex mu_;
  std::condition_variable cv_;  // a flush is due, or closing
  internal::UniqueFd next_ VSCM_GUARDED_BY(mu_);
  int64_t unflushed_ VSCM_GUARDED_BY(mu_) = 0;
  bool closing_ VSCM_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

FileStreamCombiner::FileStreamCombiner() = default;

FileStreamCombiner::~FileStreamCombiner() { Finish(/*cancel=*/true); }

void FileStreamCombiner::Initialize(fs::path root, bool compute_md5,
                                    const LogManager::AotLog* logger, Flush flush) {
  MutexLock join(join_mu_);
  VSCM_CHECK(!thread_.joinable());
  root_ = std::move(root);
  compute_md5_ = compute_md5;
  flush_ = flush;
  logger_ = logger != nullptr ? logger : &LogManager::GetLogger("FileStreamCombiner");
  state_ = FileTransferState::Running;
  result_ = ResultCode::Ok;
  cancelled_ = false;
  thread_ = std::thread([this] { ThreadUpdate(); });
}

void FileStreamCombiner::SetOnBlockProcessed(std::function<void()> handler) {
  MutexLock lock(mu_);
  on_block_processed_ = std::move(handler);
}

void FileStreamCombiner::SetOnFileCompleted(std::function<void(const std::string&)> handler) {
  MutexLock lock(mu_);
  on_file_completed_ = std::move(handler);
}

void FileStreamCombiner::SetOnBufferReleased(std::function<void(Bytes)> handler) {
  MutexLock lock(release_mu_);
  on_buffer_released_ = std::move(handler);
}

void FileStreamCombiner::AddBlock(FileStreamBlock block) {
  last_received_block_id_.store(block.BlockId, std::memory_order_seq_cst);
  if (state_ == FileTransferState::Failed || cancelled_) return;
  const int64_t size = block.Data ? static_cast<int64_t>(block.Data->size()) : 0;
  MutexLock lock(mu_);
  const bool room = space_cv_.wait_for(lock.native(), kSpaceTimeout, [&]() VSCM_REQUIRES(mu_) {
    return queued_bytes_ <= MaxQueuedBytes || state_ != FileTransferState::Running || cancelled_;
  });
  if (!room) {
    lock.Unlock();
    Fail(ResultCode::FileTransferError, "The file writer took no block for 60 seconds.");
    return;
  }
  if (state_ == FileTransferState::Failed || cancelled_) return;
  queue_.push_back(std::move(block));
  queued_bytes_ += size;
  lock.Unlock();
  work_cv_.notify_all();
}

void FileStreamCombiner::Finish(bool cancel) {
  {
    MutexLock lock(mu_);
    no_more_blocks_ = true;
    if (cancel) cancelled_ = true;
  }
  work_cv_.notify_all();
  space_cv_.notify_all();
  MutexLock join(join_mu_);
  if (thread_.joinable()) thread_.join();
}

std::string FileStreamCombiner::ErrorText() const {
  MutexLock lock(mu_);
  return error_text_;
}

int64_t FileStreamCombiner::QueuedBytes() const {
  MutexLock lock(mu_);
  return queued_bytes_;
}

std::map<uint64_t, UInt128> FileStreamCombiner::MD5Results() const {
  MutexLock lock(mu_);
  return md5_results_;
}

bool FileStreamCombiner::Stopping() const {
  return cancelled_ || state_ != FileTransferState::Running;
}

void FileStreamCombiner::Fail(ResultCode code, std::string text) {
  {
    MutexLock lock(mu_);
    if (state_ != FileTransferState::Running) return;
    result_ = code;
    error_text_ = std::move(text);
    state_ = FileTransferState::Failed;
  }
  work_cv_.notify_all();
  space_cv_.notify_all();
}

std::optional<FileStreamBlock> FileStreamCombiner::FetchNextAvailableWork() {
  MutexLock lock(mu_);
  work_cv_.wait(lock.native(), [&]() VSCM_REQUIRES(mu_) {
    return !queue_.empty() || no_more_blocks_ || cancelled_ || state_ != FileTransferState::Running;
  });
  if (queue_.empty() || cancelled_ || state_ != FileTransferState::Running) return std::nullopt;
  // Its bytes stay counted in QueuedBytes until the writers are done with them.
  FileStreamBlock block = std::move(queue_.front());
  queue_.pop_front();
  return block;
}

void FileStreamCombiner::ThreadUpdate() {
  internal::SetCurrentThreadName("FileStreamCombiner");
  while (state_ == FileTransferState::Running && !cancelled_) {
    std::optional<FileStreamBlock> block = FetchNextAvailableWork();
    if (!block) {
      MutexLock lock(mu_);
      if (queue_.empty() && no_more_blocks_ && !cancelled_) {
        lock.Unlock();
        if (current_) {
          Fail(ResultCode::FileTransferError,
               "The transfer ended before '" + current_->name + "' was complete.");
          continue;
        }
        // Every file is in place and every digest in MD5Results before the combiner reports
        // that it finished.
        WaitForWriters();
        // Renamed files are not yet on the disk: a durable transfer reports that it finished
        // only once they are, file by file while they are few, else in one flush for all of
        // them (one per file costs a device flush each).
        if (flush_ == Flush::kDurable && !Stopping() && !FlushInstalledFiles()) {
          Fail(ResultCode::FileTransferError,
               "Cannot flush the files under '" + root_.string() + "': " + ErrnoText(errno));
          continue;
        }
        lock.Lock();
        if (state_ == FileTransferState::Running) state_ = FileTransferState::Finished;
      }
      continue;
    }
    try {
      ExecuteWork(std::move(*block));
    } catch (const std::exception& e) {
      // The thread never dies of an exception: the transfer fails and the old file stays.
      logger_->Error(std::string("FileStreamCombiner failed: ") + e.what());
      Fail(ResultCode::FileTransferError, e.what());
      RestoreBackupFileIfPossible();
    }
  }
  if (cancelled_ || state_ == FileTransferState::Failed) {
    if (cancelled_) Fail(ResultCode::FileTransferCanceled, "The file transfer was cancelled.");
    RestoreBackupFileIfPossible();
    WaitForWriters();
    MutexLock lock(mu_);
    queue_.clear();
    queued_bytes_ = 0;
  }
  writers_.reset();
  digesters_.reset();
  flusher_.reset();
  space_cv_.notify_all();
}

void FileStreamCombiner::ExecuteWork(FileStreamBlock block) {
  if (!writers_) {
    writers_ = std::make_unique<WriterPool>(this, "FileStreamWriter");
    // A file's digest is sequential work as fast as one core: done beside its writes, it does
    // not slow them down.
    if (compute_md5_) digesters_ = std::make_unique<WriterPool>(this, "FileStreamDigest");
    if (flush_ != Flush::kNone) flusher_ = std::make_unique<Flusher>();
  }
  auto work = std::make_shared<BlockWork>();
  work->block = std::move(block);
  work->sequence = next_sequence_++;
  if (work->block.Segments) {
    for (const FileStreamBlock::Segment& seg : *work->block.Segments) {
      if (Stopping()) break;  // a writer failed
      if (Status st = DispatchSegment(work, seg); !st.ok()) {
        Fail(ResultCode::FileTransferError, st.message());
        RestoreBackupFileIfPossible();
        break;
      }
    }
  }
  ReleaseBlock(*work);
}

Status FileStreamCombiner::DispatchSegment(const std::shared_ptr<BlockWork>& work,
                                           const FileStreamBlock::Segment& seg) {
  const FileStreamBlock& block = work->block;
  const std::string name = seg.F.value_or("");
  const int64_t data_size = block.Data ? static_cast<int64_t>(block.Data->size()) : 0;
  if (seg.C < 1 || seg.I < 1 || seg.I > seg.C) {
    return Status::Error("Piece " + std::to_string(seg.I) + " of " + std::to_string(seg.C) +
                         " of '" + name + "' is not a valid piece.");
  }
  if (seg.DP < 0 || seg.DS < 0 || seg.DP > data_size || seg.DS > data_size - seg.DP) {
    return Status::Error("The piece of '" + name + "' lies outside the block's data.");
  }
  std::shared_ptr<OutputFile> file;
  if (seg.I == 1) {
    if (current_) {
      return Status::Error("'" + name + "' starts while '" + current_->name + "' is not complete.");
    }
    VSCM_ASSIGN_OR_RETURN(file, OpenFile(name, seg.FWR, seg.C));
    if (seg.C > 1) current_ = file;
  } else if (!current_ || current_->name != name || current_->next_piece != seg.I ||
             current_->pieces != seg.C) {
    return Status::Error("Piece " + std::to_string(seg.I) + " of " + std::to_string(seg.C) +
                         " of '" + name + "' continues a file that is not open.");
  } else {
    file = current_;
  }
  Write write;
  write.block = work;
  write.file = file;
  write.data = block.Data ? block.Data->data() + seg.DP : nullptr;
  write.size = seg.DS;
  write.offset = file->size;
  file->size += seg.DS;
  if (digesters_) {
    Write digest = write;
    digest.digest = true;
    file->holds.fetch_add(1, std::memory_order_relaxed);
    work->holds.fetch_add(1, std::memory_order_relaxed);
    digesters_->Submit(file->lane, std::move(digest));
  }
  write.last = seg.I == seg.C;
  file->holds.fetch_add(1, std::memory_order_relaxed);
  work->holds.fetch_add(1, std::memory_order_relaxed);
  writers_->Submit(file->lane, std::move(write));
  if (seg.I < seg.C) {
    ++file->next_piece;
    return Status::Ok();
  }
  file->fwr = seg.FWR;
  current_.reset();
  ReleaseFile(*file);
  return Status::Ok();
}

bool FileStreamCombiner::FlushInstalledFiles() {
  std::vector<std::pair<std::string, std::string>> installed;
  {
    MutexLock lock(folders_mu_);
    if (flush_whole_filesystem_) return !root_fd_.valid() || ::syncfs(root_fd_.get()) == 0;
    installed.swap(installed_);
  }
  std::set<std::string> folders;
  for (const auto& [folder_name, leaf] : installed) {
    auto folder = OpenFolder(folder_name);
    if (!folder.ok()) return false;
    internal::UniqueFd file(
        ::openat((*folder)->get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid() || ::fdatasync(file.get()) != 0) return false;
    // The folder's flush puts the rename on the disk.
    if (folders.insert(folder_name).second && ::fsync((*folder)->get()) != 0) return false;
  }
  return true;
}

vscm::Result<std::shared_ptr<internal::UniqueFd>> FileStreamCombiner::OpenFolder(
    const std::string& folder) {
  MutexLock lock(folders_mu_);
  for (auto it = open_folders_.begin(); it != open_folders_.end(); ++it) {
    if (it->first != folder) continue;
    std::shared_ptr<internal::UniqueFd> fd = it->second;
    open_folders_.splice(open_folders_.begin(), open_folders_, it);  // used last
    return fd;
  }
  if (!root_fd_.valid()) {
    std::error_code ec;
    // A folder made now reaches the disk only with a flush of its parent's.
    if (!fs::exists(root_, ec)) flush_whole_filesystem_ = true;
    fs::create_directories(root_, ec);
    root_fd_ = internal::UniqueFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_.valid()) {
      return Status::Error("Cannot open the folder '" + root_.string() + "': " + ErrnoText(errno));
    }
  }
  // One step at a time from the root, creating what is missing and never following a link, so
  // a link inside the root cannot lead a file out of it.
  internal::UniqueFd dir(::dup(root_fd_.get()));
  if (!dir.valid())
    return Status::Error("Cannot open '" + root_.string() + "': " + ErrnoText(errno));
  size_t begin = 0;
  while (begin < folder.size()) {
    size_t end = folder.find('/', begin);
    if (end == std::string::npos) end = folder.size();
    const std::string step = folder.substr(begin, end - begin);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir.get(), step.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(dir.get(), step.c_str(), 0777) != 0 && errno != EEXIST) {
        return Status::Error("Cannot create the folder '" +
                             (root_ / folder.substr(0, end)).string() + "': " + ErrnoText(errno));
      }
      flush_whole_filesystem_ = true;
      fd = ::openat(dir.get(), step.c_str(), flags);
    }
    if (fd < 0) {
      const int err = errno;
      const std::string shown = (root_ / folder.substr(0, end)).string();
      if (err == ELOOP || err == ENOTDIR) {
        return Status::Error("The path '" + folder + "' is refused: '" + shown +
                             "' is not a folder inside the root.");
      }
      return Status::Error("Cannot open the folder '" + shown + "': " + ErrnoText(err));
    }
    dir = internal::UniqueFd(fd);
    begin = end + 1;
  }
  // Only the folders used last stay open: a tree of thousands of folders must not hold one
  // descriptor each. A folder still in use by a writer stays open until that file is done.
  open_folders_.emplace_front(folder, std::make_shared<internal::UniqueFd>(std::move(dir)));
  if (open_folders_.size() > kOpenFolders) open_folders_.pop_back();
  return open_folders_.front().second;
}

vscm::Result<std::shared_ptr<FileStreamCombiner::OutputFile>> FileStreamCombiner::OpenFile(
    const std::string& name, const std::optional<std::string>& fwr, int32_t pieces) {
  VSCM_ASSIGN_OR_RETURN(fs::path path, Utils::JoinPathUnderRoot(root_, name));
  {
    // A second copy of a file still being written waits for the first, so the later one wins.
    MutexLock lock(mu_);
    if (writing_.count(name) != 0) {
      lock.Unlock();
      WaitForWriters();
    }
  }
  const size_t slash = name.rfind('/');
  auto file = std::make_shared<OutputFile>();
  file->name = name;
  file->fwr = fwr;
  file->path = std::move(path);
  file->pieces = pieces;
  file->leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  if (slash != std::string::npos) file->folder_name = name.substr(0, slash);
  file->temp = file->leaf + std::to_string(Utils::GenerateUID(file->path.native())) + ".tmp";
  file->lane = writers_->PickLane();
  if (compute_md5_) file->md5.emplace();
  MutexLock lock(mu_);
  writing_.insert(name);
  return file;
}

Status FileStreamCombiner::CreateTemporary(OutputFile& file) {
  VSCM_ASSIGN_OR_RETURN(std::shared_ptr<internal::UniqueFd> folder, OpenFolder(file.folder_name));
  // Beside the target, named after the target's UID; a stale one (or a link planted under its
  // name) is removed, never written through.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(folder->get(), file.temp.c_str(), flags, 0666);
  if (fd < 0 && errno == EEXIST && ::unlinkat(folder->get(), file.temp.c_str(), 0) == 0) {
    fd = ::openat(folder->get(), file.temp.c_str(), flags, 0666);
  }
  if (fd < 0) {
    return Status::Error("Cannot create '" + file.path.string() + ".tmp': " + ErrnoText(errno));
  }
  file.fd = internal::UniqueFd(fd);
  file.created = true;
  return Status::Ok();
}

void FileStreamCombiner::WritePiece(const Write& write) {
  OutputFile& file = *write.file;
  if (write.digest) {
    // The digest lane of the file: its pieces come in order, like its writes.
    if (write.size > 0 && file.md5 && !Stopping() && !file.failed) {
      file.md5->Update(write.data, static_cast<size_t>(write.size));
    }
    ReleaseFile(file);
    ReleaseBlock(*write.block);
    return;
  }
  try {
    // The first piece creates the file: its lane writes all its pieces, in order.
    if (!file.created && !Stopping() && !file.failed) {
      if (Status st = CreateTemporary(file); !st.ok()) {
        file.failed = true;
        Fail(ResultCode::FileTransferError, st.message());
      }
    }
    if (write.size > 0 && !Stopping() && !file.failed) {
      // In chunks that the page cache takes while the source is still in the processor's cache.
      constexpr int64_t kChunk = 256 * 1024;
      const uint8_t* p = write.data;
      int64_t left = write.size;
      off_t at = write.offset;
      while (left > 0 && !file.failed) {
        const int64_t chunk = std::min(left, kChunk);
        for (int64_t done = 0; done < chunk;) {
          const ssize_t n =
              ::pwrite(file.fd.get(), p + done, static_cast<size_t>(chunk - done), at + done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            file.failed = true;
            Fail(ResultCode::FileTransferError,
                 "Cannot write '" + file.path.string() + "': " + ErrnoText(n < 0 ? errno : ENOSPC));
            break;
          }
          done += n;
        }
        p += chunk;
        at += chunk;
        left -= chunk;
      }
      if (!file.failed) {
        bytes_written_ += write.size;
#ifdef SYNC_FILE_RANGE_WRITE
        // Start writing the piece to disk now rather than when the dirty pages pile up: a large
        // transfer then ends with little left to flush. Only a hint; a refusal changes nothing.
        ::sync_file_range(file.fd.get(), write.offset, write.size, SYNC_FILE_RANGE_WRITE);
#endif
        if (flusher_) flusher_->Wrote(file.fd.get(), write.size);
      }
    }
    // Closed as soon as it is written: its digest may still be running.
    if (write.last && file.fd.valid()) {
      std::string error;
      if (!file.fd.Close(&error) && !file.failed) {
        file.failed = true;
        Fail(ResultCode::FileTransferError, "Cannot write '" + file.path.string() + "': " + error);
      }
    }
  } catch (const std::exception& e) {
    file.failed = true;
    Fail(ResultCode::FileTransferError, e.what());
  }
  ReleaseFile(file);
  ReleaseBlock(*write.block);
}

void FileStreamCombiner::WaitForWriters() {
  if (writers_) writers_->WaitIdle();
  if (digesters_) digesters_->WaitIdle();
}

void FileStreamCombiner::ReleaseFile(OutputFile& file) {
  if (file.holds.fetch_sub(1, std::memory_order_acq_rel) == 1) CompleteFile(file);
}

void FileStreamCombiner::CompleteFile(OutputFile& file) {
  bool ok = !file.failed && !Stopping() && file.created;
  std::string error;
  if (!file.fd.Close(&error) && ok) {
    Fail(ResultCode::FileTransferError, "Cannot write '" + file.path.string() + "': " + error);
    ok = false;
  }
  std::shared_ptr<internal::UniqueFd> folder;
  if (file.created) {
    auto opened = OpenFolder(file.folder_name);
    if (opened.ok()) {
      folder = *std::move(opened);
    } else if (ok) {
      Fail(ResultCode::FileTransferError, opened.status().message());
      ok = false;
    }
  }
  const bool created = folder != nullptr;  // a temporary we can still reach
  const int dir = created ? folder->get() : -1;
  // The old file stays in place until the new one is whole.
  if (ok && ::renameat(dir, file.temp.c_str(), dir, file.leaf.c_str()) != 0) {
    Fail(ResultCode::FileTransferError,
         "Cannot replace '" + file.path.string() + "': " + ErrnoText(errno));
    ok = false;
  }
  if (!ok) {
    if (created) ::unlinkat(dir, file.temp.c_str(), 0);
  } else {
    if (flush_ == Flush::kDurable) {
      MutexLock lock(folders_mu_);
      if (installed_.size() < kFlushedOneByOne) {
        installed_.emplace_back(file.folder_name, file.leaf);
      } else {
        flush_whole_filesystem_ = true;
      }
    }
    const int64_t order = files_completed_++;
    if (compute_md5_) {
      // 0 when a step of the digest failed, as for a file that cannot be read.
      const UInt128 digest = file.md5 ? file.md5->Finish() : 0;
      const uint64_t uid = Utils::GenerateUID(file.fwr.value_or(""));
      MutexLock lock(mu_);
      // The later copy of a file sent twice wins.
      auto [it, fresh] = md5_order_.try_emplace(uid, order);
      if (fresh || it->second <= order) {
        it->second = order;
        md5_results_[uid] = digest;
      }
    }
  }
  folder.reset();
  std::function<void(const std::string&)> completed;
  {
    MutexLock lock(mu_);
    writing_.erase(file.name);
    if (ok) completed = on_file_completed_;
  }
  if (completed) completed(file.name);
}

void FileStreamCombiner::ReleaseBlock(BlockWork& work) {
  if (work.holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const int64_t size = work.block.Data ? static_cast<int64_t>(work.block.Data->size()) : 0;
  if (work.block.Data) {
    MutexLock lock(release_mu_);
    if (on_buffer_released_) on_buffer_released_(std::move(*work.block.Data));
    work.block.Data.reset();
  }
  {
    MutexLock lock(mu_);
    queued_bytes_ -= size;
  }
  space_cv_.notify_all();
  // Blocks are reported in the order they came, whichever writer finished first.
  MutexLock progress(progress_mu_);
  done_blocks_.emplace(work.sequence, work.block.BlockId);
  while (!done_blocks_.empty() && done_blocks_.begin()->first == next_reported_sequence_) {
    last_processed_block_id_ = done_blocks_.begin()->second;
    done_blocks_.erase(done_blocks_.begin());
    ++next_reported_sequence_;
    std::function<void()> handler;
    {
      MutexLock lock(mu_);
      handler = on_block_processed_;
    }
    if (handler) handler();
  }
}

void FileStreamCombiner::RestoreBackupFileIfPossible() {
  if (!current_) return;
  current_->failed = true;
  ReleaseFile(*current_);
  current_.reset();
}

}  // namespace vscm
