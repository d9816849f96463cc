#include "foundation/net/tcp_connection.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <future>
#include <typeinfo>

#include "foundation/net/close_on_exec.h"
#include "foundation/net/internal/frame_reader.h"
#include "foundation/net/internal/io_pool.h"
#include "foundation/net/internal/record_read_source.h"
#include "foundation/net/internal/record_write_buffer.h"
#include "foundation/net/internal/tls_context.h"
#include "foundation/net/ping.h"
#include "foundation/text/text.h"

namespace vscm {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// How often blocking waits look at their cancellation and deadline.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Kernel socket buffers large enough that a block in flight rarely stalls the sender.
constexpr int kSocketBuffer = 4 << 20;
// After the last request that read its reply itself, the I/O thread takes reading back this
// much later (unless another request came first).
constexpr int64_t kHandBackNs = 2'000'000;
// A connection idle this long between frames gives back the payload storage of its last frame.
constexpr int64_t kIdleBufferReleaseNs = 2'000'000'000;
// Frames queued by senders that do not wait (handlers on I/O threads) for a peer that does not
// read; beyond this the connection faults rather than holding more.
constexpr size_t kMaxQueuedBytes = 256u << 20;

using transport_internal::SslCtxPtr;
using transport_internal::TlsContext;
struct SslDeleter {
  void operator()(SSL* p) const { SSL_free(p); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

std::string Seconds(std::chrono::nanoseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

bool IsBlank(const std::optional<std::string>& s) {
  if (!s) return true;
  return std::all_of(s->begin(), s->end(), [](unsigned char c) { return std::isspace(c); });
}

std::string EndPointText(const tcp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

Certificate BorrowCertificate(X509* x509) {
  X509_up_ref(x509);
  return Certificate(X509Ptr(x509), nullptr);
}

std::shared_ptr<const Certificate> PeerCertificateOf(SSL* ssl) {
  X509* x = SSL_get1_peer_certificate(ssl);
  return x == nullptr ? nullptr : std::make_shared<const Certificate>(X509Ptr(x), nullptr);
}

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The owner's handler slots are set from any thread and read by the reading thread.
template <class F>
void StoreSlot(std::mutex& mu, F& slot, F value) {
  std::lock_guard lock(mu);
  slot = std::move(value);
}
template <class F>
F LoadSlot(std::mutex& mu, const F& slot) {
  std::lock_guard lock(mu);
  return slot;
}

// Empties this thread's OpenSSL error queue before a TLS call, as SSL_get_error needs. It is
// nearly always empty already, and a look costs less than clearing all its slots.
void ClearTlsErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

// What a TLS call on the non-blocking socket came to.
enum class SslOutcome { kDone, kWantRead, kWantWrite, kEof, kError };

// Classifies a failed TLS call; must run on the thread that made the call, before any other
// OpenSSL call (the error queue is per thread).
SslOutcome ClassifySslFailure(SSL* ssl, int ret, std::string* error) {
  const int err = SSL_get_error(ssl, ret);
  switch (err) {
    case SSL_ERROR_WANT_READ:
      return SslOutcome::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return SslOutcome::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return SslOutcome::kEof;
    case SSL_ERROR_SYSCALL: {
      const int e = errno;
      if (ERR_peek_error() == 0 && (e == 0 || e == ECONNRESET || e == EPIPE)) {
        return SslOutcome::kEof;
      }
      *error = e != 0 ? std::strerror(e) : "The connection was ended";
      ERR_clear_error();
      return SslOutcome::kError;
    }
    default: {
      const unsigned long code = ERR_get_error();
      if (ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return SslOutcome::kEof;
      }
      char text[256] = "TLS failure";
      if (code != 0) ERR_error_string_n(code, text, sizeof(text));
      // The reason alone ("certificate verify failed") reads better than the packed form.
      const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
      *error = reason != nullptr ? reason : text;
      ERR_clear_error();
      return SslOutcome::kError;
    }
  }
}

// Waits until the socket can be read or written; false when `deadline` passed or `cancel` was
// requested first.
bool WaitForSocket(int fd, SslOutcome want, std::chrono::steady_clock::time_point deadline,
                   const std::stop_token& cancel = {}) {
  pollfd p{fd, static_cast<short>(want == SslOutcome::kWantRead ? POLLIN : POLLOUT), 0};
  for (;;) {
    if (cancel.stop_requested()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int r = ::poll(&p, 1, static_cast<int>(std::min(left, kPollInterval).count()));
    if (r > 0) return true;  // readable, writable, or an error the next TLS call reports
    if (r < 0 && errno != EINTR) return true;
  }
}

// Waits for `f`, honouring `cancel` and `deadline`; false when one of them ended the wait first.
template <class T>
bool WaitFor(std::future<T>& f, const std::stop_token& cancel,
             std::chrono::steady_clock::time_point deadline) {
  while (f.wait_for(kPollInterval) != std::future_status::ready) {
    if (cancel.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

// The reads one connection gets per turn of its I/O thread (each at most one TLS record).
constexpr int kReadsPerTurn = 64;

// Frames are written whole and at once, so small commands must not wait for Nagle.
void SetSocketOptions(tcp::socket& socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ignored);
  socket.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ignored);
  socket.non_blocking(true, ignored);
  SetCloseOnExec(socket.native_handle());
}

}  // namespace

VSCM_DEFINE_CONTRACT(TcpConnection::ObjectWrapper, "VorlenSCM.TcpConnection+ObjectWrapper",
                     "VorlenSCM") {
  c.Member("ObjectType", &TcpConnection::ObjectWrapper::ObjectType);
  c.Member("ObjectJson", &TcpConnection::ObjectWrapper::ObjectJson);
}

namespace transport_internal {

// One frame on its way: up to two parts, borrowed from a sender that waits for it, or owned by
// the queue for a sender that did not wait. Only the writer touches the parts.
struct OutFrame {
  std::span<const uint8_t> parts[2];
  std::unique_ptr<uint8_t[]> owned;
  size_t owned_size = 0;
  bool waited = false;  // a sender thread waits for `done`
  // Guarded by the connection's Io::send_mu, which the analysis cannot name from here.
  bool done = false;
  bool ok = false;

  bool Written() const { return parts[0].empty() && parts[1].empty(); }
  // An owned copy of what is left to write.
  static std::unique_ptr<OutFrame> CopyOf(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    auto f = std::make_unique<OutFrame>();
    f->owned_size = a.size() + b.size();
    f->owned = std::make_unique_for_overwrite<uint8_t[]>(f->owned_size);
    if (!a.empty()) std::memcpy(f->owned.get(), a.data(), a.size());
    if (!b.empty()) std::memcpy(f->owned.get() + a.size(), b.data(), b.size());
    f->parts[0] = {f->owned.get(), f->owned_size};
    return f;
  }
};

// The socket, the TLS session and the send queue. OpenSSL runs directly on the non-blocking
// socket; `mu` serialises every call on the session, the socket object and the timer, and is
// never held while waiting, so a reader and a writer can both make progress.
struct Io {
  explicit Io(const TcpConnectionFrameLimits& limits)
      : socket(TransportIoContext()),
        timer(socket.get_executor()),
        reader(limits),
        hand_back_timer(socket.get_executor()) {}

  ~Io() {
    // A socket taken out of the reactor is this object's to close.
    if (released && fd >= 0) ::close(fd);
  }

  Mutex mu;
  tcp::socket socket;  // closed by the destructor; Close() only shuts it down
  // While a request reads the connection itself, the socket is out of the I/O thread's reactor:
  // registered there, every reply would also wake that thread for nothing. It goes back as soon
  // as the I/O thread has to wait on it again.
  bool released VSCM_GUARDED_BY(mu) = false;
  bool blocking VSCM_GUARDED_BY(mu) = false;  // the released socket is in blocking mode
  // Counts releases: a wait that completes after one belongs to the registration before it.
  uint64_t registration VSCM_GUARDED_BY(mu) = 0;
  asio::steady_timer timer VSCM_GUARDED_BY(mu);
  int64_t timer_due VSCM_GUARDED_BY(mu) = 0;  // monotonic ns, 0 = not armed
  int fd = -1;
  std::shared_ptr<const TlsContext> shared_context;             // server side, from the listener
  SslCtxPtr ctx;                                                // client side, its own
  std::unique_ptr<transport_internal::RecordWriteBuffer> wbuf;  // outlives ssl
  std::unique_ptr<transport_internal::RecordReadSource> rsrc;   // outlives ssl
  SslPtr ssl;
  bool v6 = false;  // the socket's protocol, for putting it back into the reactor
  bool closed VSCM_GUARDED_BY(mu) = false;
  bool async_write_waiting VSCM_GUARDED_BY(mu) = false;
  int64_t write_wait_since VSCM_GUARDED_BY(mu) = 0;
  FrameReader reader;          // the connection's I/O thread only
  int64_t last_read = 0;       // the connection's I/O thread only: the last read that gave bytes
  ResolvedTypeName last_type;  // the connection's I/O thread only
  // Reading belongs to the I/O thread, or to a SendRequest caller while it waits for its reply
  // (it then reads and handles the frames itself: no hand-over between threads per reply).
  bool caller_reading VSCM_GUARDED_BY(mu) = false;
  // I/O threads in their read loop: a wait sent out at the end of one loop can start the next
  // loop on another I/O thread before the first has left, so this counts rather than flags.
  int readers_running VSCM_GUARDED_BY(mu) = 0;
  bool read_wait_pending VSCM_GUARDED_BY(mu) = false;  // the I/O thread waits on the socket
  // Reading goes back to the I/O thread once no request has read for a moment (see
  // EndCallerReading); the timer that does it, when armed, and when the last request ended.
  asio::steady_timer hand_back_timer VSCM_GUARDED_BY(mu);
  bool hand_back_armed VSCM_GUARDED_BY(mu) = false;
  int64_t caller_ended VSCM_GUARDED_BY(mu) = 0;
  std::condition_variable reader_cv;

  // The send queue, in order. The writer role belongs to one thread, or to the I/O thread's
  // asynchronous writer, at a time.
  struct Queued {
    OutFrame* frame;
    std::unique_ptr<OutFrame> owned;  // null for a waited frame
  };
  Mutex send_mu;
  std::condition_variable send_cv;
  std::deque<Queued> queue VSCM_GUARDED_BY(send_mu);
  bool writer_active VSCM_GUARDED_BY(send_mu) = false;
  bool failed VSCM_GUARDED_BY(send_mu) = false;      // the connection faulted, nothing more is sent
  size_t queued_bytes VSCM_GUARDED_BY(send_mu) = 0;  // owned bytes waiting

  // Under send_mu, with no writer: every waiting frame fails.
  void FailQueueLocked() VSCM_REQUIRES(send_mu) {
    for (Queued& q : queue) {
      q.frame->done = true;
      q.frame->ok = false;
    }
    queue.clear();
    queued_bytes = 0;
    send_cv.notify_all();
  }

  // Client side: the OpenSSL certificate callback calls back into the connection.
  static int VerifyServerCertificate(X509_STORE_CTX* store, void* arg) {
    auto* conn = static_cast<TcpConnection*>(arg);
    try {
      X509* leaf = X509_STORE_CTX_get0_cert(store);
      if (leaf == nullptr) return conn->ValidateServerCertificate(nullptr, {}) ? 1 : 0;
      const Certificate cert = BorrowCertificate(leaf);
      std::vector<Certificate> chain;
      if (STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(store)) {
        for (int i = 0; i < sk_X509_num(untrusted); ++i) {
          X509* c = sk_X509_value(untrusted, i);
          if (c != leaf) chain.push_back(BorrowCertificate(c));
        }
      }
      return conn->ValidateServerCertificate(&cert, chain) ? 1 : 0;
    } catch (const std::exception& e) {
      conn->cert_validation_failed_ = true;
      conn->Diag(TcpConnection::Level::kWarn,
                 DiagTextId::Common_Log_ServerCertificateChainIsInvalidSubject, {e.what()});
      return 0;
    }
  }

  // Attaches a TLS session made from `context` to the connected socket.
  bool AttachSession(SSL_CTX* context, std::string* error) {
    ssl.reset(SSL_new(context));
    fd = socket.native_handle();
    error_code ignored;
    v6 = socket.local_endpoint(ignored).address().is_v6();
    if (ssl == nullptr) {
      ERR_clear_error();
      *error = "The TLS session cannot be created";
      return false;
    }
    // Reads come from the socket, or from what a waiting request received itself. Writes
    // collect in the record buffer, so the records of a frame leave in a few large sends; the
    // writer flushes it when the queue is empty, and the handshake flushes its own flights.
    wbuf = std::make_unique<transport_internal::RecordWriteBuffer>(fd);
    rsrc = std::make_unique<transport_internal::RecordReadSource>(fd);
    BIO* rbio = rsrc->NewBio();
    BIO* wbio = wbuf->NewBio();
    if (rbio == nullptr || wbio == nullptr) {
      BIO_free(rbio);
      BIO_free(wbio);
      ERR_clear_error();
      *error = "The TLS session cannot be created";
      return false;
    }
    SSL_set_bio(ssl.get(), rbio, wbio);  // the session owns both from here
    return true;
  }

  // Under mu: ends the TCP session (the peer sees the end, blocked waits wake up) and stops a
  // pending readiness wait. The descriptor itself lives until the connection is destroyed, so
  // no thread can ever wait on a reused descriptor number.
  void ShutdownLocked() VSCM_REQUIRES(mu) {
    closed = true;
    error_code ignored;
    timer.cancel();
    timer_due = 0;
    hand_back_timer.cancel();
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.cancel(ignored);
    } else if (released) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }

  // Under mu: takes the socket out of the reactor, unless an asynchronous writer waits on it. A
  // pending read wait ends with it (its handler sees operation_aborted).
  void ReleaseLocked() VSCM_REQUIRES(mu) {
    if (released || closed || async_write_waiting || !socket.is_open()) return;
    error_code ec;
    socket.release(ec);
    if (ec) return;
    released = true;
    ++registration;
    read_wait_pending = false;
    // Out of the reactor, a waiting request receives with a blocking call; every other read and
    // write passes MSG_DONTWAIT, so nothing else can block on it.
    int off = 0;
    blocking = ::ioctl(fd, FIONBIO, &off) == 0;
  }

  // Under mu: the socket back in the reactor before a wait goes out; false when it cannot be.
  bool RegisterLocked(error_code* ec) VSCM_REQUIRES(mu) {
    if (!released) return true;
    socket.assign(v6 ? tcp::v6() : tcp::v4(), fd, *ec);
    if (*ec) return false;
    released = false;
    blocking = false;
    socket.non_blocking(true, *ec);
    *ec = {};
    return true;
  }
};

}  // namespace transport_internal

using transport_internal::Io;
using transport_internal::TransportIoContext;

// Defined ahead of their callers, so the analysis knows the lock they need at every call.
void TcpConnection::ArmReadWaitLocked(Io& io, int wait_type) VSCM_REQUIRES(io.mu) {
  const auto type = static_cast<asio::socket_base::wait_type>(wait_type);
  if (io.read_wait_pending || io.closed) return;
  error_code ec;
  if (!io.RegisterLocked(&ec)) {
    // Faulting takes the session lock: it runs after this caller has let go.
    asio::post(io.socket.get_executor(), [self = shared_from_this(), ec] {
      if (self->Connected()) self->SetFaulted(ec.message());
    });
    return;
  }
  io.read_wait_pending = true;
  io.socket.async_wait(
      type, [self = shared_from_this(), registration = io.registration](const error_code& ec) {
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

void TcpConnection::ArmHandBackLocked(Io& io, int64_t due) VSCM_REQUIRES(io.mu) {
  if (io.hand_back_armed || io.read_wait_pending || io.closed) return;
  io.hand_back_armed = true;
  io.hand_back_timer.expires_at(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
  io.hand_back_timer.async_wait([self = shared_from_this()](const error_code& ec) {
    Io& io = *self->io_;
    MutexLock lock(io.mu);
    io.hand_back_armed = false;
    // A request that reads now arms the timer again when it ends.
    if (ec || io.closed || io.read_wait_pending || io.caller_reading) return;
    const int64_t due = io.caller_ended + kHandBackNs;
    if (MonotonicNow() < due) {
      self->ArmHandBackLocked(io, due);
      return;
    }
    self->ArmTimerLocked(io, io.last_read + kIdleBufferReleaseNs);
    self->ArmReadWaitLocked(io, tcp::socket::wait_read);
  });
}

void TcpConnection::ArmTimerLocked(Io& io, int64_t due) VSCM_REQUIRES(io.mu) {
  if (io.closed || (io.timer_due != 0 && io.timer_due <= due)) return;  // an earlier check looks
  io.timer_due = due;
  io.timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
  io.timer.async_wait([self = shared_from_this()](const error_code& ec) {
    if (!ec) self->OnTimer();
  });
}

// --- Construction and properties ---------------------------------------------------------------

std::shared_ptr<TcpConnection> TcpConnection::Create(const LogManager::AotLog* logger,
                                                     const TcpConnectionFrameLimits& frame_limits,
                                                     const TcpConnectionTimeouts& timeouts) {
  return std::make_shared<TcpConnection>(CreateKey(), logger, frame_limits, timeouts);
}

TcpConnection::TcpConnection(CreateKey, const LogManager::AotLog* logger,
                             const TcpConnectionFrameLimits& limits,
                             const TcpConnectionTimeouts& timeouts)
    : logger_(logger),
      limits_(limits),
      timeouts_(timeouts),
      creation_time_(MonotonicNow()),
      io_(std::make_unique<Io>(limits)) {}

TcpConnection::~TcpConnection() = default;

int64_t TcpConnection::MonotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t TcpConnection::GetTimeoutDeadlineTimestamp(std::chrono::nanoseconds duration,
                                                   int64_t base) {
  return (base == 0 ? MonotonicNow() : base) + duration.count();
}

std::optional<std::string> TcpConnection::FaultReason() const {
  MutexLock lock(state_mu_);
  return fault_reason_;
}

std::string TcpConnection::EndPoint() const {
  MutexLock lock(state_mu_);
  return end_point_;
}

void TcpConnection::set_EndPoint(std::string end_point) {
  MutexLock lock(state_mu_);
  end_point_ = std::move(end_point);
}

int TcpConnection::State() const {
  MutexLock lock(state_mu_);
  return state_;
}

std::optional<std::string> TcpConnection::ServerCertificateValidationMessage() const {
  MutexLock lock(state_mu_);
  return cert_validation_message_;
}

std::shared_ptr<const Certificate> TcpConnection::PeerCertificate() const {
  MutexLock lock(state_mu_);
  return peer_certificate_;
}

void TcpConnection::set_AuthenticateConnection(AuthenticateHandler h) {
  StoreSlot(handlers_mu_, authenticate_, std::move(h));
}
void TcpConnection::set_OnReceiveCommand(CommandHandler h) {
  StoreSlot(handlers_mu_, on_command_, std::move(h));
}
void TcpConnection::set_OnPingReceived(PingHandler h) {
  StoreSlot(handlers_mu_, on_ping_, std::move(h));
}
void TcpConnection::set_OnReceiveRawData(RawDataHandler h) {
  StoreSlot(handlers_mu_, on_raw_, std::move(h));
}
void TcpConnection::set_OnReceiveRawBuffer(RawBufferHandler h, RawBufferSource source) {
  std::lock_guard lock(handlers_mu_);
  on_raw_buffer_ = std::move(h);
  raw_source_ = std::move(source);
}
void TcpConnection::set_ServerCertificateAcceptor(ServerCertificateAcceptor h) {
  StoreSlot(handlers_mu_, acceptor_, std::move(h));
}

void TcpConnection::Diag(Level level, DiagTextId id, std::initializer_list<FormatArg> args) const {
  switch (level) {
    case Level::kInfo:
      DiagLogExtensions::DiagInfo(logger_, id, args);
      break;
    case Level::kWarn:
      DiagLogExtensions::DiagWarn(logger_, id, args);
      break;
    case Level::kError:
      DiagLogExtensions::DiagError(logger_, id, args);
      break;
  }
}
void TcpConnection::LogError(std::string_view m) const {
  if (logger_ != nullptr) logger_->Error(m);
}

// --- Faults and closing ------------------------------------------------------------------------

void TcpConnection::SetFaulted(std::string reason) {
  {
    MutexLock lock(state_mu_);
    connected_.store(false, std::memory_order_release);
    terminated_.store(true, std::memory_order_release);
    faulted_.store(true, std::memory_order_release);
    fault_reason_ = std::move(reason);
    state_ = 4;
    setup_deadline_ = 0;
  }
  // Wake a waiting SendRequest; it finds no record.
  {
    std::lock_guard lock(reply_mu_);
    reply_signalled_ = true;
  }
  reply_cv_.notify_all();
  // Nothing more is sent. Waiting senders fail now, or as soon as the writer sees the fault; an
  // asynchronous writer waiting on the socket is woken for that.
  Io& io = *io_;
  bool writer_waits = false;
  {
    MutexLock lock(io.send_mu);
    io.failed = true;
    if (!io.writer_active) io.FailQueueLocked();
    writer_waits = io.writer_active;
  }
  if (writer_waits) {
    MutexLock lock(io.mu);
    error_code ignored;
    if (io.async_write_waiting && io.socket.is_open()) io.socket.cancel(ignored);
  }
}

void TcpConnection::SetFaultedAfterCallbackException(std::string_view handler,
                                                     std::string_view error) {
  LogError("The " + std::string(handler) + " callback failed on connection '" + EndPoint() +
           "': " + std::string(error));
  SetFaulted("The " + std::string(handler) + " callback failed");
}

void TcpConnection::Close() {
  {
    MutexLock lock(state_mu_);
    terminated_.store(true, std::memory_order_release);
    state_ = 4;
    setup_deadline_ = 0;
  }
  MutexLock lock(io_->mu);
  io_->ShutdownLocked();
}

// --- Server-side set-up ------------------------------------------------------------------------

bool TcpConnection::SetUpAsServerSide(int accepted_socket,
                                      std::shared_ptr<const Certificate> certificate) {
  std::string error;
  std::shared_ptr<const TlsContext> context = TlsContext::ForServer(std::move(certificate), &error);
  return SetUpAsServerSide(accepted_socket, context);
}

bool TcpConnection::SetUpAsServerSide(int accepted_socket,
                                      std::shared_ptr<const TlsContext> context) {
  {
    MutexLock lock(state_mu_);
    state_ = 1;
    setup_deadline_ = GetTimeoutDeadlineTimestamp(timeouts_.TlsHandshake, creation_time_);
  }
  Io& io = *io_;
  io.reader.set_awaiting_auth(requires_app_auth_);
  std::string error;
  {
    MutexLock lock(io.mu);
    io.shared_context = std::move(context);
    if (io.shared_context != nullptr) local_certificate_ = io.shared_context->certificate;
    sockaddr_storage local{};
    socklen_t local_size = sizeof(local);
    const bool v6 =
        ::getsockname(accepted_socket, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
        local.ss_family == AF_INET6;
    error_code ec;
    io.socket.assign(v6 ? tcp::v6() : tcp::v4(), accepted_socket, ec);
    if (ec) {
      ::close(accepted_socket);
      error = ec.message();
    } else if (io.closed) {
      error = "The connection was closed";
    } else if (io.shared_context == nullptr) {
      error = "No server certificate";
    } else {
      SetSocketOptions(io.socket);
      if (io.AttachSession(io.shared_context->ctx.get(), &error)) {
        SSL_set_accept_state(io.ssl.get());
      }
    }
  }
  if (!error.empty()) {
    asio::post(io_->socket.get_executor(), [self = shared_from_this(), error] {
      self->OnServerTlsHandshakeCompleted(false, error);
    });
    return true;
  }
  asio::post(io_->socket.get_executor(),
             [self = shared_from_this()] { self->ContinueServerHandshake(); });
  return true;
}

void TcpConnection::ContinueServerHandshake() {
  Io& io = *io_;
  SslOutcome outcome = SslOutcome::kDone;
  std::string error;
  {
    MutexLock lock(io.mu);
    if (io.closed) return;
    ERR_clear_error();
    const int r = SSL_do_handshake(io.ssl.get());
    if (r != 1) outcome = ClassifySslFailure(io.ssl.get(), r, &error);
    if (outcome == SslOutcome::kWantRead || outcome == SslOutcome::kWantWrite) {
      io.socket.async_wait(
          outcome == SslOutcome::kWantRead ? tcp::socket::wait_read : tcp::socket::wait_write,
          [self = shared_from_this()](const error_code& ec) {
            if (ec) {
              self->OnServerTlsHandshakeCompleted(false, ec.message());
            } else {
              self->ContinueServerHandshake();
            }
          });
      return;
    }
  }
  if (outcome == SslOutcome::kEof) error = "The client ended the connection during the handshake";
  OnServerTlsHandshakeCompleted(outcome == SslOutcome::kDone, error);
}

void TcpConnection::OnServerTlsHandshakeCompleted(bool ok, const std::string& error) {
  Io& io = *io_;
  auto dispose = [&] {
    MutexLock lock(io.mu);
    io.ShutdownLocked();
  };
  if (!ok) {
    if (TryMarkServerSetupFailure()) {
      Diag(Level::kError, DiagTextId::Common_Log_ServerSideSSLAuthenticationFailed, {error});
      SetFaulted(error);
    }
    dispose();
    return;
  }
  enum { kUp, kLate, kGone } outcome = kGone;
  {
    MutexLock lock(state_mu_);
    if (terminated_.load() || state_ != 1) {
      outcome = kGone;  // the housekeeping or a close got there first
    } else if (MonotonicNow() < setup_deadline_) {
      if (requires_app_auth_) {
        state_ = 2;
        setup_deadline_ = GetTimeoutDeadlineTimestamp(timeouts_.ApplicationAuthentication, 0);
      } else {
        state_ = 3;
        setup_deadline_ = 0;
      }
      connected_.store(true, std::memory_order_release);
      outcome = kUp;
    } else {
      state_ = 4;
      outcome = kLate;
    }
  }
  if (outcome != kUp) {
    if (outcome == kLate) SetFaulted("TLS handshake timed out");
    dispose();
    return;
  }
  const std::string thumbprint = RecordSessionPeer();
  Diag(Level::kInfo, DiagTextId::Common_Log_ServerSideSSLAuthenticationSuccessfulOnClientCert,
       {EndPoint(), thumbprint});
  StartReading();
}

std::string TcpConnection::RecordSessionPeer() {
  Io& io = *io_;
  std::shared_ptr<const Certificate> cert;
  error_code ec;
  tcp::endpoint peer;
  {
    MutexLock lock(io.mu);
    cert = PeerCertificateOf(io.ssl.get());
    peer = io.socket.remote_endpoint(ec);
  }
  MutexLock lock(state_mu_);
  if (!ec) end_point_ = EndPointText(peer);
  peer_certificate_ = cert;
  return cert ? cert->Sha256Thumbprint() : std::string("null");
}

bool TcpConnection::TryMarkServerSetupFailure() {
  MutexLock lock(state_mu_);
  if (terminated_.load() || state_ == 4) return false;
  state_ = 4;
  setup_deadline_ = 0;
  return true;
}

bool TcpConnection::CompleteApplicationAuthentication() {
  MutexLock lock(state_mu_);
  if (terminated_.load() || state_ != 2) return false;
  if (MonotonicNow() < setup_deadline_) {
    requires_app_auth_ = false;
    state_ = 3;
    setup_deadline_ = 0;
    return true;
  }
  state_ = 4;
  return false;
}

bool TcpConnection::ExpireServerSetupIfTimedOut() {
  const char* reason = nullptr;
  {
    MutexLock lock(state_mu_);
    if ((state_ == 1 || state_ == 2) && setup_deadline_ != 0 && MonotonicNow() >= setup_deadline_) {
      reason = state_ == 1 ? "TLS handshake timed out" : "Application authentication timed out";
      state_ = 4;
    }
  }
  if (reason == nullptr) return false;
  SetFaulted(reason);
  return true;
}

// --- Client-side set-up ------------------------------------------------------------------------

bool TcpConnection::SetUpAsClientSide(std::string_view address, int port,
                                      std::shared_ptr<const Certificate> client_certificate,
                                      bool must_provide_trusted,
                                      std::optional<std::string> expected_sha256_thumbprint,
                                      std::optional<std::string> expected_sha1_thumbprint,
                                      std::stop_token cancel) {
  auto fail = [this](const std::string& reason) {
    SetFaulted(reason);
    Close();
    return false;
  };
  if (client_certificate == nullptr) {
    auto generated = Crypto::GenerateSelfSignedCertificate();
    if (!generated.ok()) return fail(generated.status().message());
    client_certificate = std::make_shared<const Certificate>(std::move(generated).value());
  }
  local_certificate_ = std::move(client_certificate);
  must_provide_trusted_ = must_provide_trusted;
  expected_sha256_ =
      IsBlank(expected_sha256_thumbprint) ? std::nullopt : std::move(expected_sha256_thumbprint);
  expected_sha1_ =
      IsBlank(expected_sha1_thumbprint) ? std::nullopt : std::move(expected_sha1_thumbprint);
  target_host_ = std::string(address);
  cert_validation_failed_ = false;
  {
    MutexLock lock(state_mu_);
    cert_validation_message_.reset();
  }

  Io& io = *io_;
  // Every wait on the peer is bounded: the TLS deadline covers the connect and the handshake.
  const auto deadline = std::chrono::steady_clock::now() + timeouts_.TlsHandshake;
  auto self = shared_from_this();

  // Connect.
  auto connected = std::make_shared<std::promise<error_code>>();
  auto connect_done = connected->get_future();
  auto resolver = std::make_shared<tcp::resolver>(io.socket.get_executor());
  resolver->async_resolve(
      target_host_, std::to_string(port),
      [self, resolver, connected](const error_code& ec, tcp::resolver::results_type results) {
        Io& io = *self->io_;
        MutexLock lock(io.mu);
        if (ec || io.closed) {
          connected->set_value(ec ? ec : asio::error::operation_aborted);
          return;
        }
        asio::async_connect(
            io.socket, results,
            [connected](const error_code& ec, const tcp::endpoint&) { connected->set_value(ec); });
      });
  error_code ec;
  if (!WaitFor(connect_done, cancel, deadline)) {
    resolver->cancel();
    {
      MutexLock lock(io.mu);
      io.ShutdownLocked();
    }
    connect_done.wait();
    ec = cancel.stop_requested() ? asio::error::operation_aborted : asio::error::timed_out;
  } else {
    ec = connect_done.get();
  }
  if (ec) {
    Diag(Level::kError, DiagTextId::Common_Log_ClientSideConnectionToServerFailed, {});
    return fail(ec.message());
  }

  // TLS handshake, on this thread: it blocks its caller anyway.
  std::string error;
  {
    MutexLock lock(io.mu);
    SetSocketOptions(io.socket);
    if ((io.ctx = TlsContext::MakeBase(*local_certificate_, &error)) == nullptr) {
      return fail(error);
    }
    SSL_CTX_set_verify(io.ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(io.ctx.get(), &Io::VerifyServerCertificate, this);
    if (!io.AttachSession(io.ctx.get(), &error)) return fail(error);
    TlsContext::UseBulkReads(io.ssl.get());
    SSL_set_connect_state(io.ssl.get());
    error_code addr_ec;
    asio::ip::make_address(target_host_, addr_ec);
    if (addr_ec) SSL_set_tlsext_host_name(io.ssl.get(), target_host_.c_str());
  }
  for (;;) {
    SslOutcome outcome = SslOutcome::kDone;
    {
      MutexLock lock(io.mu);
      if (io.closed) {
        error = "The connection was closed";
        break;
      }
      ERR_clear_error();
      const int r = SSL_do_handshake(io.ssl.get());
      if (r != 1) outcome = ClassifySslFailure(io.ssl.get(), r, &error);
    }
    if (outcome == SslOutcome::kDone) break;
    if (outcome == SslOutcome::kEof) {
      error = "The server ended the connection during the handshake";
      break;
    }
    if (outcome == SslOutcome::kError) break;
    if (!WaitForSocket(io.fd, outcome, deadline, cancel)) {
      error =
          cancel.stop_requested() ? "The operation was canceled" : "The TLS handshake timed out";
      break;
    }
  }
  if (!error.empty()) {
    Diag(Level::kError, DiagTextId::Common_Log_ClientSideSSLAuthenticationFailed, {error});
    return fail(error);
  }

  const std::string thumbprint = RecordSessionPeer();
  Diag(Level::kInfo, DiagTextId::Common_Log_ClientSideSSLAuthenticationSuccessfulOnServerCert,
       {EndPoint(), thumbprint});
  {
    MutexLock lock(state_mu_);
    if (terminated_.load()) return false;
    connected_.store(true, std::memory_order_release);
  }
  StartReading();
  return true;
}

bool TcpConnection::ValidateServerCertificate(const Certificate* cert,
                                              std::span<const Certificate> intermediates) {
  const bool pinned = expected_sha256_.has_value() || expected_sha1_.has_value();
  if (cert == nullptr) {
    cert_validation_failed_ = pinned;
    return false;
  }
  auto refuse = [&] {
    cert_validation_failed_ = true;
    Diag(Level::kWarn, DiagTextId::Common_Log_ServerCertificateChainIsInvalidSubject,
         {cert->Subject()});
    return false;
  };
  if (pinned) {
    if (!cert->IsTimeValid(std::time(nullptr))) return refuse();
    if (!Utils::CanCertificateBeUsedForServerAuth(cert)) return refuse();
    const bool sha256 = expected_sha256_.has_value();
    const bool match = sha256 ? Utils::DoesCertificateSha256ThumbprintMatch(cert, expected_sha256_)
                              : Utils::DoesCertificateSha1ThumbprintMatch(cert, expected_sha1_);
    if (!match) {
      {
        MutexLock lock(state_mu_);
        cert_validation_message_ =
            std::string("Server certificate ") + (sha256 ? "SHA-256" : "SHA-1") +
            " thumbprint mismatch. Expected '" + (sha256 ? *expected_sha256_ : *expected_sha1_) +
            "', received '" + (sha256 ? cert->Sha256Thumbprint() : cert->Sha1Thumbprint()) + "'.";
      }
      return refuse();
    }
  }
  if (must_provide_trusted_) {
    const Status trusted = VerifyCertificateChain(*cert, intermediates, target_host_);
    if (trusted.ok()) {
      Diag(Level::kInfo, DiagTextId::Common_Log_ServerCertificateValidatedSubjectIssuer,
           {cert->Subject(), cert->Issuer()});
      return true;
    }
    cert_validation_failed_ = true;
    Diag(Level::kWarn, DiagTextId::Common_Log_ServerCertificateChainIsInvalidSubject,
         {cert->Subject()});
    // The chain check reports one status, which belongs to the server's own certificate.
    Diag(Level::kWarn, DiagTextId::Common_Log_ChainElementSubjectStatus,
         {cert->Subject(), trusted.message()});
    for (const Certificate& c : intermediates) {
      Diag(Level::kWarn, DiagTextId::Common_Log_ChainElementSubjectStatus, {c.Subject(), ""});
    }
    return false;
  }
  if (pinned) return true;
  // Neither pinned nor required to be trusted: only an explicit acceptance lets it through.
  const ServerCertificateAcceptor acceptor = LoadSlot(handlers_mu_, acceptor_);
  if (acceptor && acceptor(*cert)) {
    Diag(Level::kInfo,
         DiagTextId::Common_Log_ServerCertificateWasAutomaticallyAcceptedSubjectIssuer,
         {cert->Subject(), cert->Issuer()});
    return true;
  }
  return refuse();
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
      ArmTimerLocked(io, io.last_read + (io.reader.InFrame() ? timeouts_.Stall.count()
                                                             : kIdleBufferReleaseNs));
      ArmReadWaitLocked(
          io, want == ReadStep::kWantRead ? tcp::socket::wait_read : tcp::socket::wait_write);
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
  ArmTimerLocked(io, io.last_read + kIdleBufferReleaseNs);
  ArmReadWaitLocked(io, tcp::socket::wait_read);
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
      ArmTimerLocked(io, io.last_read + timeouts_.Stall.count());
      ArmReadWaitLocked(io, tcp::socket::wait_read);
    } else if (!resume) {
      // Requests that follow each other read the connection themselves, commands between
      // them included; only once none has come for a moment does the wait go out, so that
      // each request's reply does not also wake the I/O thread.
      io.caller_ended = MonotonicNow();
      ArmHandBackLocked(io, io.caller_ended + kHandBackNs);
    }
  }
  if (resume) {
    asio::post(io.socket.get_executor(), [self = shared_from_this()] { self->ReadAvailable(); });
  }
}

void TcpConnection::OnTimer() {
  Io& io = *io_;
  std::string fault;
  {
    MutexLock lock(io.mu);
    io.timer_due = 0;
    if (io.closed) return;
    const int64_t now = MonotonicNow();
    const int64_t stall = timeouts_.Stall.count();
    int64_t due = 0;
    auto check_at = [&due](int64_t t) { due = due == 0 ? t : std::min(due, t); };
    // The reader is not running: this runs on its thread, unless a waiting request reads.
    if (io.caller_reading) {
      check_at(now + kIdleBufferReleaseNs);
    } else if (io.reader.InFrame()) {
      if (now - io.last_read >= stall) {
        fault =
            "Stream exception: the peer sent no byte of its frame for " + Seconds(timeouts_.Stall);
      } else {
        check_at(io.last_read + stall);
      }
    } else if (now - io.last_read >= kIdleBufferReleaseNs) {
      // Idle: what the last frames needed goes back (record buffers come back with the next
      // byte; the session keeps them while it still holds data).
      io.reader.ReleaseBuffer();
      SSL_free_buffers(io.ssl.get());
      io.rsrc->Trim();
      if (!io.async_write_waiting) io.wbuf->Trim();
    } else {
      check_at(io.last_read + kIdleBufferReleaseNs);
    }
    if (io.async_write_waiting) {
      const int64_t since = std::max(io.write_wait_since, io.wbuf->last_progress());
      if (now - since >= stall) {
        fault = "Stream exception: the peer took no data for " + Seconds(timeouts_.Stall);
      } else {
        check_at(since + stall);
      }
    }
    if (fault.empty() && due != 0) ArmTimerLocked(io, due);
  }
  if (!fault.empty() && !Faulted()) SetFaulted(std::move(fault));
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
  auto decoded = DecodeCommandPayload(io.reader.payload_text(), &io.last_type);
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
  ArmTimerLocked(io, io.write_wait_since + timeouts_.Stall.count());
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
  auto frame = EncodeCommandFrame(*record);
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

// --- Request and reply -------------------------------------------------------------------------

Result<std::unique_ptr<Record>> TcpConnection::SendRequest(const Record& record,
                                                           std::chrono::milliseconds timeout,
                                                           ReplyMatcher is_reply) {
  if (transport_internal::OnTransportThread()) {
    // The reply could arrive on this very thread; waiting here would only ever time out.
    LogError("A request cannot wait on a transport I/O thread");
    return Status(ResultCode::Failed, "A request cannot wait on a transport I/O thread");
  }
  {
    std::lock_guard lock(reply_mu_);
    reply_signalled_.store(false, std::memory_order_relaxed);
    reply_.reset();
    reply_matcher_ = &is_reply;
    reply_waiting_.store(true, std::memory_order_release);
  }
  auto take_reply = [this] {
    std::lock_guard lock(reply_mu_);
    reply_waiting_.store(false, std::memory_order_relaxed);
    reply_matcher_ = nullptr;
    return std::move(reply_);
  };
  // The reply is read on this thread: reading passes to it before the request leaves.
  BeginCallerReading();
  if (!SendCommand(record)) {
    EndCallerReading();
    take_reply();
    return Status(ResultCode::Failed, "The request could not be sent");
  }
  bool signalled = false;
  if (!Faulted()) {
    const auto slice =
        std::clamp(timeout, std::chrono::milliseconds(1), std::chrono::milliseconds(250));
    int64_t seen = BytesReceived();
    auto silence_start = std::chrono::steady_clock::now();
    auto replied = [this] { return reply_signalled_.load(std::memory_order_acquire); };
    // The reply cannot be there yet: the first look goes to the socket, not to a read.
    bool wait_first = true;
    while (Connected() && !Terminated()) {
      ReadStep step = ReadStep::kMore;
      bool blocking = false;
      {
        MutexLock lock(io_->mu);
        blocking = io_->blocking;
        if (wait_first && !io_->closed && io_->ssl != nullptr &&
            SSL_has_pending(io_->ssl.get()) == 0 && !io_->rsrc->HoldsInput()) {
          step = ReadStep::kWantRead;
        }
      }
      wait_first = false;
      while (step == ReadStep::kMore && !replied()) step = ReadOnce(true);
      if (replied()) {
        signalled = true;
        break;
      }
      if (step == ReadStep::kStop) continue;  // the loop condition tells why
      const auto left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - silence_start);
      const auto wait = std::clamp(left, std::chrono::milliseconds(1), slice);
      if (step == ReadStep::kWantRead && blocking) {
        // The session found the socket empty: this thread sleeps in the receive itself. Only
        // this thread reads while the request waits, so nothing else touches the source now.
        io_->rsrc->ReceiveBlocking(wait);
      } else {
        pollfd p{io_->fd, static_cast<short>(step == ReadStep::kWantWrite ? POLLOUT : POLLIN), 0};
        ::poll(&p, 1, static_cast<int>(wait.count()));
      }
      const int64_t now_seen = BytesReceived();
      const auto now = std::chrono::steady_clock::now();
      if (now_seen == seen) {
        if (now - silence_start >= timeout) break;
      } else {
        seen = now_seen;  // any byte, a Ping among them, restarts the silence
        silence_start = now;
      }
    }
    if (!signalled && replied()) signalled = true;
  }
  EndCallerReading();
  if (!signalled && !Faulted()) SetFaulted("timeout");
  return take_reply();
}

}  // namespace vscm
