/*
 * Gives Ping its contract: type name, component and no members.
 */
#include "foundation/net/ping.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(Ping, "VorlenSCM.Ping", "VorlenSCM") {}

}  // namespace vscm
