// LogManager: the one logging facility of every role. It hands out named loggers and appends one
// line per entry, "{0,5} {1:O} {2}: {3}" (level, local time with offset, logger, message), to the
// process's log file, rotated at 5 MiB to <path>.1 (newest) ... <path>.5 (oldest); with console
// echo, WARN, ERROR and FATAL lines also go to standard error and the others to standard output.
// The first configuration of the process wins; before it, entries go nowhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/text/composite_format.h"
#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"

namespace vscm {

// One log destination: a rotated file and an optional console echo. LogManager holds the
// process's instance; tests make their own.
class LogSink {
 public:
  // A file that already holds this many bytes is rotated before the next line is appended.
  static constexpr uint64_t kRotateBytes = 5 * 1024 * 1024;
  static constexpr int kKeptFiles = 5;

  // `out` and `err` receive the echo (the process's standard streams by default); not owned.
  explicit LogSink(std::FILE* out = stdout, std::FILE* err = stderr,
                   uint64_t rotate_bytes = kRotateBytes)
      : out_(out), err_(err), rotate_bytes_(rotate_bytes) {}
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // Takes effect on the first successful call only. A blank path means no file. Fails (and
  // stays unconfigured, so a later call may still succeed) when the directory of the file
  // cannot be created.
  Status Configure(std::string_view path, bool console_echo);
  void Write(std::string_view logger, std::string_view level, std::string_view message);

  // The file entries are appended to, when there is one.
  std::optional<std::filesystem::path> path() const;

  // The line of one entry, without a line end.
  static std::string FormatLine(std::string_view level, const DateTimeOffset& time,
                                std::string_view logger, std::string_view message);

 private:
  // The file stays open between entries (a process at its descriptor limit still logs);
  // rotation closes it, and the next entry opens the new file.
  void OpenLocked() VSCM_REQUIRES(mu_);
  void RotateIfNeeded(const std::filesystem::path& path) VSCM_REQUIRES(mu_);
  void Append(const std::string& line) VSCM_REQUIRES(mu_);

  std::FILE* const out_;
  std::FILE* const err_;
  const uint64_t rotate_bytes_;
  mutable Mutex mu_;  // also held for the whole output of each entry
  bool configured_ VSCM_GUARDED_BY(mu_) = false;
  bool echo_ VSCM_GUARDED_BY(mu_) = false;
  std::optional<std::filesystem::path> path_ VSCM_GUARDED_BY(mu_);
  int fd_ VSCM_GUARDED_BY(mu_) = -1;  // the open log file, or -1
};

class LogManager {
 public:
  // A named logger; cached per name for the life of the process, so components may fetch
  // loggers freely.
  class AotLog {
   public:
    explicit AotLog(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void Info(std::string_view message) const { LogManager::Write(name_, "INFO", message); }
    void Warn(std::string_view message) const { LogManager::Write(name_, "WARN", message); }
    void Error(std::string_view message) const { LogManager::Write(name_, "ERROR", message); }
    void Fatal(std::string_view message) const { LogManager::Write(name_, "FATAL", message); }
    // ERROR with the text Format makes of the format and arguments.
    void ErrorFormat(std::string_view format, std::span<const FormatArg> args) const {
      Error(Format(format, args));
    }
    void ErrorFormat(std::string_view format, std::initializer_list<FormatArg> args) const {
      Error(Format(format, args));
    }

    // Composite formatting under the invariant culture. A malformed format, or one that names
    // an argument beyond the list, gives the format text unchanged, so that a bad log call
    // still leaves a trace rather than failing its caller.
    static std::string Format(std::string_view format, std::span<const FormatArg> args);
    static std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
      return Format(format, std::span<const FormatArg>(args.begin(), args.size()));
    }

   private:
    std::string name_;
  };

  // The first successful call wins: later calls change nothing.
  static Status Configure(std::string_view path, bool console_echo);
  // The cached logger for the name; names compare exactly. Safe from any thread.
  static AotLog& GetLogger(std::string_view name);
  static void Write(std::string_view logger, std::string_view level, std::string_view message);

  // The process's sink.
  static LogSink& Sink();
};

}  // namespace vscm
