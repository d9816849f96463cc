/*
 * Feeds a TLS session from one of two places: bytes that ReceiveBlocking took off the socket
 * beforehand or, once those are used up, a receive that does not wait. Both sides work on head_
 * and size_ without a lock of their own, so a blocking receive and the session's reads must not
 * overlap. An end or error met by the blocking receive is kept and handed over once by BioRead.
 */
#include "foundation/net/internal/record_read_source.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/net/internal/owned_bio.h"

namespace vscm::transport_internal {

BIO* RecordReadSource::NewBio() {
  static BIO_METHOD* const method = MakeOwnedBioMethod(
      "vscm record source", &RecordReadSource::BioRead, nullptr, &RecordReadSource::BioCtrl);
  return NewOwnedBio(method, this);
}

RecordReadSource::Receive RecordReadSource::ReceiveBlocking(std::chrono::milliseconds wait) {
  if (HoldsInput()) return Receive::kBytes;
  // A zero SO_RCVTIMEO would wait without limit, so the least is 1 ms. 1500 ms becomes 1 s and
  // 500000 µs. The value is remembered only when the call succeeds, so a failed one is tried
  // again.
  const long ms = std::max<long>(1, static_cast<long>(wait.count()));
  if (ms != timeout_ms_) {
    const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0) timeout_ms_ = ms;
  }
  if (data_ == nullptr) data_ = std::make_unique_for_overwrite<uint8_t[]>(kCapacity);
  head_ = size_ = 0;
  const ssize_t n = ::recv(fd_, data_.get(), kCapacity, 0);
  if (n > 0) {
    size_ = static_cast<size_t>(n);
    return Receive::kBytes;
  }
  if (n == 0) {
    end_ = true;
    return Receive::kEnd;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Receive::kNothing;
  error_ = errno;
  return Receive::kEnd;
}

int RecordReadSource::BioRead(BIO* bio, char* out, int len) {
  auto* self = static_cast<RecordReadSource*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (len <= 0) return 0;
  if (self->head_ < self->size_) {
    const size_t n = std::min(self->size_ - self->head_, static_cast<size_t>(len));
    std::memcpy(out, self->data_.get() + self->head_, n);
    self->head_ += n;
    if (self->head_ == self->size_) self->head_ = self->size_ = 0;
    return static_cast<int>(n);
  }
  // What a blocking receive met is met here now, as the socket would give it.
  if (self->error_ != 0) {
    errno = self->error_;
    self->error_ = 0;
    return -1;
  }
  ssize_t n = 0;
  // Used up once: n stays 0 and takes the end-of-stream path below, and a later read asks the
  // socket again.
  if (self->end_) {
    self->end_ = false;
  } else {
    do {
      n = ::recv(self->fd_, out, static_cast<size_t>(len), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
  }
  if (n > 0) return static_cast<int>(n);
  if (n == 0) {
    self->in_eof_ = true;
    return 0;
  }
  // The retry flag makes OpenSSL report a wait for input; without it the -1 counts as a failed
  // read.
  if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
  return -1;
}

long RecordReadSource::BioCtrl(BIO* bio, int cmd, long, void*) {
  auto* self = static_cast<RecordReadSource*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_EOF:
      return self->in_eof_ ? 1 : 0;
    case BIO_CTRL_PENDING:
      return static_cast<long>(self->pending());
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;
  }
}

}  // namespace vscm::transport_internal
