// TcpConnection: the send queue and its single writer, waited and unwaited sends, and the
// asynchronous writer that waits for the socket on the I/O thread.
#include <openssl/ssl.h>
#include <poll.h>

#include <boost/asio/post.hpp>

#include "foundation/net/internal/connection_io.h"
#include "foundation/net/tcp_connection.h"

namespace vscm {

using namespace transport_internal;  // the connection's own internals
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// --- Writing -----------------------------------------------------------------------------------

using transport_internal::OutFrame;
using transport_internal::RecordWriteBuffer;

bool TcpConnection::WriteFrame(std::span<const uint8_t> first, std::span<const uint8_t> second,
                               bool wait) {
  // An I/O thread serves many connections: it never waits for one peer.
  const bool sent = !wait || transport_internal::OnTransportThread()
                        ? SendWithoutWaiting(first, second)
                        : SendAndWait(first, second);
  if (sent) {
    bytes_sent_.fetch_add(static_cast<int64_t>(first.size() + second.size()),
                          std::memory_order_relaxed);
  }
  return sent;
}

TcpConnection::Drive TcpConnection::WriteQueued(const OutFrame* until, int* want) {
  Io& io = *io_;
  for (;;) {
    OutFrame* frame = nullptr;
    {
      MutexLock lock(io.send_mu);
      if (io.failed) {
        io.writer_active = false;
        io.FailQueueLocked();
        return Drive::kFault;
      }
      if (!io.queue.empty()) {
        if (until != nullptr && until->done) {
          // The waiting sender's own frame is out: the next frame's sender takes over, or the
          // I/O thread when nobody waits for it.
          if (io.queue.front().frame->waited) {
            io.writer_active = false;
            io.send_cv.notify_all();
          } else {
            asio::post(io.socket.get_executor(),
                       [self = shared_from_this()] { self->DriveAsync(); });
          }
          return Drive::kIdle;
        }
        frame = io.queue.front().frame;
      }
    }

    std::string error;
    SslOutcome outcome = SslOutcome::kDone;
    if (frame == nullptr) {
      // Everything is with the session: flush the records to the socket.
      RecordWriteBuffer::Flush flushed = RecordWriteBuffer::Flush::kError;
      int err = 0;
      {
        MutexLock lock(io.mu);
        if (io.closed || io.wbuf == nullptr) {
          error = "The connection is closed";
        } else {
          flushed = io.wbuf->Send();
          err = errno;
          // The frames are out: what a large one needed goes back now.
          if (flushed == RecordWriteBuffer::Flush::kDone) io.wbuf->Shrink();
        }
      }
      if (flushed == RecordWriteBuffer::Flush::kDone) {
        MutexLock lock(io.send_mu);
        if (io.queue.empty() && !io.failed) {
          io.writer_active = false;
          return Drive::kIdle;
        }
        continue;
      }
      if (flushed == RecordWriteBuffer::Flush::kWouldBlock) {
        *want = static_cast<int>(SslOutcome::kWantWrite);
        return Drive::kWait;
      }
      if (error.empty()) error = std::strerror(err);
      SetFaulted(err == EPIPE || err == ECONNRESET
                     ? "Stream exception: the peer ended the connection"
                     : "Stream exception: " + error);
      continue;
    }

    std::span<const uint8_t>& part = frame->parts[frame->parts[0].empty() ? 1 : 0];
    size_t written = 0;
    {
      MutexLock lock(io.mu);
      ClearTlsErrors();
      if (io.closed || io.ssl == nullptr) {
        error = "The connection is closed";
        outcome = SslOutcome::kError;
      } else if (!part.empty()) {
        const int r = SSL_write_ex(io.ssl.get(), part.data(), part.size(), &written);
        if (r != 1) outcome = ClassifySslFailure(io.ssl.get(), r, &error);
      }
    }
    switch (outcome) {
      case SslOutcome::kDone: {
        part = part.subspan(written);
        if (!frame->Written()) break;
        std::unique_ptr<OutFrame> finished;
        MutexLock lock(io.send_mu);
        finished = std::move(io.queue.front().owned);
        io.queue.pop_front();
        io.queued_bytes -= finished != nullptr ? finished->owned_size : 0;
        frame->done = true;
        frame->ok = true;
        if (frame->waited) io.send_cv.notify_all();
        break;
      }
      case SslOutcome::kWantRead:
      case SslOutcome::kWantWrite:
        *want = static_cast<int>(outcome);
        return Drive::kWait;
      case SslOutcome::kEof:
        SetFaulted("Stream exception: the peer ended the connection");
        break;
      case SslOutcome::kError:
        SetFaulted("Stream exception: " + error);
        break;
    }
  }
}

bool TcpConnection::SendAndWait(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  Io& io = *io_;
  OutFrame mine;
  mine.parts[0] = first;
  mine.parts[1] = second;
  mine.waited = true;
  {
    MutexLock lock(io.send_mu);
    if (io.failed) return false;
    io.queue.push_back({&mine, nullptr});
    io.send_cv.wait(lock.native(), [&]() VSCM_REQUIRES(io.send_mu) {
      return mine.done || (!io.writer_active && io.queue.front().frame == &mine);
    });
    if (mine.done) return mine.ok;
    io.writer_active = true;
  }
  // This thread writes until its frame is out, waiting on the socket as the peer takes data.
  for (;;) {
    int want = 0;
    if (WriteQueued(&mine, &want) != Drive::kWait) break;
    const auto wait_start = std::chrono::steady_clock::now();
    bool stalled = false;
    pollfd p{io.fd,
             static_cast<short>(want == static_cast<int>(SslOutcome::kWantRead) ? POLLIN : POLLOUT),
             0};
    for (;;) {
      if (Faulted()) break;  // the writer sees it on its next step and fails the queue
      const int r = ::poll(&p, 1, static_cast<int>(kPollInterval.count()));
      if (r > 0 || (r < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() - wait_start >= timeouts_.Stall) {
        stalled = true;
        break;
      }
    }
    if (stalled)
      SetFaulted("Stream exception: the peer took no data for " + Seconds(timeouts_.Stall));
  }
  MutexLock lock(io.send_mu);
  return mine.done && mine.ok;
}

bool TcpConnection::SendWithoutWaiting(std::span<const uint8_t> first,
                                       std::span<const uint8_t> second) {
  Io& io = *io_;
  OutFrame direct;
  direct.parts[0] = first;
  direct.parts[1] = second;
  bool over_limit = false;
  {
    MutexLock lock(io.send_mu);
    if (io.failed) return false;
    if (!io.writer_active && io.queue.empty()) {
      // Nothing ahead: written at once, as far as the socket takes it.
      io.writer_active = true;
      io.queue.push_back({&direct, nullptr});
    } else if (io.queued_bytes + first.size() + second.size() <= kMaxQueuedBytes) {
      // Behind other frames: a copy waits its turn.
      std::unique_ptr<OutFrame> copy = OutFrame::CopyOf(first, second);
      io.queued_bytes += copy->owned_size;
      OutFrame* raw = copy.get();
      io.queue.push_back({raw, std::move(copy)});
      return true;
    } else {
      over_limit = true;
    }
  }
  if (over_limit) {
    SetFaulted("Stream exception: the peer takes no data and " +
               std::to_string(kMaxQueuedBytes >> 20) + " MiB wait to be sent");
    return false;
  }
  int want = 0;
  const Drive d = WriteQueued(&direct, &want);
  if (d != Drive::kWait) {
    MutexLock lock(io.send_mu);
    return direct.ok;
  }
  {
    // The socket is full: the rest of the frame waits, copied, at the head of the queue.
    MutexLock lock(io.send_mu);
    if (!direct.done && !io.queue.empty() && io.queue.front().frame == &direct) {
      std::unique_ptr<OutFrame> rest = OutFrame::CopyOf(direct.parts[0], direct.parts[1]);
      io.queued_bytes += rest->owned_size;
      io.queue.front().frame = rest.get();
      io.queue.front().owned = std::move(rest);
    }
  }
  if (transport_internal::OnTransportThread()) {
    AwaitSocketForWriter(want);
  } else {
    // Only I/O threads wait on the socket: the connection's own takes the writer role over.
    asio::post(io.socket.get_executor(), [self = shared_from_this()] { self->DriveAsync(); });
  }
  return true;
}

void TcpConnection::DriveAsync() {
  int want = 0;
  if (WriteQueued(nullptr, &want) == Drive::kWait) AwaitSocketForWriter(want);
}

void TcpConnection::AwaitSocketForWriter(int want) {
  Io& io = *io_;
  MutexLock lock(io.mu);
  if (io.closed) {
    // The writer sees the closed session on its next step and fails what is queued.
    asio::post(io.socket.get_executor(), [self = shared_from_this()] { self->DriveAsync(); });
    return;
  }
  error_code ec;
  if (!io.RegisterLocked(&ec)) {
    asio::post(io.socket.get_executor(), [self = shared_from_this(), ec] {
      self->SetFaulted("Stream exception: " + ec.message());
      self->DriveAsync();  // fails what is queued
    });
    return;
  }
  io.async_write_waiting = true;
  io.write_wait_since = MonotonicNow();
  io.ArmTimerLocked(*this, io.write_wait_since + timeouts_.Stall.count());
  io.socket.async_wait(want == static_cast<int>(SslOutcome::kWantRead) ? tcp::socket::wait_read
                                                                       : tcp::socket::wait_write,
                       [self = shared_from_this()](const error_code&) {
                         {
                           MutexLock lock(self->io_->mu);
                           self->io_->async_write_waiting = false;
                         }
                         self->DriveAsync();
                       });
}

bool TcpConnection::SendCommand(const Record* record) {
  return SendCommandFrame(record, /*wait=*/true);
}

bool TcpConnection::PostCommand(const Record& record) {
  return SendCommandFrame(&record, /*wait=*/false);
}

bool TcpConnection::SendCommandFrame(const Record* record, bool wait) {
  if (!Connected()) return false;
  if (record == nullptr) {
    SetFaulted("Cannot send a null command");
    return false;
  }
  return SendEncodedCommand(EncodeCommandFrame(*record), wait);
}

bool TcpConnection::SendEncodedCommand(const Result<std::string>& frame, bool wait) {
  if (!frame.ok()) {
    SetFaulted(frame.status().message());
    return false;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(frame->data());
  return WriteFrame({bytes, frame->size()}, {}, wait);
}

void TcpConnection::SendRawData(const uint8_t* data, size_t count) {
  if (!Connected()) return;
  VSCM_CHECK(count <= static_cast<size_t>(INT32_MAX));
  // A raw frame is never empty: four bytes of the buffer stand in, and the command that goes
  // with the frame tells the receiver how much of it is real.
  const size_t length = count == 0 ? 4 : count;
  uint8_t header[kFrameHeaderSize];
  EncodeFrameHeader(static_cast<int32_t>(length), FrameKind::kRawData, header);
  WriteFrame({header, kFrameHeaderSize}, {data, length}, /*wait=*/true);
}

}  // namespace vscm
