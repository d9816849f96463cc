// Mutex, RecursiveMutex and SharedMutex: the standard mutexes, marked for clang's thread-safety
// analysis so members can say which one guards them (VSCM_GUARDED_BY). MutexLock and
// SharedMutexLock hold them for a scope; a condition variable waits on MutexLock::native().
#pragma once

#include <mutex>
#include <shared_mutex>

#include "foundation/threading/thread_annotations.h"

namespace vscm {

// A standard mutex the analysis tracks. `Native` is std::mutex or std::recursive_mutex.
template <typename Native>
class VSCM_CAPABILITY("mutex") BasicMutex {
 public:
  using native_type = Native;

  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() VSCM_ACQUIRE() { native_.lock(); }
  void unlock() VSCM_RELEASE() { native_.unlock(); }
  bool try_lock() VSCM_TRY_ACQUIRE(true) { return native_.try_lock(); }

  // The standard mutex itself, for the lock a std::condition_variable waits with.
  Native& native() { return native_; }

 private:
  Native native_;
};

using Mutex = BasicMutex<std::mutex>;
// Taken again by the thread that holds it. The analysis does not know re-entry: a function that
// takes it while its caller holds it is not annotated VSCM_EXCLUDES.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds `M` (Mutex or RecursiveMutex) from construction to destruction, as std::unique_lock
// does; Unlock and Lock let go of it and take it again within the scope.
template <typename M>
class VSCM_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mu) VSCM_ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() VSCM_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Lock() VSCM_ACQUIRE() { lock_.lock(); }
  void Unlock() VSCM_RELEASE() { lock_.unlock(); }

  // For std::condition_variable's waits. The wait lets go of the mutex and takes it again before
  // it returns, so the analysis rightly counts it held throughout; a predicate that reads guarded
  // members says so with VSCM_REQUIRES on the lambda.
  std::unique_lock<typename M::native_type>& native() { return lock_; }

 private:
  std::unique_lock<typename M::native_type> lock_;
};

template <typename M>
MutexLock(M&) -> MutexLock<M>;

// A std::shared_mutex the analysis tracks: many readers or one writer.
class VSCM_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() VSCM_ACQUIRE() { native_.lock(); }
  void unlock() VSCM_RELEASE() { native_.unlock(); }
  void lock_shared() VSCM_ACQUIRE_SHARED() { native_.lock_shared(); }
  void unlock_shared() VSCM_RELEASE_SHARED() { native_.unlock_shared(); }
  bool try_lock_shared() VSCM_TRY_ACQUIRE_SHARED(true) { return native_.try_lock_shared(); }

 private:
  std::shared_mutex native_;
};

// Holds a SharedMutex exclusively for a scope.
class VSCM_SCOPED_CAPABILITY WriterMutexLock {
 public:
  explicit WriterMutexLock(SharedMutex& mu) VSCM_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterMutexLock() VSCM_RELEASE() { mu_.unlock(); }
  WriterMutexLock(const WriterMutexLock&) = delete;
  WriterMutexLock& operator=(const WriterMutexLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds a SharedMutex shared, with other readers, for a scope.
class VSCM_SCOPED_CAPABILITY ReaderMutexLock {
 public:
  explicit ReaderMutexLock(SharedMutex& mu) VSCM_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderMutexLock() VSCM_RELEASE() { mu_.unlock_shared(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace vscm
