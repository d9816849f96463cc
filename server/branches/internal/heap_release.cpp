/*
 * Forwards to the allocator helpers, skipping the trim for work below kManyRecords records.
 */
#include "server/branches/internal/heap_release.h"

#include "foundation/threading/free_heap.h"

namespace vscm {

void HeapRelease::SetUpForServer() { KeepLargeBuffersOffTheHeap(); }

void HeapRelease::AfterWork(size_t records) {
  if (records < kManyRecords) return;
  GiveBackFreeHeap();
}

}  // namespace vscm
