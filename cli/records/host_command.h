// HostCommand: the envelope of one input line of the editor host. Command names the host's own
// command or a workspace-helper command; Payload carries that command's parameter record as JSON
// text inside one string, which the envelope never looks into.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/record_contract.h"

namespace vscm {

struct HostCommand : Record {
  std::optional<std::string> Command;  // may be null
  std::optional<std::string> Payload;  // the parameter record's JSON text; may be null
  VSCM_RECORD(HostCommand);
};

}  // namespace vscm
