#include "foundation/net/internal/connection_io.h"

#include <openssl/err.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "foundation/net/close_on_exec.h"

namespace vscm::transport_internal {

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
                   const std::stop_token& cancel) {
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

// Frames are written whole and at once, so small commands must not wait for Nagle.
void SetSocketOptions(tcp::socket& socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ignored);
  socket.set_option(asio::socket_base::receive_buffer_size(kSocketBuffer), ignored);
  socket.non_blocking(true, ignored);
  SetCloseOnExec(socket.native_handle());
}

}  // namespace vscm::transport_internal
