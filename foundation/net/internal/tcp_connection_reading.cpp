// TcpConnection: the read loop on the I/O threads and its budget per turn, the hand-over of
// reading to a waiting request and back, and the handling of each whole frame.
#include <openssl/ssl.h>

#include <boost/asio/post.hpp>
#include <typeinfo>

#include "foundation/net/internal/connection_io.h"
#include "foundation/net/ping.h"
#include "foundation/net/tcp_connection.h"

namespace vscm {

using namespace transport_internal;  // the connection's own internals
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// A command frame above this size gives its storage back as soon as its record's text is out.
constexpr size_t kReleasedPayloadSize = 1 << 20;
}  // namespace

void Io::ArmReadWaitLocked(TcpConnection& conn, int wait_type) {
  const auto type = static_cast<asio::socket_base::wait_type>(wait_type);
  if (read_wait_pending || closed) return;
  error_code ec;
  if (!RegisterLocked(&ec)) {
    // Faulting takes the session lock: it runs after this caller has let go.
    asio::post(socket.get_executor(), [self = conn.shared_from_this(), ec] {
      if (self->Connected()) self->SetFaulted(ec.message());
    });
    return;
  }
  read_wait_pending = true;
  socket.async_wait(
      type, [self = conn.shared_from_this(), registration = registration](const error_code& ec) {
        if (!ec) {
          self->ReadAvailable(/*after_wait=*/true, registration);
          return;
        }
        {
          MutexLock lock(self->io_->mu);
          // A wait of an earlier registration was given up when the socket left the reactor.
          if (registration != self->io_->registration) return;
          self->io_->read_wait_pending = false;
        }
        if (ec != asio::error::operation_aborted && self->Connected()) {
          self->SetFaulted(ec.message());
        }
      });
}

// --- Reading -----------------------------------------------------------------------------------

void TcpConnection::StartReading() {
  io_->last_read = MonotonicNow();  // nothing reads yet
  asio::post(io_->socket.get_executor(), [self = shared_from_this()] { self->ReadAvailable(); });
}

void TcpConnection::ReadAvailable(bool after_wait, uint64_t registration) {
  Io& io = *io_;
  {
    MutexLock lock(io.mu);
    if (after_wait) {
      // A wait of an earlier registration: the socket left the reactor since, and whoever
      // reads now sends the next wait out.
      if (registration != io.registration) return;
      io.read_wait_pending = false;
    }
    if (io.caller_reading) {
      // A waiting request reads, and sends the wait out again when it ends. Sent out now, it
      // would wake this thread again and again until the request has read the bytes.
      return;
    }
    ++io.readers_running;
  }
  // What the session can give without waiting is handled here, in this loop; only when it needs
  // the socket does one wait go out, so a fast stream never deepens the stack. One turn reads at
  // most a budget: a peer that never stops sending (a flood of Pings) then queues behind the
  // other ready connections of this I/O thread instead of starving them.
  ReadStep step = ReadStep::kMore;
  for (int reads = 0; reads < kReadsPerTurn && step == ReadStep::kMore; ++reads) {
    step = ReadOnce(false);
  }
  {
    MutexLock lock(io.mu);
    if (--io.readers_running == 0 && io.caller_reading) io.reader_cv.notify_all();
  }
  if (step == ReadStep::kMore) {
    asio::post(io.socket.get_executor(), [self = shared_from_this()] { self->ReadAvailable(); });
  }
}

TcpConnection::ReadStep TcpConnection::ReadOnce(bool caller) {
  Io& io = *io_;
  if (!Connected() || Terminated()) return ReadStep::kStop;
  if (io.reader.AwaitsRawPayload()) {
    // An owner that takes raw frames whole has the frame read into a buffer of its own.
    RawBufferSource source;
    {
      std::lock_guard lock(handlers_mu_);
      if (on_raw_buffer_) source = raw_source_ ? raw_source_ : [] { return Bytes(); };
    }
    if (source) io.reader.GiveRawBuffer(source());
  }
  const std::span<uint8_t> buf = io.reader.Unfilled();
  size_t n = 0;
  SslOutcome outcome = SslOutcome::kDone;
  std::string error;
  {
    MutexLock lock(io.mu);
    if (io.closed || (!caller && io.caller_reading)) return ReadStep::kStop;
    ClearTlsErrors();
    const int r = SSL_read_ex(io.ssl.get(), buf.data(), buf.size(), &n);
    if (r != 1) outcome = ClassifySslFailure(io.ssl.get(), r, &error);
    if (outcome == SslOutcome::kWantRead || outcome == SslOutcome::kWantWrite) {
      const ReadStep want =
          outcome == SslOutcome::kWantRead ? ReadStep::kWantRead : ReadStep::kWantWrite;
      if (caller) return want;  // the caller waits on the socket itself
      // A frame in progress must keep moving; storage kept from a big frame goes back when the
      // connection stays idle.
      io.ArmTimerLocked(*this, io.last_read + (io.reader.InFrame() ? timeouts_.Stall.count()
                                                                   : kIdleBufferReleaseNs));
      io.ArmReadWaitLocked(
          *this, want == ReadStep::kWantRead ? tcp::socket::wait_read : tcp::socket::wait_write);
      return want;
    }
  }
  if (outcome == SslOutcome::kEof) {
    // The peer ended the stream: with or without a TLS close, or by closing its socket with
    // data still unread (which the kernel turns into a reset).
    terminated_.store(true, std::memory_order_release);
    return ReadStep::kStop;
  }
  if (outcome == SslOutcome::kError) {
    SetFaulted(error);
    return ReadStep::kStop;
  }
  io.last_read = MonotonicNow();
  if (!OnRead(n)) return ReadStep::kStop;
  if (caller || io.reader.InFrame()) return ReadStep::kMore;
  // A whole frame was handled and the session holds nothing more: the wait goes out now rather
  // than after a read that would find the socket empty (a request's usual case). The wait also
  // sees bytes that are there already, so none is missed.
  MutexLock lock(io.mu);
  if (io.closed || io.caller_reading || SSL_has_pending(io.ssl.get()) == 1 ||
      io.rsrc->HoldsInput()) {
    return ReadStep::kMore;
  }
  io.ArmTimerLocked(*this, io.last_read + kIdleBufferReleaseNs);
  io.ArmReadWaitLocked(*this, tcp::socket::wait_read);
  return ReadStep::kWantRead;
}

void TcpConnection::BeginCallerReading() {
  Io& io = *io_;
  MutexLock lock(io.mu);
  io.caller_reading = true;
  if (Connected()) io.ReleaseLocked();
  // The I/O thread leaves its loop at the next read; a handler it is running finishes first.
  while (io.readers_running > 0 && !io.closed) {
    io.reader_cv.wait_for(lock.native(), kPollInterval);
  }
}

void TcpConnection::EndCallerReading() {
  Io& io = *io_;
  bool resume = false;
  {
    MutexLock lock(io.mu);
    io.caller_reading = false;
    if (io.closed || io.ssl == nullptr) return;
    // What the session holds goes to the I/O thread directly. A wait that goes out later still
    // sees bytes that are in the socket by then, so none is missed.
    resume = SSL_has_pending(io.ssl.get()) == 1 || io.rsrc->HoldsInput();
    if (!resume && io.reader.InFrame()) {
      // A frame in progress must keep moving.
      io.ArmTimerLocked(*this, io.last_read + timeouts_.Stall.count());
      io.ArmReadWaitLocked(*this, tcp::socket::wait_read);
    } else if (!resume) {
      // Requests that follow each other read the connection themselves, commands between
      // them included; only once none has come for a moment does the wait go out, so that
      // each request's reply does not also wake the I/O thread.
      io.caller_ended = MonotonicNow();
      io.ArmHandBackLocked(*this, io.caller_ended + kHandBackNs);
    }
  }
  if (resume) {
    asio::post(io.socket.get_executor(), [self = shared_from_this()] { self->ReadAvailable(); });
  }
}

bool TcpConnection::OnRead(size_t n) {
  Io& io = *io_;
  bytes_received_.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  FrameReader::Event event = io.reader.Commit(n);
  // Frames that came in the same read are handled, in order, before the next read.
  for (;;) {
    if (!HandleFrameEvent(static_cast<int>(event))) return false;
    if (!io.reader.HoldsNextBytes()) break;
    if (Faulted() || !Connected() || Terminated()) return false;
    event = io.reader.CommitHeld();
  }
  return !Faulted() && Connected() && !Terminated();
}

bool TcpConnection::HandleFrameEvent(int event) {
  Io& io = *io_;
  switch (static_cast<FrameReader::Event>(event)) {
    case FrameReader::Event::kNone:
      break;
    case FrameReader::Event::kFault:
      SetFaulted(io.reader.fault());
      return false;
    case FrameReader::Event::kRawData: {
      const RawBufferHandler buffer_handler = LoadSlot(handlers_mu_, on_raw_buffer_);
      if (io.reader.HoldsGivenRawBuffer() || buffer_handler) {
        Bytes frame;
        if (io.reader.HoldsGivenRawBuffer()) {
          frame = io.reader.TakeRawBuffer();
        } else {
          // A frame that came whole with its header never reached the owner's buffer.
          const std::span<const uint8_t> p = io.reader.payload();
          frame.assign(p.begin(), p.end());
        }
        if (buffer_handler) {
          try {
            buffer_handler(*this, std::move(frame));
          } catch (...) {
            SetFaultedAfterCallbackException("Raw data", ExceptionText(std::current_exception()));
            return false;
          }
        }
        break;
      }
      const RawDataHandler handler = LoadSlot(handlers_mu_, on_raw_);
      if (handler) {
        try {
          handler(*this, io.reader.payload());
        } catch (...) {
          SetFaultedAfterCallbackException("Raw data", ExceptionText(std::current_exception()));
          return false;
        }
      }
      break;
    }
    case FrameReader::Event::kCommand:
      if (!HandleCommandFrame()) return false;
      break;
  }
  return true;
}

bool TcpConnection::TakeAsReply(std::unique_ptr<Record>& record) {
  if (!reply_waiting_.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard lock(reply_mu_);
    if (!reply_waiting_.load(std::memory_order_relaxed) || reply_ != nullptr ||
        (*reply_matcher_ && !(*reply_matcher_)(*record))) {
      return false;
    }
    reply_ = std::move(record);
    reply_signalled_.store(true, std::memory_order_release);
  }
  reply_cv_.notify_all();
  return true;
}

bool TcpConnection::HandleCommandFrame() {
  Io& io = *io_;
  // A large frame's storage goes once its record's text is out of the envelope, so that the
  // frame is not held beside that text, the reader's tokens and the record while it is read.
  const bool large = io.reader.payload().size() > kReleasedPayloadSize;
  auto decoded = DecodeCommandPayload(io.reader.payload_text(), &io.last_type, [&] {
    if (large) io.reader.ReleaseBuffer();
  });
  if (!decoded.ok()) {
    SetFaulted("Deserialization error");
    return false;
  }
  std::unique_ptr<Record> record = std::move(decoded).value();
  if (requires_app_auth_) {
    auto* auth = dynamic_cast<Auth*>(record.get());
    if (auth == nullptr) {
      SetFaulted("Failed to authenticate");
      return false;
    }
    record.release();
    received_auth_.reset(auth);
    const AuthenticateHandler handler = LoadSlot(handlers_mu_, authenticate_);
    bool accepted = false;
    try {
      accepted = handler && handler(*this);
    } catch (...) {
      SetFaultedAfterCallbackException("Authentication", ExceptionText(std::current_exception()));
      return false;
    }
    if (!accepted) {
      SetFaulted("Failed to authenticate");
      return false;
    }
    if (!CompleteApplicationAuthentication()) {
      SetFaulted("Application authentication timed out");
      return false;
    }
    io.reader.set_awaiting_auth(false);
    {
      MutexLock lock(io.mu);
      if (!io.closed) TlsContext::UseBulkReads(io.ssl.get());
    }
    return true;
  }
  try {
    const Record& received = *record;
    if (typeid(received) == typeid(Ping)) {
      const PingHandler handler = LoadSlot(handlers_mu_, on_ping_);
      if (handler) handler(*this);
    } else if (!TakeAsReply(record)) {
      const CommandHandler handler = LoadSlot(handlers_mu_, on_command_);
      if (handler) handler(*this, std::move(record));  // dropped when nobody listens
    }
  } catch (...) {
    SetFaultedAfterCallbackException("Command", ExceptionText(std::current_exception()));
    return false;
  }
  return true;
}

}  // namespace vscm
