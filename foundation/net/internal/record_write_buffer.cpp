/*
 * Collects a TLS session's records in one growing array and sends them from its front. BioWrite
 * appends and tries a send once enough waits; Send moves head_ forward as the socket takes bytes
 * and resets both offsets when all are out. A full socket leaves the rest in place, so records
 * leave in the order they came. Nothing here takes a lock, so callers must keep writes and flushes
 * apart.
 */
#include "foundation/net/internal/record_write_buffer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/net/internal/owned_bio.h"

namespace vscm::transport_internal {

namespace {

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BIO* RecordWriteBuffer::NewBio() {
  static BIO_METHOD* const method = MakeOwnedBioMethod(
      "vscm record buffer", nullptr, &RecordWriteBuffer::BioWrite, &RecordWriteBuffer::BioCtrl);
  return NewOwnedBio(method, this);
}

void RecordWriteBuffer::Append(const char* data, size_t len) {
  if (size_ + len > capacity_) {
    if (head_ > 0) {  // move the unsent rest to the front before growing
      std::memmove(data_.get(), data_.get() + head_, size_ - head_);
      size_ -= head_;
      head_ = 0;
    }
    if (size_ + len > capacity_) {
      // Storage doubles up to a limit of 1 MiB plus this record: with 600 KiB full and a 16 KiB
      // record, 1040 KiB is chosen over 1200 KiB. BioWrite appends only while less than 1 MiB
      // waits, so the limit has room for the record.
      const size_t next = std::max(size_ + len, std::min(kHighWater + len, capacity_ * 2));
      auto bigger = std::make_unique_for_overwrite<uint8_t[]>(next);
      if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
      data_ = std::move(bigger);
      capacity_ = next;
    }
  }
  std::memcpy(data_.get() + size_, data, len);
  size_ += len;
}

RecordWriteBuffer::Flush RecordWriteBuffer::Send() {
  while (head_ < size_) {
    const ssize_t n = ::send(fd_, data_.get() + head_, size_ - head_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Flush::kWouldBlock;
      return Flush::kError;
    }
    head_ += static_cast<size_t>(n);
    last_progress_ = Now();
  }
  head_ = size_ = 0;
  return Flush::kDone;
}

int RecordWriteBuffer::BioWrite(BIO* bio, const char* data, int len) {
  auto* self = static_cast<RecordWriteBuffer*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (len <= 0) return 0;
  if (self->pending() >= kHighWater) {
    const Flush f = self->Send();
    if (f == Flush::kError) return -1;
    // A partial send may have made room, so the count decides and not kWouldBlock. A refused
    // record stays with the session, which offers it again.
    if (self->pending() >= kHighWater) {
      BIO_set_retry_write(bio);
      return -1;
    }
  }
  self->Append(data, static_cast<size_t>(len));
  // The record is taken either way: a socket error comes back from the next send or flush.
  if (self->pending() >= kSendAt) self->Send();
  return len;
}

long RecordWriteBuffer::BioCtrl(BIO* bio, int cmd, long, void*) {
  auto* self = static_cast<RecordWriteBuffer*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_FLUSH: {
      BIO_clear_retry_flags(bio);
      const Flush f = self->Send();
      if (f == Flush::kDone) return 1;
      // Without the retry flag, the -1 counts as a socket error.
      if (f == Flush::kWouldBlock) BIO_set_retry_write(bio);
      return -1;
    }
    case BIO_CTRL_WPENDING:
      return static_cast<long>(self->pending());
    case BIO_CTRL_PENDING:
      return 0;
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;
  }
}

}  // namespace vscm::transport_internal
