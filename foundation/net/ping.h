// Ping: the keep-alive record a server sends on a connection whose request is still being
// worked on. It has no members, is never answered, and only restarts the waiting client's
// silence timer.
#pragma once

#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"

namespace vscm {

struct Ping : Record {
  VSCM_RECORD(Ping);
};

}  // namespace vscm
