/*
 * Carries framed commands and raw data over one TLS socket on which both ends present a
 * certificate, for the accepting and the connecting side. Both set-ups finish in StartReading,
 * after which each completed read feeds the frame reader, runs the handler for a finished frame
 * and only then issues the next read. The stream, the frame reader and the write queue belong to
 * the connection's strand; senders on other threads post a frame there and block until it is
 * written. SetFaulted records a failure and wakes a waiting SendRequest but leaves the socket
 * open; closing it is a separate step.
 */
#include "foundation/tcp_connection.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <future>
#include <typeinfo>

#include "foundation/internal/frame_reader.h"
#include "foundation/internal/io_pool.h"
#include "foundation/json_text.h"
#include "foundation/ping.h"

namespace vscm {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A sender waits this long for its frame to reach the socket before the peer counts as stuck.
constexpr auto kWriteTimeout = std::chrono::seconds(60);
// Frames that the connection's own handlers may queue ahead of the socket.
constexpr size_t kMaxQueuedFrames = 4096;
// How often blocking set-up waits look at their cancellation.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// True for a missing, empty or whitespace-only text; all_of over no characters is true.
bool IsBlank(const std::optional<std::string>& s) {
  if (!s) return true;
  return std::all_of(s->begin(), s->end(), [](unsigned char c) { return std::isspace(c); });
}

std::string EndPointText(const tcp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// The X509 passed in stays owned by OpenSSL, so an extra reference is taken for the Certificate to
// release later.
Certificate BorrowCertificate(X509* x509) {
  X509_up_ref(x509);
  return Certificate(X509Ptr(x509), nullptr);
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

// Waits for `f`, honouring `cancel` and `deadline`; false when one of them ended the wait first.
template <class T>
bool WaitFor(std::future<T>& f, const std::stop_token& cancel,
             std::chrono::steady_clock::time_point deadline) {
  // Readiness is tested first, so a finished operation wins over a cancellation that came at the
  // same moment. The wait may overrun the deadline by about one poll of 50 ms, and after false the
  // operation is still pending: the caller has to end it and wait for it.
  while (f.wait_for(kPollInterval) != std::future_status::ready) {
    if (cancel.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

}  // namespace

VSCM_DEFINE_CONTRACT(TcpConnection::ObjectWrapper, "VorlenSCM.TcpConnection+ObjectWrapper",
                     "VorlenSCM") {
  c.Member("ObjectType", &TcpConnection::ObjectWrapper::ObjectType);
  c.Member("ObjectJson", &TcpConnection::ObjectWrapper::ObjectJson);
}

// One frame on its way to the socket. A sender outside the connection's strand waits for
// `done`; a frame queued from the strand owns its bytes and nobody waits for it.
struct TcpConnection::PendingWrite {
  // Two layouts exist: header plus borrowed `data`, sent without copying while the sender blocks,
  // or `owned` alone with header_size 0. Borrowed bytes must stay valid until `done` is set.
  uint8_t header[kFrameHeaderSize] = {};
  size_t header_size = 0;  // 0 when `owned` holds the header too
  std::string owned;
  const uint8_t* data = nullptr;
  size_t size = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  error_code ec;

  void Complete(const error_code& e) {
    {
      std::lock_guard lock(mu);
      done = true;
      ec = e;
    }
    cv.notify_all();
  }
};

namespace transport_internal {

// Everything that only the connection's strand touches.
struct Io {
  explicit Io(const TcpConnectionFrameLimits& limits)
      : strand(asio::make_strand(TransportIoContext())), reader(limits) {}

  asio::strand<asio::io_context::executor_type> strand;
  std::unique_ptr<ssl::context> ctx;
  std::unique_ptr<ssl::stream<tcp::socket>> stream;
  FrameReader reader;
  std::deque<std::shared_ptr<TcpConnection::PendingWrite>> writes;
  // True while an async_write is in flight; at most one may be, since a TLS stream cannot take
  // overlapping writes.
  bool writing = false;
  // Once set it stays set, so a write queued after the close fails instead of reaching the stream.
  bool closed = false;

  // Client side: the OpenSSL certificate callback calls back into the connection.
  static int VerifyServerCertificate(X509_STORE_CTX* store, void* arg) {
    // This callback replaces OpenSSL's own chain check, so its return value alone decides: 1
    // accepts the certificate, 0 ends the handshake.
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
      // An exception must not unwind through OpenSSL's C frames, so it becomes a refusal here.
      conn->cert_validation_failed_ = true;
      conn->LogWarn(std::string("Server certificate chain is invalid. Subject=") + e.what());
      return 0;
    }
  }

  // Runs on the strand. Each completion starts the next frame, so frames leave in queue order, and
  // a call made while a write is in flight returns at once because that write's completion will
  // carry on.
  static void StartNextWrite(const std::shared_ptr<TcpConnection>& self) {
    Io& io = *self->io_;
    if (io.writing || io.writes.empty()) return;
    if (io.closed || io.stream == nullptr) {
      FailWrites(io, asio::error::not_connected);
      return;
    }
    io.writing = true;
    auto w = io.writes.front();
    std::array<asio::const_buffer, 2> buffers;
    if (w->header_size > 0) {
      buffers = {asio::buffer(w->header, w->header_size), asio::buffer(w->data, w->size)};
    } else {
      buffers = {asio::buffer(w->owned), asio::const_buffer()};
    }
    asio::async_write(*io.stream, buffers,
                      asio::bind_executor(io.strand, [self, w](const error_code& ec, size_t) {
                        Io& io = *self->io_;
                        // Cleared first: FailWrites does nothing while `writing` is set, and the
                        // queued senders would go on waiting.
                        io.writing = false;
                        io.writes.pop_front();
                        // Complete wakes the sender of this frame; on an error the frames behind
                        // it are failed too, since a partly sent frame leaves the peer unable to
                        // find the start of the next one.
                        w->Complete(ec);
                        if (ec) {
                          self->SetFaulted("Stream exception: " + ec.message());
                          FailWrites(io, ec);
                          return;
                        }
                        StartNextWrite(self);
                      }));
  }

  static void FailWrites(Io& io, const error_code& ec) {
    if (io.writing) return;  // the write in flight completes them
    while (!io.writes.empty()) {
      io.writes.front()->Complete(ec);
      io.writes.pop_front();
    }
  }

  // Strand only, once the set-up is under way. Closing the socket makes pending reads, writes,
  // connects and handshakes complete with an error, which is how blocked waits are ended; no TLS
  // close message is sent.
  void CloseSocket() {
    closed = true;
    if (stream == nullptr) return;
    error_code ignored;
    stream->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream->lowest_layer().close(ignored);
  }

  std::unique_ptr<ssl::context> MakeContext(const Certificate& local, std::string* error) {
    auto c = std::make_unique<ssl::context>(ssl::context::tls);
    c->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                   ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    SSL_CTX* native = c->native_handle();
    if (SSL_CTX_use_certificate(native, local.x509()) != 1 ||
        (local.private_key() != nullptr &&
         SSL_CTX_use_PrivateKey(native, local.private_key()) != 1)) {
      *error = "The local certificate cannot be used for TLS";
      return nullptr;
    }
    return c;
  }
};

}  // namespace transport_internal

using transport_internal::Io;

// --- Construction and properties ---------------------------------------------------------------

std::shared_ptr<TcpConnection> TcpConnection::Create(const LogManager::AotLog* logger,
                                                     const TcpConnectionFrameLimits& frame_limits,
                                                     const TcpConnectionTimeouts& timeouts) {
  return std::shared_ptr<TcpConnection>(new TcpConnection(logger, frame_limits, timeouts));
}

TcpConnection::TcpConnection(const LogManager::AotLog* logger,
                             const TcpConnectionFrameLimits& limits,
                             const TcpConnectionTimeouts& timeouts)
    : logger_(logger),
      limits_(limits),
      timeouts_(timeouts),
      creation_time_(MonotonicNow()),
      io_(std::make_unique<Io>(limits)) {}

// Defined here because the unique_ptr to Io needs the complete type to destroy it.
TcpConnection::~TcpConnection() = default;

int64_t TcpConnection::MonotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A base of 0 means now. With a base of 5,000,000,000 ns and a duration of 10 s the deadline is
// 15,000,000,000 ns on the steady clock.
int64_t TcpConnection::GetTimeoutDeadlineTimestamp(std::chrono::nanoseconds duration,
                                                   int64_t base) {
  return (base == 0 ? MonotonicNow() : base) + duration.count();
}

std::optional<std::string> TcpConnection::FaultReason() const {
  std::lock_guard lock(state_mu_);
  return fault_reason_;
}

std::string TcpConnection::EndPoint() const {
  std::lock_guard lock(state_mu_);
  return end_point_;
}

void TcpConnection::set_EndPoint(std::string end_point) {
  std::lock_guard lock(state_mu_);
  end_point_ = std::move(end_point);
}

// The server set-up goes through 1 (TLS handshake), 2 (waiting for application authentication,
// when required) and 3 (set up); 4 means ended by a fault, a close or a failed or expired set-up.
int TcpConnection::State() const {
  std::lock_guard lock(state_mu_);
  return state_;
}

std::optional<std::string> TcpConnection::ServerCertificateValidationMessage() const {
  std::lock_guard lock(state_mu_);
  return cert_validation_message_;
}

std::shared_ptr<const Certificate> TcpConnection::PeerCertificate() const {
  std::lock_guard lock(state_mu_);
  return peer_certificate_;
}

// Handlers are replaced under handlers_mu_ and copied out of it before being called, so a handler
// may replace handlers itself, as may another thread while one runs.
void TcpConnection::set_AuthenticateConnection(AuthenticateHandler h) {
  std::lock_guard lock(handlers_mu_);
  authenticate_ = std::move(h);
}
void TcpConnection::set_OnReceiveCommand(CommandHandler h) {
  std::lock_guard lock(handlers_mu_);
  on_command_ = std::move(h);
}
void TcpConnection::set_OnPingReceived(PingHandler h) {
  std::lock_guard lock(handlers_mu_);
  on_ping_ = std::move(h);
}
void TcpConnection::set_OnReceiveRawData(RawDataHandler h) {
  std::lock_guard lock(handlers_mu_);
  on_raw_ = std::move(h);
}
void TcpConnection::set_ServerCertificateAcceptor(ServerCertificateAcceptor h) {
  std::lock_guard lock(handlers_mu_);
  acceptor_ = std::move(h);
}

void TcpConnection::LogInfo(std::string_view m) const {
  if (logger_ != nullptr) logger_->Info(m);
}
void TcpConnection::LogWarn(std::string_view m) const {
  if (logger_ != nullptr) logger_->Warn(m);
}
void TcpConnection::LogError(std::string_view m) const {
  if (logger_ != nullptr) logger_->Error(m);
}

// --- Faults and closing ------------------------------------------------------------------------

void TcpConnection::SetFaulted(std::string reason) {
  {
    // The fields change together under the lock, so a set-up step that tests terminated_ under it
    // sees all of the fault or none. Callers must not hold state_mu_, and a later fault replaces
    // the reason.
    std::lock_guard lock(state_mu_);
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
}

void TcpConnection::SetFaultedAfterCallbackException(std::string_view handler,
                                                     std::string_view error) {
  LogError("The " + std::string(handler) + " callback failed on connection '" + EndPoint() +
           "': " + std::string(error));
  SetFaulted("The " + std::string(handler) + " callback failed");
}

void TcpConnection::Close() {
  {
    // Unlike SetFaulted, this leaves faulted_ and the reason alone, so Close by itself does not
    // mark the connection as failed.
    std::lock_guard lock(state_mu_);
    terminated_.store(true, std::memory_order_release);
    state_ = 4;
    setup_deadline_ = 0;
  }
  // The stream is only touched on the strand; a pending read or write ends with "aborted".
  asio::dispatch(io_->strand, [self = shared_from_this()] {
    self->io_->CloseSocket();
    Io::FailWrites(*self->io_, asio::error::operation_aborted);
  });
}

// --- Server-side set-up ------------------------------------------------------------------------

bool TcpConnection::SetUpAsServerSide(int accepted_socket,
                                      std::shared_ptr<const Certificate> certificate) {
  {
    std::lock_guard lock(state_mu_);
    state_ = 1;
    // Counted from creation_time_, so time that passed before this call uses up the limit too:
    // with a 10 s limit and a call 3 s after creation, 7 s remain.
    setup_deadline_ = GetTimeoutDeadlineTimestamp(timeouts_.TlsHandshake, creation_time_);
  }
  local_certificate_ = std::move(certificate);
  io_->reader.set_awaiting_auth(requires_app_auth_);
  asio::dispatch(io_->strand, [self = shared_from_this(), accepted_socket] {
    Io& io = *self->io_;
    std::string error;
    if (self->local_certificate_ != nullptr) {
      io.ctx = io.MakeContext(*self->local_certificate_, &error);
    } else {
      error = "No server certificate";
    }
    // Until assign succeeds the raw descriptor belongs to this code and has to be closed by hand;
    // afterwards the stream closes it. The `closed` test catches a Close that ran before this
    // handler.
    if (io.ctx == nullptr || io.closed) {
      ::close(accepted_socket);
      self->OnServerTlsHandshakeCompleted(false, io.closed ? "Connection closed" : error);
      return;
    }
    // Every client presents a certificate; the owners judge it in their authenticate handlers.
    io.ctx->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    // Without this callback OpenSSL would turn down the self-signed certificates that
    // SetUpAsClientSide generates when it is given none.
    io.ctx->set_verify_callback([](bool, ssl::verify_context&) { return true; });
    io.stream = std::make_unique<ssl::stream<tcp::socket>>(io.strand, *io.ctx);
    error_code ec;
    sockaddr_storage local{};
    socklen_t local_size = sizeof(local);
    const bool v6 =
        ::getsockname(accepted_socket, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
        local.ss_family == AF_INET6;
    io.stream->lowest_layer().assign(v6 ? tcp::v6() : tcp::v4(), accepted_socket, ec);
    if (ec) {
      ::close(accepted_socket);
      self->OnServerTlsHandshakeCompleted(false, ec.message());
      return;
    }
    io.stream->async_handshake(ssl::stream_base::server,
                               asio::bind_executor(io.strand, [self](const error_code& ec) {
                                 self->OnServerTlsHandshakeCompleted(!ec, ec.message());
                               }));
  });
  // True says only that the set-up was started; its outcome arrives later on the strand and shows
  // in the state and the fault reason.
  return true;
}

void TcpConnection::OnServerTlsHandshakeCompleted(bool ok, const std::string& error) {
  Io& io = *io_;
  if (!ok) {
    if (TryMarkServerSetupFailure()) {
      LogError("Server-side SSL authentication failed: " + error);
      SetFaulted(error);
    }
    io.CloseSocket();
    return;
  }
  // The outcome is chosen under the lock and acted on after it, because SetFaulted takes state_mu_
  // itself.
  enum { kUp, kLate, kGone } outcome = kGone;
  {
    std::lock_guard lock(state_mu_);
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
      // Must precede StartReading: the read handler gives up when Connected() is false.
      connected_.store(true, std::memory_order_release);
      outcome = kUp;
    } else {
      state_ = 4;
      outcome = kLate;
    }
  }
  if (outcome != kUp) {
    if (outcome == kLate) SetFaulted("TLS handshake timed out");
    io.CloseSocket();
    return;
  }
  error_code ec;
  const tcp::endpoint peer = io.stream->lowest_layer().remote_endpoint(ec);
  std::shared_ptr<const Certificate> client_cert;
  // The get1 call hands over a reference, so X509Ptr takes it without X509_up_ref, unlike
  // BorrowCertificate.
  if (X509* x = SSL_get1_peer_certificate(io.stream->native_handle())) {
    client_cert = std::make_shared<const Certificate>(X509Ptr(x), nullptr);
  }
  {
    std::lock_guard lock(state_mu_);
    if (!ec) end_point_ = EndPointText(peer);
    peer_certificate_ = client_cert;
  }
  LogInfo("Server-side SSL authentication successful on " + EndPoint() +
          ". Client cert=" + (client_cert ? client_cert->Sha256Thumbprint() : std::string("null")));
  StartReading();
}

// Claims the failure for one caller: it returns true only when it is the one to move state_ to 4,
// so a reason recorded earlier, for example by an expiry, is kept.
bool TcpConnection::TryMarkServerSetupFailure() {
  std::lock_guard lock(state_mu_);
  if (terminated_.load() || state_ == 4) return false;
  state_ = 4;
  setup_deadline_ = 0;
  return true;
}

bool TcpConnection::CompleteApplicationAuthentication() {
  std::lock_guard lock(state_mu_);
  // Only state 2 can advance. requires_app_auth_ is cleared on success, so HandleCommandFrame
  // treats the next frame as an ordinary command; when the deadline has passed, state_ becomes 4
  // and the caller records the fault.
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

// Checks the deadline from outside, since a silent peer produces no completion that would check
// it. States 3 and 4 do not expire, and the reason is picked before state_ changes because it
// depends on the old value.
bool TcpConnection::ExpireServerSetupIfTimedOut() {
  const char* reason = nullptr;
  {
    std::lock_guard lock(state_mu_);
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
  // The accepting end's handshake fails without a client certificate, so one is generated when the
  // caller brings none.
  if (client_certificate == nullptr) {
    auto generated = Crypto::GenerateSelfSignedCertificate();
    if (!generated.ok()) return fail(generated.status().message());
    client_certificate = std::make_shared<const Certificate>(std::move(generated).value());
  }
  local_certificate_ = std::move(client_certificate);
  must_provide_trusted_ = must_provide_trusted;
  // A blank thumbprint becomes nullopt, because ValidateServerCertificate takes the mere presence
  // of a value as a pin.
  expected_sha256_ =
      IsBlank(expected_sha256_thumbprint) ? std::nullopt : std::move(expected_sha256_thumbprint);
  expected_sha1_ =
      IsBlank(expected_sha1_thumbprint) ? std::nullopt : std::move(expected_sha1_thumbprint);
  target_host_ = std::string(address);
  cert_validation_failed_ = false;
  {
    std::lock_guard lock(state_mu_);
    cert_validation_message_.reset();
  }

  Io& io = *io_;
  std::string error;
  io.ctx = io.MakeContext(*local_certificate_, &error);
  if (io.ctx == nullptr) return fail(error);
  io.ctx->set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_cert_verify_callback(io.ctx->native_handle(), &Io::VerifyServerCertificate, this);
  io.stream = std::make_unique<ssl::stream<tcp::socket>>(io.strand, *io.ctx);
  error_code addr_ec;
  asio::ip::make_address(target_host_, addr_ec);
  if (addr_ec) SSL_set_tlsext_host_name(io.stream->native_handle(), target_host_.c_str());

  // Every wait on the peer is bounded: the TLS deadline covers the connect and the handshake.
  const auto deadline = std::chrono::steady_clock::now() + timeouts_.TlsHandshake;
  auto self = shared_from_this();
  // Closing the socket makes the pending operation complete, and waiting for that keeps its
  // handler from running after this method has gone on to report the failure.
  auto abort_wait = [&](auto& future) {
    asio::dispatch(io.strand, [self] { self->io_->CloseSocket(); });
    future.wait();
  };

  // Connect.
  auto connected = std::make_shared<std::promise<error_code>>();
  auto connect_done = connected->get_future();
  auto resolver = std::make_shared<tcp::resolver>(io.strand);
  asio::dispatch(io.strand, [self, resolver, connected, host = target_host_, port] {
    resolver->async_resolve(
        host, std::to_string(port),
        [self, resolver, connected](const error_code& ec, tcp::resolver::results_type results) {
          // A close may have happened while the name was being resolved; connecting would then
          // open the closed socket again.
          if (ec || self->io_->closed) {
            connected->set_value(ec ? ec : asio::error::operation_aborted);
            return;
          }
          asio::async_connect(self->io_->stream->lowest_layer(), results,
                              [connected](const error_code& ec, const tcp::endpoint&) {
                                connected->set_value(ec);
                              });
        });
  });
  error_code ec;
  if (!WaitFor(connect_done, cancel, deadline)) {
    // Closing the socket does not end a name lookup, so the resolver is cancelled as well; between
    // them they end whichever step is pending.
    asio::dispatch(io.strand, [resolver] { resolver->cancel(); });
    abort_wait(connect_done);
    ec = cancel.stop_requested() ? asio::error::operation_aborted : asio::error::timed_out;
  } else {
    ec = connect_done.get();
  }
  if (ec) {
    LogError("Client-side connection to server failed.");
    return fail(ec.message());
  }

  // TLS handshake.
  auto handshaken = std::make_shared<std::promise<error_code>>();
  auto handshake_done = handshaken->get_future();
  asio::dispatch(io.strand, [self, handshaken] {
    self->io_->stream->async_handshake(
        ssl::stream_base::client,
        [handshaken](const error_code& ec) { handshaken->set_value(ec); });
  });
  // Same deadline as the connect: with a 10 s limit and 4 s spent connecting, 6 s are left for the
  // handshake.
  if (!WaitFor(handshake_done, cancel, deadline)) {
    abort_wait(handshake_done);
    ec = cancel.stop_requested() ? asio::error::operation_aborted : asio::error::timed_out;
  } else {
    ec = handshake_done.get();
  }
  if (ec) {
    const std::string message = ec.message();
    LogError("Client-side SSL authentication failed. " + message);
    return fail(message);
  }

  std::shared_ptr<const Certificate> server_cert;
  if (X509* x = SSL_get1_peer_certificate(io.stream->native_handle())) {
    server_cert = std::make_shared<const Certificate>(X509Ptr(x), nullptr);
  }
  const tcp::endpoint peer = io.stream->lowest_layer().remote_endpoint(ec);
  {
    std::lock_guard lock(state_mu_);
    if (!ec) end_point_ = EndPointText(peer);
    peer_certificate_ = server_cert;
  }
  LogInfo("Client-side SSL authentication successful on " + EndPoint() +
          ". Server cert=" + (server_cert ? server_cert->Sha256Thumbprint() : std::string("null")));
  {
    std::lock_guard lock(state_mu_);
    // A close or fault may have arrived since the handshake; testing and setting under one lock
    // keeps connected_ from being set on an ended connection.
    if (terminated_.load()) return false;
    connected_.store(true, std::memory_order_release);
  }
  asio::dispatch(io.strand, [self] { self->StartReading(); });
  return true;
}

bool TcpConnection::ValidateServerCertificate(const Certificate* cert,
                                              std::span<const Certificate> intermediates) {
  // A certificate is judged in this order: the pin, if any; then the trusted chain, if required;
  // then the acceptor, when neither applies. With both a pin and must_provide_trusted_, both tests
  // have to pass.
  const bool pinned = expected_sha256_.has_value() || expected_sha1_.has_value();
  if (cert == nullptr) {
    cert_validation_failed_ = pinned;
    return false;
  }
  auto refuse = [&] {
    cert_validation_failed_ = true;
    LogWarn("Server certificate chain is invalid. Subject=" + cert->Subject());
    return false;
  };
  if (pinned) {
    // A matching thumbprint does not excuse a certificate outside its validity dates or one not
    // usable for server authentication.
    if (!cert->IsTimeValid(std::time(nullptr))) return refuse();
    if (!Utils::CanCertificateBeUsedForServerAuth(cert)) return refuse();
    // With both thumbprints set, only the SHA-256 one is compared.
    const bool sha256 = expected_sha256_.has_value();
    const bool match = sha256 ? Utils::DoesCertificateSha256ThumbprintMatch(cert, expected_sha256_)
                              : Utils::DoesCertificateSha1ThumbprintMatch(cert, expected_sha1_);
    if (!match) {
      {
        std::lock_guard lock(state_mu_);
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
      LogInfo("Server certificate validated: Subject=" + cert->Subject() +
              ", Issuer=" + cert->Issuer());
      return true;
    }
    cert_validation_failed_ = true;
    LogWarn("Server certificate chain is invalid. Subject=" + cert->Subject());
    LogWarn("   Chain element: Subject=" + cert->Subject() + ", Status=" + trusted.message());
    for (const Certificate& c : intermediates) {
      LogWarn("   Chain element: Subject=" + c.Subject() + ", Status=");
    }
    return false;
  }
  if (pinned) return true;
  // Neither pinned nor required to be trusted: only an explicit acceptance lets it through.
  ServerCertificateAcceptor acceptor;
  {
    std::lock_guard lock(handlers_mu_);
    acceptor = acceptor_;
  }
  if (acceptor && acceptor(*cert)) {
    LogInfo("Server certificate was automatically accepted: Subject=" + cert->Subject() +
            ", Issuer=" + cert->Issuer());
    return true;
  }
  return refuse();
}

// --- Reading -----------------------------------------------------------------------------------

void TcpConnection::StartReading() {
  // Runs on the strand.
  IssueRead();
}

// One read is outstanding at a time, and its handler holds a shared_ptr, so the connection lives
// at least until that read ends.
void TcpConnection::IssueRead() {
  Io& io = *io_;
  const std::span<uint8_t> buf = io.reader.Unfilled();
  io.stream->async_read_some(
      asio::buffer(buf.data(), buf.size()),
      asio::bind_executor(io.strand, [self = shared_from_this()](const error_code& ec, size_t n) {
        if (!self->Connected() || self->Terminated()) return;
        // The peer ended the stream: with or without a TLS close, or by closing its socket
        // with data still unread (which the kernel turns into a reset).
        if (ec == asio::error::eof || ec == ssl::error::stream_truncated ||
            ec == asio::error::connection_reset || (!ec && n == 0)) {
          // Only terminated_ is set: the end of the stream is not a fault, and the fault reason
          // stays as it was.
          self->terminated_.store(true, std::memory_order_release);  // the peer ended the stream
          return;
        }
        if (ec) {
          self->SetFaulted(ec.message());
          return;
        }
        self->OnRead(n);
      }));
}

void TcpConnection::OnRead(size_t n) {
  Io& io = *io_;
  // Counted for partial frames too: SendRequest takes growth of this number as a sign of life.
  bytes_received_.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
  switch (io.reader.Commit(n)) {
    case FrameReader::Event::kNone:
      break;
    case FrameReader::Event::kFault:
      SetFaulted(io.reader.fault());
      return;
    case FrameReader::Event::kRawData: {
      RawDataHandler handler;
      {
        std::lock_guard lock(handlers_mu_);
        handler = on_raw_;
      }
      if (handler) {
        // An exception must not leave the completion handler, where it would unwind into the
        // thread running the I/O context.
        try {
          handler(*this, io.reader.payload());
        } catch (...) {
          SetFaultedAfterCallbackException("Raw data", ExceptionText(std::current_exception()));
          return;
        }
      }
      break;
    }
    case FrameReader::Event::kCommand:
      if (!HandleCommandFrame()) return;
      break;
  }
  if (Faulted() || !Connected() || Terminated()) return;
  IssueRead();
}

bool TcpConnection::HandleCommandFrame() {
  Io& io = *io_;
  // A return of false means that a fault has been recorded and that OnRead must not issue another
  // read.
  auto decoded = DecodeCommandPayload(io.reader.payload_text());
  if (!decoded.ok()) {
    SetFaulted("Deserialization error");
    return false;
  }
  std::unique_ptr<Record> record = std::move(decoded).value();
  if (requires_app_auth_) {
    // While authentication is pending, the first command must be an Auth; another type faults the
    // connection.
    auto* auth = dynamic_cast<Auth*>(record.get());
    if (auth == nullptr) {
      SetFaulted("Failed to authenticate");
      return false;
    }
    // Ownership moves from `record` to received_auth_ before the handler runs, because the handler
    // is given only the connection and not the message.
    record.release();
    received_auth_.reset(auth);
    AuthenticateHandler handler;
    {
      std::lock_guard lock(handlers_mu_);
      handler = authenticate_;
    }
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
    // The handler may have used up the limit, so the deadline is tested after it and not before.
    if (!CompleteApplicationAuthentication()) {
      SetFaulted("Application authentication timed out");
      return false;
    }
    io.reader.set_awaiting_auth(false);
    return true;
  }
  try {
    // Exact type match: a type derived from Ping would go to the command handler.
    if (typeid(*record) == typeid(Ping)) {
      PingHandler handler;
      {
        std::lock_guard lock(handlers_mu_);
        handler = on_ping_;
      }
      if (handler) handler(*this);
    } else {
      CommandHandler handler;
      {
        std::lock_guard lock(handlers_mu_);
        handler = on_command_;
      }
      if (handler) handler(*this, std::move(record));  // dropped when nobody listens
    }
  } catch (...) {
    SetFaultedAfterCallbackException("Command", ExceptionText(std::current_exception()));
    return false;
  }
  return true;
}

// --- Writing -----------------------------------------------------------------------------------

bool TcpConnection::WriteFrame(std::shared_ptr<PendingWrite> w) {
  Io& io = *io_;
  if (io.strand.running_in_this_thread()) {
    // A handler answering on its own connection: the strand cannot wait for itself, so the frame
    // (which owns its bytes) goes into the queue and is written after the handler returns.
    if (io.writes.size() >= kMaxQueuedFrames) {
      SetFaulted("Stream exception: too many frames waiting to be written");
      return false;
    }
    // The caller's bytes may be gone by the time the queue reaches this frame, so header and data
    // are copied into `owned`; header_size 0 marks the new layout for StartNextWrite.
    if (w->header_size > 0) {
      w->owned.reserve(w->header_size + w->size);
      w->owned.assign(reinterpret_cast<const char*>(w->header), w->header_size);
      w->owned.append(reinterpret_cast<const char*>(w->data), w->size);
      w->header_size = 0;
      w->data = nullptr;
    }
    io.writes.push_back(w);
    Io::StartNextWrite(shared_from_this());
    // True means queued here, not written; a later write error shows up as a fault.
    return true;
  }
  auto self = shared_from_this();
  asio::dispatch(io.strand, [self, w] {
    self->io_->writes.push_back(w);
    Io::StartNextWrite(self);
  });
  // Blocks the sender until the strand has completed the frame, which is what allows `data` to be
  // borrowed.
  std::unique_lock lock(w->mu);
  if (!w->cv.wait_for(lock, kWriteTimeout, [&] { return w->done; })) {
    lock.unlock();
    SetFaulted("Stream exception: the peer took no data for " +
               std::to_string(kWriteTimeout.count()) + " s");
    asio::dispatch(io.strand, [self] { self->io_->CloseSocket(); });
    lock.lock();
    // Even after the timeout the frame must be finished before returning, as the write may still
    // be reading the caller's buffer.
    w->cv.wait(lock, [&] { return w->done; });  // the closed socket ends the write at once
    return false;
  }
  if (w->ec) {
    lock.unlock();
    SetFaulted("Stream exception: " + w->ec.message());
    return false;
  }
  return true;
}

bool TcpConnection::SendCommand(const Record* record) {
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
  auto w = std::make_shared<PendingWrite>();
  w->owned = std::move(frame).value();
  return WriteFrame(std::move(w));
}

void TcpConnection::SendRawData(const uint8_t* data, size_t count) {
  if (!Connected()) return;
  // The length travels as an int32_t, so a larger count could not be expressed.
  VSCM_CHECK(count <= static_cast<size_t>(INT32_MAX));
  // A raw frame is never empty: four bytes of the buffer stand in, and the command that goes
  // with the frame tells the receiver how much of it is real.
  const size_t length = count == 0 ? 4 : count;
  auto w = std::make_shared<PendingWrite>();
  EncodeFrameHeader(static_cast<int32_t>(length), FrameKind::kRawData, w->header);
  w->header_size = kFrameHeaderSize;
  // Borrowed, not copied: the buffer must be readable for `length` bytes, which is 4 when count is
  // 0.
  w->data = data;
  w->size = length;
  WriteFrame(std::move(w));
}

// --- Request and reply -------------------------------------------------------------------------

Result<std::unique_ptr<Record>> TcpConnection::SendRequest(const Record& record,
                                                           std::chrono::milliseconds timeout) {
  {
    // Run one request at a time, and not from a handler of this connection: the reply is read on
    // the strand, which a waiting handler would block. State from an earlier request is cleared
    // before sending, since the reply can arrive before the wait begins.
    std::lock_guard lock(reply_mu_);
    reply_signalled_ = false;
    reply_.reset();
  }
  // Takes the place of any installed command handler, and take_reply leaves none installed. Pings
  // go to their own handler, so they are not mistaken for the reply.
  set_OnReceiveCommand([this](TcpConnection&, std::unique_ptr<Record> r) {
    {
      std::lock_guard lock(reply_mu_);
      reply_ = std::move(r);
      reply_signalled_ = true;
    }
    reply_cv_.notify_all();
  });
  auto take_reply = [this] {
    set_OnReceiveCommand(nullptr);
    std::lock_guard lock(reply_mu_);
    return std::move(reply_);
  };
  if (!SendCommand(record)) {
    take_reply();
    return Status(ResultCode::Failed, "The request could not be sent");
  }
  bool signalled = false;
  if (!Faulted()) {
    // The wait is cut into slices of 1 to 250 ms, because the end of the stream sets terminated_
    // without notifying reply_cv_.
    const auto slice =
        std::clamp(timeout, std::chrono::milliseconds(1), std::chrono::milliseconds(250));
    int64_t seen = BytesReceived();
    auto silence_start = std::chrono::steady_clock::now();
    std::unique_lock lock(reply_mu_);
    while (Connected() && !Terminated()) {
      // SetFaulted also raises reply_signalled_, so a fault can end the wait with reply_ still
      // null.
      if (reply_cv_.wait_for(lock, slice, [this] { return reply_signalled_; })) {
        signalled = true;
        break;
      }
      const int64_t now_seen = BytesReceived();
      const auto now = std::chrono::steady_clock::now();
      if (now_seen == seen) {
        // The limit applies to silence, not to the whole wait. With 1000 ms and slices of 250 ms,
        // a Ping arriving at 600 ms is seen at the 750 ms check, so the wait ends at about 1750 ms
        // if nothing else comes.
        if (now - silence_start >= timeout) break;
      } else {
        seen = now_seen;  // any byte, a Ping among them, restarts the silence
        silence_start = now;
      }
    }
    // The loop can end on Connected() or Terminated() after the reply was delivered, as when the
    // peer answers and closes at once; the reply still counts then.
    if (!signalled && reply_signalled_) signalled = true;
  }
  if (!signalled && !Faulted()) SetFaulted("timeout");
  // After a timeout, or a fault before a reply, this is an OK result that holds a null record, so
  // callers must test the pointer; only a failed send gives a failed Status.
  return take_reply();
}

}  // namespace vscm
