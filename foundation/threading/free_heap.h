// The process's heap kept near what it holds: the allocator keeps what was freed for later use,
// so a process that once held a large temporary state would otherwise stay at that peak.
#pragma once

namespace vscm {

// From now on a buffer of 1 MiB or more is mapped and unmapped on its own, and free room of
// 1 MiB at the top of a thread's heap goes back at once (where the allocator can be told so; a
// no-op elsewhere). Otherwise each large buffer freed would raise both bounds for good. Call it
// once, early.
void KeepLargeBuffersOffTheHeap();

// The free whole pages of every arena go back to the system (a no-op where the allocator cannot
// say so). Any thread; costs a walk of the heap, so only after work that freed much.
void GiveBackFreeHeap();

}  // namespace vscm
