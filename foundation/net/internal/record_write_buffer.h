// RecordWriteBuffer: the write side of a connection's TLS session. The records OpenSSL makes
// collect here and leave in large sends on the non-blocking socket, so a 10 MiB frame costs tens
// of system calls rather than hundreds. The storage grows on demand and stays while frames are
// written (given back after every send, it grew again by doubling and copying for the next
// quarter MiB); the writer gives it back with Shrink once everything queued is out, so a
// connection that is idle holds none of it, whatever it sent before.
#pragma once

#include <openssl/bio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vscm::transport_internal {

class RecordWriteBuffer {
 public:
  enum class Flush { kDone, kWouldBlock, kError };

  // `fd` is the connected socket, not owned; it must outlive this object's BIO.
  explicit RecordWriteBuffer(int fd) : fd_(fd) {}
  RecordWriteBuffer(const RecordWriteBuffer&) = delete;
  RecordWriteBuffer& operator=(const RecordWriteBuffer&) = delete;

  // A BIO that writes into this buffer; the TLS session that takes it owns it, and must be freed
  // before this object goes.
  BIO* NewBio();

  // Sends what is buffered. kError leaves errno set.
  Flush Send();
  size_t pending() const { return size_ - head_; }
  // Gives back storage larger than a small frame needs when nothing waits in it.
  void Shrink() {
    if (pending() == 0 && capacity_ > kKeptCapacity) Trim();
  }
  // Gives back the storage when nothing waits in it.
  void Trim() {
    if (pending() == 0) {
      data_.reset();
      capacity_ = head_ = size_ = 0;
    }
  }
  size_t capacity() const { return capacity_; }
  // Monotonic nanoseconds of the last send that moved a byte (0 = none yet).
  int64_t last_progress() const { return last_progress_; }

 private:
  // Records collect up to here before a send is tried...
  static constexpr size_t kSendAt = 256 * 1024;
  // ...and up to here while the socket is full, after which the session is told to retry.
  static constexpr size_t kHighWater = 1024 * 1024;
  // Shrink keeps storage up to this size for the next small frame.
  static constexpr size_t kKeptCapacity = 16 * 1024;

  static int BioWrite(BIO* bio, const char* data, int len);
  static long BioCtrl(BIO* bio, int cmd, long num, void* ptr);
  void Append(const char* data, size_t len);

  const int fd_;
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t head_ = 0;  // first byte not yet sent
  size_t size_ = 0;  // end of the buffered bytes
  int64_t last_progress_ = 0;
};

}  // namespace vscm::transport_internal
