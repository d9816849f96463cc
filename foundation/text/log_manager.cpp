/*
 * Carries log entries to a shared sink. Configure settles the destination once; after that Write
 * builds the line, takes the sink's mutex, echoes, rotates, reopens if needed and appends, all on
 * one descriptor kept between entries. The named loggers hold just a name and pass their entries
 * to the process's sink, so they can be fetched before it is configured.
 */
#include "foundation/text/log_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <memory>
#include <system_error>

namespace vscm {
namespace {

// White space here is the blank and the ASCII range tab to carriage return (9 to 13). Empty text
// counts as blank, since the loop finds nothing against it.
bool IsBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && (c < '\t' || c > '\r')) return false;
  }
  return true;
}

bool GoesToStandardError(std::string_view level) {
  return level == "ERROR" || level == "FATAL" || level == "WARN";
}

}  // namespace

std::string LogSink::FormatLine(std::string_view level, const DateTimeOffset& time,
                                std::string_view logger, std::string_view message) {
  // "{0,5} {1:O} {2}: {3}", built by hand: it runs for every entry and cannot fail.
  std::string line;
  line.reserve(48 + logger.size() + message.size());
  // Right-aligns the level: "INFO" gets one blank, "ERROR" none. The test also keeps the unsigned
  // subtraction from wrapping for a level longer than five characters, which is written whole.
  if (level.size() < 5) line.append(5 - level.size(), ' ');
  line += level;
  line.push_back(' ');
  line += time.ToRoundTripString();
  line.push_back(' ');
  line += logger;
  line += ": ";
  line += message;
  return line;
}

Status LogSink::Configure(std::string_view path, bool console_echo) {
  MutexLock lock(mu_);
  if (configured_) return Status::Ok();
  // Drops a path left by an earlier call that failed, so that a retry with a blank path really
  // means no file.
  path_.reset();
  if (!IsBlank(path)) {
    std::error_code ec;
    // Made absolute because the path is resolved again at every reopening and rotation; a relative
    // one would follow a later change of working directory.
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return Status(ResultCode::Failed, "Invalid log path: " + ec.message());
    path_ = full;
  }
  echo_ = console_echo;
  if (path_ && path_->has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path_->parent_path(), ec);
    if (ec) {
      return Status(ResultCode::Failed, "Failed to create the log directory " +
                                            path_->parent_path().string() + ": " + ec.message());
    }
  }
  // Set only after the steps that can fail, which is what lets a failed call be repeated. A failed
  // open below is not an error: fd_ stays -1 and the next Write tries again.
  configured_ = true;
  if (path_) OpenLocked();
  return Status::Ok();
}

LogSink::~LogSink() {
  if (fd_ >= 0) ::close(fd_);
}

void LogSink::OpenLocked() {
  // O_APPEND puts each write at the current end of the file, even when another process has
  // extended it. O_CLOEXEC keeps the descriptor out of programs this process executes.
  if (fd_ < 0) fd_ = ::open(path_->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

std::optional<std::filesystem::path> LogSink::path() const {
  MutexLock lock(mu_);
  return path_;
}

void LogSink::Write(std::string_view logger, std::string_view level, std::string_view message) {
  // Formatted before the lock: under contention lines may stand slightly out of time order.
  std::string line = FormatLine(level, DateTimeOffset::Now(), logger, message);
  line.push_back('\n');
  MutexLock lock(mu_);
  if (echo_) {
    std::FILE* stream = GoesToStandardError(level) ? err_ : out_;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  }
  if (path_) {
    // The order matters: rotation may close the file, OpenLocked then creates its successor, and
    // Append needs the descriptor that leaves in fd_.
    RotateIfNeeded(*path_);
    OpenLocked();
    Append(line);
  }
}

void LogSink::RotateIfNeeded(const std::filesystem::path& path) {
  // Failures only lose the rotation; the entry is still appended where possible. The size is
  // the open file's, so another process appending to it counts too.
  std::error_code ec;
  uint64_t size = 0;
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
    size = static_cast<uint64_t>(st.st_size);
  } else {
    size = std::filesystem::file_size(path, ec);
    // With no file there is no size and nothing to rotate.
    if (ec) return;
  }
  // The size is tested before the append, so a file one byte short of the limit still takes a
  // whole line and ends up beyond it.
  if (size < rotate_bytes_) return;
  if (fd_ >= 0) {
    ::close(fd_);
    // An open descriptor follows the renamed file, so without this reset OpenLocked would keep it
    // and entries would go on into the ".1" file.
    fd_ = -1;
  }
  auto numbered = [&](int i) {
    std::filesystem::path p = path;
    p += '.';
    p += std::to_string(i);
    return p;
  };
  std::filesystem::remove(numbered(kKeptFiles), ec);
  // Runs from the oldest down, so each target name has just been vacated: with five kept files .5
  // is removed, then .4 becomes .5, and so on to .1 becoming .2. Counting upwards would overwrite
  // files not yet moved.
  for (int i = kKeptFiles - 1; i >= 1; --i) {
    const std::filesystem::path from = numbered(i);
    if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, numbered(i + 1), ec);
  }
  std::filesystem::rename(path, numbered(1), ec);
}

void LogSink::Append(const std::string& line) {
  // Nothing is buffered: each entry is one append on the open file.
  const int fd = fd_;
  if (fd < 0) return;  // the entry is lost for the file; the caller sees nothing
  const char* p = line.data();
  size_t left = line.size();
  // A write may take only part of the line: if 60 of 100 bytes go out, the next turn sends the
  // other 40. An interrupted call is repeated; another error drops the rest.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string LogManager::AotLog::Format(std::string_view format, std::span<const FormatArg> args) {
  auto text = Utils::FormatComposite(format, args, NumberCulture::Invariant());
  if (!text.ok()) return std::string(format);
  return std::move(text).value();
}

LogSink& LogManager::Sink() {
  // Built on first use, so code running during static initialization can already log through it.
  static LogSink sink;
  return sink;
}

Status LogManager::Configure(std::string_view path, bool console_echo) {
  return Sink().Configure(path, console_echo);
}

LogManager::AotLog& LogManager::GetLogger(std::string_view name) {
  // Loggers are never removed, so references stay valid for the life of the process.
  static std::mutex mu;
  // The transparent comparator lets find take the view directly; a string is built only for a new
  // name.
  static std::map<std::string, std::unique_ptr<AotLog>, std::less<>> loggers;
  std::lock_guard lock(mu);
  auto it = loggers.find(name);
  if (it == loggers.end()) {
    it = loggers.emplace(std::string(name), std::make_unique<AotLog>(std::string(name))).first;
  }
  return *it->second;
}

void LogManager::Write(std::string_view logger, std::string_view level, std::string_view message) {
  Sink().Write(logger, level, message);
}

}  // namespace vscm
