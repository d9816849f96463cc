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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto/certificate.h"
#include "foundation/net/internal/frame_reader.h"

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

  // One frame of `kind` around `payload`.
  bool WriteFrame(std::string_view payload, FrameKind kind) {
    std::string frame(kFrameHeaderSize, '\0');
    EncodeFrameHeader(static_cast<int32_t>(payload.size()), kind,
                      reinterpret_cast<uint8_t*>(frame.data()));
    return Write(frame + std::string(payload));
  }

  // A command frame carrying `record`.
  bool WriteRecord(const Record& record) {
    auto frame = EncodeCommandFrame(record);
    return frame.ok() && Write(*frame);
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

// Plays at most `max_steps` steps of `input` over `client`. Each step is a byte of kind, two
// bytes of length (little-endian) and that many bytes of payload, cut short at the end of the
// input. Kind 0 writes the payload as it is and kind 1 a frame around it (bit 3 of the kind: a
// raw-data frame); every other kind goes to `other(kind, payload)`, which may replace `client`.
template <class Other>
void PlayInputSteps(std::string_view input, int max_steps, std::unique_ptr<RawTlsClient>& client,
                    Other other) {
  for (int step = 0; step < max_steps && input.size() >= 3; ++step) {
    const uint8_t kind = static_cast<uint8_t>(input[0]);
    const size_t length = std::min<size_t>(
        static_cast<uint8_t>(input[1]) | static_cast<size_t>(static_cast<uint8_t>(input[2])) << 8,
        input.size() - 3);
    const std::string_view payload = input.substr(3, length);
    input.remove_prefix(3 + length);
    if ((kind & 7) == 0) {
      client->Write(payload);
    } else if ((kind & 7) == 1) {
      client->WriteFrame(payload, kind & 8 ? FrameKind::kRawData : FrameKind::kCommand);
    } else {
      other(kind, payload);
    }
  }
}

}  // namespace vscm::fuzzing
