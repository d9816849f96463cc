// Version lives with the transport in foundation (the handshake carries it); this header keeps
// protocol-level includes working.
#pragma once

#include "foundation/version.h"
