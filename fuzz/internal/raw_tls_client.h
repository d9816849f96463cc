// A client end of a TLS connection that writes whatever bytes it is given and reads frames back,
// for the fuzz targets that must send what the client library never would. Every read and
// write is bounded in time; the server's certificate is not checked (loopback only). It presents
// a self-signed certificate of its own, as every client of the system does, since the listeners
// refuse a handshake without one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto/certificate.h"

namespace vscm::fuzzing {

class RawTlsClient {
 public:
  struct Frame {
    int32_t kind = 0;
    std::string payload;
  };

  // Connects to 127.0.0.1:`port` and completes the handshake; connected() tells whether it did.
  explicit RawTlsClient(int port) {
    static SSL_CTX* const context = [] {
      const Certificate& own = OwnCertificate();
      SSL_CTX* c = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
      if (SSL_CTX_use_certificate(c, own.x509()) != 1 ||
          SSL_CTX_use_PrivateKey(c, own.private_key()) != 1) {
        std::abort();
      }
      return c;
    }();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    timeval limit{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ssl_.reset(SSL_new(context));
    SSL_set_fd(ssl_.get(), fd_);
    connected_ = SSL_connect(ssl_.get()) == 1;
  }
  ~RawTlsClient() {
    if (ssl_ && connected_) SSL_shutdown(ssl_.get());
    if (fd_ >= 0) close(fd_);
  }
  RawTlsClient(const RawTlsClient&) = delete;
  RawTlsClient& operator=(const RawTlsClient&) = delete;

  bool connected() const { return connected_; }

  // The certificate every connection presents, made once per process.
  static const Certificate& OwnCertificate() {
    static const Certificate own = [] {
      auto made = Crypto::GenerateSelfSignedCertificate();
      if (!made.ok()) std::abort();
      return std::move(made).value();
    }();
    return own;
  }

  bool Write(std::string_view bytes) {
    while (connected_ && !bytes.empty()) {
      const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) connected_ = false;
      if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
    }
    return connected_;
  }

  // The next whole frame, or none when the connection ends or nothing comes within `wait`.
  std::optional<Frame> ReadFrame(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    uint8_t header[8];
    if (!ReadExactly(header, sizeof header, deadline)) return std::nullopt;
    auto le32 = [&](const uint8_t* p) {
      return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 |
                                  static_cast<uint32_t>(p[3]) << 24);
    };
    const int32_t length = le32(header);
    if (length < 0 || length > (16 << 20)) {
      connected_ = false;
      return std::nullopt;
    }
    Frame frame;
    frame.kind = le32(header + 4);
    frame.payload.resize(static_cast<size_t>(length));
    if (!ReadExactly(reinterpret_cast<uint8_t*>(frame.payload.data()), frame.payload.size(),
                     deadline)) {
      return std::nullopt;
    }
    return frame;
  }

 private:
  bool ReadExactly(uint8_t* into, size_t n, std::chrono::steady_clock::time_point deadline) {
    while (connected_ && n > 0) {
      if (SSL_pending(ssl_.get()) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      }
      const int got = SSL_read(ssl_.get(), into, static_cast<int>(n));
      if (got <= 0) {
        const int error = SSL_get_error(ssl_.get(), got);
        if (error == SSL_ERROR_WANT_READ) continue;
        connected_ = false;
        return false;
      }
      into += got;
      n -= static_cast<size_t>(got);
    }
    return connected_;
  }

  struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
  };
  int fd_ = -1;
  std::unique_ptr<SSL, SslFree> ssl_;
  bool connected_ = false;
};

}  // namespace vscm::fuzzing
