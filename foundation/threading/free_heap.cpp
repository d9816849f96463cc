#include "foundation/threading/free_heap.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc's

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vscm {

namespace {
constexpr int kOwnMappingFrom = 1 << 20;
constexpr int kGiveBackTopFrom = 1 << 20;
}  // namespace

void KeepLargeBuffersOffTheHeap() {
#if defined(__GLIBC__)
  // Fixed values also keep the allocator from moving them after each large free.
  (void)mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
  (void)mallopt(M_TRIM_THRESHOLD, kGiveBackTopFrom);
#endif
}

void GiveBackFreeHeap() {
#if defined(__GLIBC__)
  // Releases the free whole pages of every arena, not only the top of the main one.
  (void)malloc_trim(0);
#endif
}

}  // namespace vscm
