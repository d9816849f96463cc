// RecordReadSource: the read side of a connection's TLS session. The session reads the socket
// through it without ever blocking; a request waiting for its reply instead takes the bytes off
// the socket itself with one blocking receive, outside the session's lock, and the session then
// reads them from here. A waiting request thus sleeps in the receive, as a blocking client does,
// rather than in a readiness wait followed by a read: one system call and one wake-up less per
// reply.
#pragma once

#include <openssl/bio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vscm::transport_internal {

class RecordReadSource {
 public:
  enum class Receive { kBytes, kNothing, kEnd };

  // `fd` is the connected socket, not owned; it must outlive this object's BIO.
  explicit RecordReadSource(int fd) : fd_(fd) {}
  RecordReadSource(const RecordReadSource&) = delete;
  RecordReadSource& operator=(const RecordReadSource&) = delete;

  // A BIO that reads from this source; the TLS session that takes it owns it, and must be freed
  // before this object goes.
  BIO* NewBio();

  // Waits for bytes with a blocking receive of at most `wait` and keeps them for the session.
  // Only for the one thread that reads the connection, with nothing kept (pending() is 0), and
  // with the socket in blocking mode (a non-blocking one answers at once with kNothing). The end
  // of the stream or a socket error is kept too and reaches the session's next read as if the
  // session had met it on the socket.
  Receive ReceiveBlocking(std::chrono::milliseconds wait);

  // Bytes, an end or an error received and not yet read by the session.
  bool HoldsInput() const { return head_ < size_ || end_ || error_ != 0; }
  size_t pending() const { return size_ - head_; }
  // Gives back the storage when nothing waits in it.
  void Trim() {
    if (pending() == 0) {
      data_.reset();
      head_ = size_ = 0;
    }
  }

 private:
  // One full TLS record and more: a reply of one record comes in one receive.
  static constexpr size_t kCapacity = 32 * 1024;

  static int BioRead(BIO* bio, char* out, int len);
  static long BioCtrl(BIO* bio, int cmd, long num, void* ptr);

  const int fd_;
  std::unique_ptr<uint8_t[]> data_;
  size_t head_ = 0;      // first byte not yet read by the session
  size_t size_ = 0;      // end of the received bytes
  bool end_ = false;     // the peer ended the stream: the session reads 0 next
  int error_ = 0;        // a receive failed with this errno: the session's next read does too
  long timeout_ms_ = 0;  // the socket's receive timeout as last set (0 = never set)
  bool in_eof_ = false;  // the session met the end of the stream
};

}  // namespace vscm::transport_internal
