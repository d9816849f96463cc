// NamedMutex: a mutex known by name that holds across processes, so that a command-line call and
// an editor host never write the same workspace metadata at once. Each name is backed by a lock
// file; holding the mutex is holding an exclusive flock on it. Every open handle is its own
// open file description, so two handles of one name exclude each other also inside one process.
//
// The holder writes its process id into the file while it holds it and clears it before it lets
// go; a later holder that finds an id there knows that the previous owner ended without
// releasing it (the kernel drops the flock of a dead process, not the text).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "foundation/values/result.h"

namespace vscm {

class NamedMutex {
 public:
  enum class WaitResult {
    kAcquired,
    kTimedOut,
    // Acquired, but the previous owner ended while it held the mutex.
    kAbandoned,
  };

  // Opens the mutex `name`, backed by `lock_file` (created with its folder when missing). The
  // mutex is not taken.
  static Result<NamedMutex> Open(std::string name, const std::filesystem::path& lock_file);

  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;
  // Releases the mutex when held, then closes the handle.
  ~NamedMutex();

  // Waits up to `timeout` for the mutex. kAbandoned also leaves it held by this handle.
  Result<WaitResult> Wait(std::chrono::milliseconds timeout);
  // Lets go of a held mutex; nothing when not held.
  void Release();

  const std::string& name() const { return name_; }
  bool held() const { return held_; }

 private:
  NamedMutex(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  void Close();

  std::string name_;
  int fd_ = -1;
  bool held_ = false;
};

// A mark that a named thing is in use, seen by every process: a shared flock on a lock file,
// held for the mark's life. Marks of the same file coexist; IsMarked sees any of them.
class InUseMark {
 public:
  static Result<InUseMark> Create(const std::filesystem::path& lock_file);
  InUseMark(InUseMark&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InUseMark& operator=(InUseMark&& other) noexcept;
  InUseMark(const InUseMark&) = delete;
  InUseMark& operator=(const InUseMark&) = delete;
  ~InUseMark();

  // True while a mark of the file exists in any process. No file: false. A file that cannot be
  // examined counts as in use, so that a doubtful answer never lets two loads through.
  static bool IsMarked(const std::filesystem::path& lock_file);

 private:
  explicit InUseMark(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vscm
