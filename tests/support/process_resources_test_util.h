// Process resources for tests that push against them: the heap in use (as the allocator in
// force counts it), a descriptor table filled to its limit, and one with little room left.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vscm::testing {

// Bytes of heap in use by the whole process.
inline int64_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
#endif
}

// The number of the highest open descriptor, plus one.
inline int OpenDescriptorsEnd() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  int end = 0;
  for (int fd = 0; fd < 65536 && fd < static_cast<int>(limit.rlim_cur); ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) end = fd + 1;
  }
  return end;
}

// While alive, the process may open only `room` descriptors beyond those open now (the soft
// limit is lowered); destroying it gives the old limit back.
class DescriptorRoom {
 public:
  explicit DescriptorRoom(int room) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(OpenDescriptorsEnd() + room);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorRoom() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorRoom(const DescriptorRoom&) = delete;
  DescriptorRoom& operator=(const DescriptorRoom&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// While alive, the process has no free descriptor: the soft limit is lowered to a little above
// what is open and the rest is filled with /dev/null. Destroying it gives everything back.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int open_now = OpenDescriptorsEnd();
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(open_now + 32);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
    ok_ = ok_ && errno == EMFILE;
  }
  ~DescriptorsExhausted() {
    for (int fd : fds_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  std::vector<int> fds_;
  bool ok_ = false;
};

}  // namespace vscm::testing
