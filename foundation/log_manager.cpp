/*
 * Hands out one logger per name from a mutex-guarded map, creating it on the first request.
 */
#include "foundation/log_manager.h"

#include <map>
#include <memory>
#include <mutex>

namespace vscm {

void LogManager::Configure(std::string_view, bool) {}

LogManager::AotLog& LogManager::GetLogger(std::string_view name) {
  static std::mutex mu;
  // Entries are never erased, so a returned reference stays valid after the lock is released.
  static std::map<std::string, std::unique_ptr<AotLog>, std::less<>> loggers;
  std::lock_guard lock(mu);
  auto it = loggers.find(name);
  if (it == loggers.end()) {
    it = loggers.emplace(std::string(name), std::make_unique<AotLog>(std::string(name))).first;
  }
  return *it->second;
}

void LogManager::Write(std::string_view, std::string_view, std::string_view) {}

}  // namespace vscm
