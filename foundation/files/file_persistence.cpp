#include "foundation/files/file_persistence.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/text/log_manager.h"

namespace vscm::Utils {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultProtectedFilePassphrase = "Lumbar.gravities";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

LogManager::AotLog& Log() { return LogManager::GetLogger("[Persistence]"); }

fs::path WithSuffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path.string() + std::string(suffix));
}

std::string ErrnoText(std::string_view what, const fs::path& path, int err) {
  return std::string(what) + " '" + path.string() + "': " + std::strerror(err);
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, reporting the error a deferred write may only show here.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Status WriteAll(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::Error(ErrnoText("Could not write", path, errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// Writes `text` to the open file `fd` (named `path` in errors); `sync` makes it durable first.
Status FillFile(Fd& fd, const fs::path& path, std::string_view text, mode_t mode, bool sync) {
  // A protected file keeps its mode even when it existed with a wider one.
  if (mode == internal::kProtectedFileMode && ::fchmod(fd.get(), mode) != 0) {
    return Status::Error(ErrnoText("Could not restrict", path, errno));
  }
  VSCM_RETURN_IF_ERROR(WriteAll(fd.get(), text, path));
  if (sync && ::fsync(fd.get()) != 0)
    return Status::Error(ErrnoText("Could not sync", path, errno));
  if (!fd.Close()) return Status::Error(ErrnoText("Could not write", path, errno));
  return Status::Ok();
}

// Creates or truncates `path` and writes `text`.
Status WriteInPlace(const fs::path& path, std::string_view text, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return Status::Error(ErrnoText("Could not create", path, errno));
  return FillFile(fd, path, text, mode, /*sync=*/false);
}

Status RemoveIfPresent(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Status::Error(ErrnoText("Could not delete", path, errno));
  }
  return Status::Ok();
}

// Fails when `path` exists as something a save must not replace or move (a folder, a device);
// a missing file, a regular file and a link (replaced itself, never followed) are fine.
Status CheckReplaceable(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return Status::Error(ErrnoText("Could not inspect", path, errno));
  }
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return Status::Ok();
  return Status::Error("Could not replace '" + path.string() + "': it is not a file");
}

void SyncDirectory(const fs::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: the rename itself already happened
}

// Serialises the safe saves of one folder across threads and processes: they share the
// "<path>.tmp" and "<path>.backup" names, and two writers at once could each remove or rename
// the other's half-written temporary into place. The lock is the folder's own (no side file), is
// given up with the process, and is waited for only so long: a writer that is stopped while it
// holds it does not stop every other writer for good.
class FolderSaveLock {
 public:
  explicit FolderSaveLock(const fs::path& dir)
      : fd_(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.get() < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto pause = std::chrono::microseconds(200);
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return;  // a file system without locks
      if (std::chrono::steady_clock::now() > deadline) {
        Log().Warn("Saving in '" + dir.string() +
                   "' without its save lock: another writer has held it for 30 s.");
        return;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
  }  // the lock goes with the descriptor

 private:
  Fd fd_;
};

// The new content goes to "<path>.tmp"; the old one is kept as "<path>.backup" (a second name
// for the same file, so "<path>" never disappears) until one rename has replaced "<path>".
// Every side name is checked before anything is written, so a failure leaves things as they
// were, and the temporary is made fresh: a link planted under its name is removed, not followed.
Status WriteAtomically(const fs::path& path, std::string_view text, mode_t mode) {
  const fs::path tmp = WithSuffix(path, ".tmp");
  const fs::path backup = WithSuffix(path, ".backup");
  const FolderSaveLock lock(path.parent_path());
  for (const fs::path* p : {&path, &tmp, &backup}) VSCM_RETURN_IF_ERROR(CheckReplaceable(*p));
  VSCM_RETURN_IF_ERROR(RemoveIfPresent(tmp));
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) return Status::Error(ErrnoText("Could not create", tmp, errno));
    if (Status st = FillFile(fd, tmp, text, mode, /*sync=*/true); !st.ok()) {
      ::unlink(tmp.c_str());
      return st;
    }
  }
  auto drop_tmp = [&](Status st) {
    ::unlink(tmp.c_str());
    return st;
  };
  if (Status st = RemoveIfPresent(backup); !st.ok()) return drop_tmp(st);
  bool moved_aside = false;
  if (::link(path.c_str(), backup.c_str()) != 0) {
    const int err = errno;
    if (err != ENOENT) {
      // No hard links on this file system: move the old file aside instead; a load with the
      // backup fallback covers the moment until the next rename.
      if (::rename(path.c_str(), backup.c_str()) != 0) {
        return drop_tmp(Status::Error(ErrnoText("Could not keep a backup of", path, errno)));
      }
      moved_aside = true;
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    if (moved_aside) ::rename(backup.c_str(), path.c_str());
    return drop_tmp(Status::Error(ErrnoText("Could not replace", path, err)));
  }
  SyncDirectory(path.parent_path());
  return RemoveIfPresent(backup);
}

std::string UtcStamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d.%03ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000000);
  return buf;
}

}  // namespace

std::string ProtectedFilePassphrase() {
  const char* v = std::getenv("VSCM_PROTECTED_FILE_KEY");
  if (v == nullptr || *v == '\0') return std::string(kDefaultProtectedFilePassphrase);
  return v;
}

namespace internal {

const VorlenKey& ProtectedFileKey() {
  // Derivation is slow; keep one key per pass phrase seen (in practice one).
  static std::mutex mu;
  static std::map<std::string, VorlenKey> keys;
  const std::string pass = ProtectedFilePassphrase();
  std::lock_guard lock(mu);
  auto it = keys.find(pass);
  if (it == keys.end()) it = keys.emplace(pass, *Crypto::GenerateVorlenKey(pass)).first;
  return it->second;
}

Status CreateParentDirectory(const fs::path& path) {
  const fs::path dir = path.parent_path();
  if (dir.empty()) return Status::Ok();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return Status::Error("Could not create the folder '" + dir.string() + "': " + ec.message());
  return Status::Ok();
}

Status WriteFileText(const fs::path& path, std::string_view text, bool safe, mode_t mode) {
  if (!safe) return WriteInPlace(path, text, mode);
  return WriteAtomically(path, text, mode);
}

Result<std::optional<std::string>> ReadStoredText(const fs::path& path, bool fallback,
                                                  fs::path* read_from) {
  *read_from = path;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT && fallback) {
    *read_from = WithSuffix(path, ".backup");
    fd.Reset(::open(read_from->c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Status::Error(ErrnoText("Could not open", *read_from, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Status::Error(ErrnoText("Not a readable file", *read_from, EINVAL));
  }
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(ErrnoText("Could not read", *read_from, errno));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  return std::optional<std::string>(std::move(text));
}

Result<std::string> DecryptStoredText(std::string text, const VorlenKey* key) {
  if (key == nullptr) return text;
  VSCM_ASSIGN_OR_RETURN(std::optional<std::string> plain, Crypto::DecryptString(text, key));
  // The empty text is what a wrong key or damaged cipher text decrypts to.
  if (!plain || plain->empty()) return Status(ResultCode::CryptoError, "The file does not decrypt");
  return std::move(*plain);
}

Result<std::string> SerializeForFile(Result<std::string> json, const VorlenKey* key) {
  if (!json.ok() || key == nullptr) return json;
  return Crypto::EncryptString(*json, *key);
}

// "<file>.corrupt-<UTC time>", numbered when that name is taken.
fs::path AsideName(const fs::path& file) {
  fs::path aside = WithSuffix(file, std::string(".corrupt-").append(UtcStamp()));
  for (int n = 1; fs::exists(aside) && n < 1000; ++n) {
    aside = WithSuffix(
        file, std::string(".corrupt-").append(UtcStamp()).append("-").append(std::to_string(n)));
  }
  return aside;
}

Status HandleDamagedFile(const fs::path& file, const Status& why, DamagedFilePolicy policy) {
  if (policy == DamagedFilePolicy::kKeep) return why;
  const fs::path aside = AsideName(file);
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    Log().Error("The stored file '" + file.string() + "' cannot be read (" + why.message() +
                ") and could not be moved aside: " + std::strerror(errno));
    return why;
  }
  Log().Error("The stored file '" + file.string() + "' cannot be read (" + why.message() +
              "); it was moved to '" + aside.string() + "'");
  return Status(why.code(), why.message() + " (the file was moved to '" + aside.string() + "')");
}

}  // namespace internal

Status KeepDamagedCopyAside(const fs::path& file, std::string_view why) {
  const fs::path aside = internal::AsideName(file);
  std::error_code ec;
  fs::copy_file(file, aside, ec);
  if (ec) {
    Log().Error("The stored file '" + file.string() + "' is damaged (" + std::string(why) +
                ") and no copy of it could be kept: " + ec.message());
    return Status(ResultCode::Failed, ec.message());
  }
  Log().Error("The stored file '" + file.string() + "' is damaged (" + std::string(why) +
              "); its readable part is kept, and a copy of it is at '" + aside.string() + "'");
  return Status::Ok();
}

Status SaveStringToFile(std::string_view text, const fs::path& path, bool safe) {
  return internal::WriteFileText(path, text, safe, internal::kDataFileMode);
}

}  // namespace vscm::Utils
