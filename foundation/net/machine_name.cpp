/*
 * Gives the host's name, asked from the system anew unless an override, shared under a mutex, is
 * set.
 */
#include "foundation/net/machine_name.h"

#include <limits.h>
#include <unistd.h>

#include "foundation/threading/mutex.h"

namespace vscm::Utils {

namespace {
// The name set by tests in place of the host's.
struct MachineNameOverride {
  Mutex mu;
  std::optional<std::string> name VSCM_GUARDED_BY(mu);
};
MachineNameOverride& Override() {
  static MachineNameOverride override;
  return override;
}
}  // namespace

std::string GetMachineName() {
  {
    MachineNameOverride& o = Override();
    MutexLock lock(o.mu);
    if (o.name) return *o.name;
  }
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte of the zeroed buffer is withheld, so even a truncated name stays terminated.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

namespace internal {
// `nullopt` brings the host's name back; an empty string still counts as an override.
void SetMachineNameOverride(std::optional<std::string> name) {
  MachineNameOverride& o = Override();
  MutexLock lock(o.mu);
  o.name = std::move(name);
}
}  // namespace internal

}  // namespace vscm::Utils
