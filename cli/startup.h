// Requires: every library below cli. Provides: the once-per-process start-up step that registers
// the JSON contract sets of every component in their fixed order. Used by: main and the tests.
#pragma once

namespace vscm {

// Registers the records of every library in their contract sets and the sets in AotJsonMetadata,
// in the order the components start. Safe to call more than once.
void RegisterProcessComponents();

}  // namespace vscm
