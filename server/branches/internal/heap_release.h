// HeapRelease: keeps the server's heap near what it holds. It sets the allocator up for a
// long-lived process, and hands the free pages of the heap back to the system after work that
// let go of many records at once (a large submission, a long history read at start-up): the
// allocator keeps what a thread freed for that thread's later use, and a server that once took
// in a large request would otherwise stay at its peak for good.
#pragma once

#include <cstddef>

namespace vscm {

class HeapRelease {
 public:
  // Sets the process's allocator up for a long-lived server: a buffer of 1 MiB or more is
  // mapped and unmapped on its own, and free room of 1 MiB at the top of a thread's heap goes
  // back at once. Otherwise each large request would raise both bounds for good, and every
  // thread's heap would keep up to 64 MiB it no longer uses.
  static void SetUpForServer();

  // Records touched at once below which the work was too small to leave much behind.
  static constexpr size_t kManyRecords = 10000;

  // Notes work over `records` records that has just let go of its temporary state; when it is
  // many, the free pages of every thread's heap go back to the system. Any thread.
  static void AfterWork(size_t records);
};

}  // namespace vscm
