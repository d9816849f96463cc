// TcpConnection: the server-side and client-side set-up, their TLS handshakes and the
// client's decision on the server's certificate.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>

#include "foundation/net/internal/connection_io.h"
#include "foundation/net/tcp_connection.h"

namespace vscm {

using namespace transport_internal;  // the connection's own internals
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// --- Server-side set-up ------------------------------------------------------------------------

bool TcpConnection::SetUpAsServerSide(int accepted_socket,
                                      std::shared_ptr<const Certificate> certificate) {
  std::string error;
  std::shared_ptr<const TlsContext> context = TlsContext::ForServer(std::move(certificate), &error);
  return SetUpAsServerSide(accepted_socket, context);
}

// Takes over the accepted socket and starts the handshake on its I/O thread. Both paths return
// true; success or failure arrives later through OnServerTlsHandshakeCompleted, so true does not
// mean a finished handshake. state_ runs from 1 (TLS handshake) through 2 (application
// authentication, when required) to 3 (set up), with 4 for failed or expired.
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
    // After a failed assign io.socket does not own the descriptor, so it is closed here. On the
    // later branches it does, and the failed completion shuts it down.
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

// Runs one step of the handshake. When the session needs the socket, an asynchronous wait goes out
// and its handler calls this again, so the I/O thread stays free for other connections. A
// connection closed in between returns without a completion call.
void TcpConnection::ContinueServerHandshake() {
  Io& io = *io_;
  SslOutcome outcome = SslOutcome::kDone;
  std::string error;
  {
    MutexLock lock(io.mu);
    if (io.closed) return;
    // The outcome of an SSL call is judged with the thread's error queue, which all connections on
    // this I/O thread share. An old entry could make a plain wait for input look like a failure.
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

// The result competes with a close and with ExpireServerSetupIfTimedOut, so the next state is
// chosen under state_mu_ and acted on after the lock is gone. kUp goes on to reading, kLate faults
// and disposes, and kGone only disposes, since whoever came first has settled the state.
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

// Takes the peer's certificate and address from the session under io.mu, then stores them under
// state_mu_; the two locks are not nested. Both set-up paths call it before StartReading, so a
// frame handler already finds the values. If the address cannot be read, end_point_ keeps its
// earlier value.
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

// True only for the call that makes the move to state 4, so a failed set-up is not reported again
// after an expiry.
bool TcpConnection::TryMarkServerSetupFailure() {
  MutexLock lock(state_mu_);
  if (terminated_.load() || state_ == 4) return false;
  state_ = 4;
  setup_deadline_ = 0;
  return true;
}

// Moves state 2 to 3 if the deadline has not passed. HandleCommandFrame calls it after the
// authenticate handler has accepted, so the time that handler took counts too. Any other state,
// such as 4 set by the expiry check meanwhile, gives false, and the caller then faults the
// connection.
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

// Ends a set-up that stays in state 1 or 2 too long; a deadline of 0 means none is set. At exactly
// the deadline a set-up is late here and in the < comparisons above alike. State 4 makes a
// handshake that completes afterwards find itself too late, and a second call return false.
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
  // A blank thumbprint counts as none given; otherwise it would pin the server to a value no
  // certificate has.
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
  // The promise is shared because the handlers run on an I/O thread. Each path through them sets
  // it once, and the waits below rely on that.
  auto connect_done = connected->get_future();
  auto resolver = std::make_shared<tcp::resolver>(io.socket.get_executor());
  resolver->async_resolve(
      target_host_, std::to_string(port),
      [self, resolver, connected](const error_code& ec, tcp::resolver::results_type results) {
        Io& io = *self->io_;
        // Under io.mu the test of closed and the start of the connect are one step, so a shutdown
        // comes before both or after both.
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
  // On a timeout or cancellation the resolve is canceled and the socket shut down, then the
  // handler is waited for, so that no connect still uses the socket on return. Its result is
  // dropped, since even a connect that just succeeded has had its socket shut down. Cancellation
  // is reported ahead of the timeout.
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
    // The callback replaces OpenSSL's own chain check, and with SSL_VERIFY_PEER its refusal ends
    // the handshake. Both are set before AttachSession, since a session takes its verify mode from
    // the context when it is made. The context carries `this`, so it must not be shared between
    // connections.
    SSL_CTX_set_verify(io.ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(io.ctx.get(), &Io::VerifyServerCertificate, this);
    if (!io.AttachSession(io.ctx.get(), &error)) return fail(error);
    TlsContext::UseBulkReads(io.ssl.get());
    SSL_set_connect_state(io.ssl.get());
    error_code addr_ec;
    // Server name indication carries host names, not literal IP addresses, so the name is sent
    // only when target_host_ does not parse as an address.
    asio::ip::make_address(target_host_, addr_ec);
    if (addr_ec) SSL_set_tlsext_host_name(io.ssl.get(), target_host_.c_str());
  }
  // The lock covers one handshake step and not the wait, so a close can take it meanwhile; closed
  // is therefore tested anew in each round. The deadline is the one the connect used: with a 10 s
  // limit and 4 s spent connecting, 6 s are left here.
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

// Decides by pin, then chain trust, then the acceptor. A pin and must_provide_trusted_ must both
// hold when both are set; a pin alone needs no trusted chain, and the acceptor is asked only when
// neither is set. A null certificate is refused in every case but sets cert_validation_failed_
// only when pinned.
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
    // A matching thumbprint does not excuse a certificate outside its validity period or one not
    // usable for server authentication.
    if (!cert->IsTimeValid(std::time(nullptr))) return refuse();
    if (!Utils::CanCertificateBeUsedForServerAuth(cert)) return refuse();
    // With both thumbprints given, only SHA-256 is compared.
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
  // Having no acceptor means refusal.
  if (acceptor && acceptor(*cert)) {
    Diag(Level::kInfo,
         DiagTextId::Common_Log_ServerCertificateWasAutomaticallyAcceptedSubjectIssuer,
         {cert->Subject(), cert->Issuer()});
    return true;
  }
  return refuse();
}

}  // namespace vscm
