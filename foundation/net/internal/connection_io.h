// The state that the parts of a TcpConnection share: the socket, its TLS session and the send
// queue (Io), one queued frame (OutFrame), and the small helpers of the files that drive them:
// set-up and handshakes, the read loop, the write queue, the request wait and the timers.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "foundation/crypto/certificate.h"
#include "foundation/net/internal/frame_reader.h"
#include "foundation/net/internal/io_pool.h"
#include "foundation/net/internal/record_read_source.h"
#include "foundation/net/internal/record_write_buffer.h"
#include "foundation/net/internal/tls_context.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/threading/mutex.h"

namespace vscm::transport_internal {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// How often blocking waits look at their cancellation and deadline.
inline constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Kernel socket buffers large enough that a block in flight rarely stalls the sender.
inline constexpr int kSocketBuffer = 4 << 20;
// After the last request that read its reply itself, the I/O thread takes reading back this
// much later (unless another request came first).
inline constexpr int64_t kHandBackNs = 2'000'000;
// A connection idle this long between frames gives back the payload storage of its last frame.
inline constexpr int64_t kIdleBufferReleaseNs = 2'000'000'000;
// Frames queued by senders that do not wait (handlers on I/O threads) for a peer that does not
// read; beyond this the connection faults rather than holding more.
inline constexpr size_t kMaxQueuedBytes = 256u << 20;

struct SslDeleter {
  void operator()(SSL* p) const { SSL_free(p); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

std::string Seconds(std::chrono::nanoseconds d);
bool IsBlank(const std::optional<std::string>& s);
std::string EndPointText(const tcp::endpoint& ep);
Certificate BorrowCertificate(X509* x509);
std::shared_ptr<const Certificate> PeerCertificateOf(SSL* ssl);
std::string ExceptionText(std::exception_ptr e);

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
inline void ClearTlsErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

// What a TLS call on the non-blocking socket came to.
enum class SslOutcome { kDone, kWantRead, kWantWrite, kEof, kError };

// Classifies a failed TLS call; must run on the thread that made the call, before any other
// OpenSSL call (the error queue is per thread).
SslOutcome ClassifySslFailure(SSL* ssl, int ret, std::string* error);

// Waits until the socket can be read or written; false when `deadline` passed or `cancel` was
// requested first.
bool WaitForSocket(int fd, SslOutcome want, std::chrono::steady_clock::time_point deadline,
                   const std::stop_token& cancel = {});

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
inline constexpr int kReadsPerTurn = 64;

// Frames are written whole and at once, so small commands must not wait for Nagle.
void SetSocketOptions(tcp::socket& socket);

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

  // Under mu: one wait on the socket for the connection's I/O-thread reader, if none is out.
  void ArmReadWaitLocked(TcpConnection& conn, int wait_type) VSCM_REQUIRES(mu);
  // Under mu: gives reading back to the I/O thread at `due` (monotonic ns).
  void ArmHandBackLocked(TcpConnection& conn, int64_t due) VSCM_REQUIRES(mu);
  // Under mu: the connection's stall and idle checks (TcpConnection::OnTimer) at `due`, unless
  // an earlier check is already armed.
  void ArmTimerLocked(TcpConnection& conn, int64_t due) VSCM_REQUIRES(mu);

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

}  // namespace vscm::transport_internal
