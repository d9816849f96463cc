/*
 * Binds the envelope's two fields to their JSON member names.
 */
#include "cli/records/host_command.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(HostCommand, "VorlenSCM.VSCM+HostCommand", "vscm") {
  c.Member("Command", &HostCommand::Command);
  c.Member("Payload", &HostCommand::Payload);
}

}  // namespace vscm
