/*
 * Builds both lock types on flock, over lock files that one shared helper opens or creates. A
 * NamedMutex goes through Open, Wait and Release: Wait polls for the exclusive lock, looks for a
 * mark left by the previous holder and then writes its own, and Release wipes the mark before it
 * unlocks. An InUseMark keeps a shared lock until its descriptor closes, and IsMarked probes for
 * it by trying for an exclusive one. In both types a descriptor of -1 means that nothing is owned.
 */
#include "workspace/locking/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace vscm {
namespace {

// How often a waiter tries again; flock itself has no time-out.
constexpr std::chrono::milliseconds kRetryInterval{10};

// Call it straight after the failing call, before a close or another system call can replace
// errno.
Status Errno(std::string_view what, const std::filesystem::path& path) {
  return Status::Error(std::string(what) + " '" + path.string() + "': " + std::strerror(errno));
}

Result<int> OpenLockFile(const std::filesystem::path& lock_file) {
  std::error_code ec;
  std::filesystem::create_directories(lock_file.parent_path(), ec);
  if (ec)
    return Status::Error("cannot create '" + lock_file.parent_path().string() +
                         "': " + ec.message());
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Errno("cannot open lock file", lock_file);
  return fd;
}

// The owner mark left in the file: any text at all means an owner did not clear it.
bool HasOwnerMark(int fd) {
  char c;
  // An empty file gives 0 bytes and a failed read gives -1, so both count as no mark.
  return ::pread(fd, &c, 1, 0) == 1;
}

void WriteOwnerMark(int fd) {
  const std::string pid = std::to_string(::getpid());
  // Truncating first keeps digits of a longer id from surviving: 87 written over 12345 would leave
  // 87345.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

}  // namespace

Result<NamedMutex> NamedMutex::Open(std::string name, const std::filesystem::path& lock_file) {
  VSCM_ASSIGN_OR_RETURN(int fd, OpenLockFile(lock_file));
  return NamedMutex(std::move(name), fd);
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : name_(std::move(other.name_)), fd_(other.fd_), held_(other.held_) {
  other.fd_ = -1;
  other.held_ = false;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    // Lets go of the mutex this object held before its descriptor is overwritten, which would leak
    // it.
    Close();
    name_ = std::move(other.name_);
    fd_ = other.fd_;
    held_ = other.held_;
    other.fd_ = -1;
    other.held_ = false;
  }
  return *this;
}

NamedMutex::~NamedMutex() { Close(); }

void NamedMutex::Close() {
  Release();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<NamedMutex::WaitResult> NamedMutex::Wait(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return Status::Error("mutex '" + name_ + "' is closed");
  if (held_) return Status::Error("mutex '" + name_ + "' is already held by this handle");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Status::Error("cannot lock mutex '" + name_ + "': " + std::strerror(errno));
    }
    // Tested after an attempt, so a zero timeout still tries once. With 25 ms the tries fall at
    // about 0, 10, 20 and 30 ms, so the wait can overrun by roughly one interval.
    if (std::chrono::steady_clock::now() >= deadline) return WaitResult::kTimedOut;
    std::this_thread::sleep_for(kRetryInterval);
  }
  held_ = true;
  // Must come before WriteOwnerMark, or this handle would find its own id and report each
  // acquisition as abandoned.
  const bool abandoned = HasOwnerMark(fd_);
  WriteOwnerMark(fd_);
  return abandoned ? WaitResult::kAbandoned : WaitResult::kAcquired;
}

void NamedMutex::Release() {
  if (!held_) return;
  // The mark goes before the lock, so a clean release never looks abandoned.
  (void)!::ftruncate(fd_, 0);
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

Result<InUseMark> InUseMark::Create(const std::filesystem::path& lock_file) {
  VSCM_ASSIGN_OR_RETURN(int fd, OpenLockFile(lock_file));
  // Blocks instead of failing, since the lock in the way may be the brief exclusive one of an
  // IsMarked probe.
  while (::flock(fd, LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    // Built before the close below, which may change errno.
    Status failed = Errno("cannot mark in use", lock_file);
    ::close(fd);
    return failed;
  }
  return InUseMark(fd);
}

InUseMark& InUseMark::operator=(InUseMark&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InUseMark::~InUseMark() {
  if (fd_ >= 0) ::close(fd_);
}

bool InUseMark::IsMarked(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  bool marked;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    marked = false;
  } else {
    marked = true;  // held by a mark, or not examinable: both count as in use
  }
  ::close(fd);
  return marked;
}

}  // namespace vscm
