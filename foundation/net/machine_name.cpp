#include "foundation/net/machine_name.h"

#include <limits.h>
#include <unistd.h>

#include <mutex>

namespace vscm::Utils {

namespace {
std::mutex& OverrideMutex() {
  static std::mutex mu;
  return mu;
}
std::optional<std::string>& Override() {
  static std::optional<std::string> name;  // guarded by OverrideMutex()
  return name;
}
}  // namespace

std::string GetMachineName() {
  {
    std::lock_guard lock(OverrideMutex());
    if (Override()) return *Override();
  }
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

namespace internal {
void SetMachineNameOverride(std::optional<std::string> name) {
  std::lock_guard lock(OverrideMutex());
  Override() = std::move(name);
}
}  // namespace internal

}  // namespace vscm::Utils
