// The machine name: the key under which per-machine secrets (the saved client certificate
// reference, session keys) are encrypted, so that copying them to another machine makes them
// unreadable.
#pragma once

#include <optional>
#include <string>

namespace vscm::Utils {

// The host name of this machine ("localhost" when the platform gives none).
std::string GetMachineName();

namespace internal {
// Replaces the machine name for the rest of the process (tests); none restores it.
void SetMachineNameOverride(std::optional<std::string> name);
}  // namespace internal

}  // namespace vscm::Utils
