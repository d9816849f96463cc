// LogManager: the one logging facility of every role. It hands out named loggers and appends one
// formatted line per entry to the process's log file, configured once per process.
// (Interface in place; the full facility with its file output and rotation lands with its
// own change.)
#pragma once

#include <string>
#include <string_view>

namespace vscm {

class LogManager {
 public:
  // A named logger; cached per name for the life of the process.
  class AotLog {
   public:
    explicit AotLog(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void Info(std::string_view message) const { LogManager::Write(name_, "INFO", message); }
    void Warn(std::string_view message) const { LogManager::Write(name_, "WARN", message); }
    void Error(std::string_view message) const { LogManager::Write(name_, "ERROR", message); }

   private:
    std::string name_;
  };

  // The first call wins: later calls change nothing.
  static void Configure(std::string_view path, bool console_echo);
  static AotLog& GetLogger(std::string_view name);
  static void Write(std::string_view logger, std::string_view level, std::string_view message);
};

}  // namespace vscm
