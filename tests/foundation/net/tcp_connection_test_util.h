// Helpers for the transport tests: a listener on a loopback port that records its connections,
// a TLS client that writes arbitrary bytes, frame builders and a polling wait.
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto/certificate.h"
#include "foundation/net/internal/frame_reader.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/net/tcp_connection_listener.h"
#include "foundation/threading/mutex.h"

namespace vscm::testing {

// Polls `done` every 10 ms until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string Header(int32_t length, int32_t kind) {
  std::string h(kFrameHeaderSize, '\0');
  EncodeFrameHeader(length, static_cast<FrameKind>(kind), reinterpret_cast<uint8_t*>(h.data()));
  return h;
}

inline std::string Frame(int32_t kind, const std::string& payload) {
  return Header(static_cast<int32_t>(payload.size()), kind) + payload;
}

// A command frame around hand-written envelope JSON.
inline std::string EnvelopeFrame(const std::string& envelope_json) {
  return Frame(0, envelope_json);
}

inline std::string RecordFrame(const Record& record) {
  auto frame = EncodeCommandFrame(record);
  return frame.ok() ? *frame : std::string();
}

// One shared self-signed certificate: RSA key generation is slow.
inline std::shared_ptr<const Certificate> TestCertificate() {
  static const std::shared_ptr<const Certificate> cert = [] {
    auto c = Certificate::CreateSelfSigned("SelfSigned");
    return std::make_shared<const Certificate>(std::move(c).value());
  }();
  return cert;
}

// A listener on 127.0.0.1 port 0 that accepts every Auth and keeps its server-side
// connections for inspection.
class TestListener {
 public:
  explicit TestListener(TcpConnectionFrameLimits limits = TcpConnectionFrameLimits::Default,
                        TcpConnectionTimeouts timeouts = TcpConnectionTimeouts::Default)
      : listener_("TestListener", 0, TestCertificate(), limits, timeouts) {
    // The listener is stopped in the destructor before the members its handlers use go away.
    listener_.AuthenticateConnection = [this](TcpConnection& c) {
      if (on_auth_) on_auth_(c);
      return accept_auth_;
    };
    listener_.OnConnectionLost = [this](TcpConnection& c) {
      MutexLock lock(mu_);
      lost_reason_ = c.FaultReason().value_or("");
      lost_faulted_ = c.Faulted();
      ++lost_count_;
    };
  }
  ~TestListener() { listener_.Stop(); }

  bool Start() { return listener_.Start(); }
  int port() const { return listener_.LocalPort(); }
  TcpConnectionListener& listener() { return listener_; }
  void set_accept_auth(bool accept) { accept_auth_ = accept; }
  // Runs inside the authenticate handler (to attach handlers to the new connection).
  void set_on_auth(std::function<void(TcpConnection&)> f) { on_auth_ = std::move(f); }

  // The connections the housekeeping dropped, and the last one's fault.
  int lost_count() const { return lost_count_; }
  std::string lost_reason() {
    MutexLock lock(mu_);
    return lost_reason_;
  }
  bool lost_faulted() {
    MutexLock lock(mu_);
    return lost_faulted_;
  }

  // The first server-side connection, once the listener has it.
  std::shared_ptr<TcpConnection> WaitForConnection() {
    std::shared_ptr<TcpConnection> found;
    WaitUntil([&] {
      auto list = listener_.Connections();
      if (!list.empty()) found = list.front();
      return found != nullptr;
    });
    return found;
  }

 private:
  TcpConnectionListener listener_;
  bool accept_auth_ = true;
  std::function<void(TcpConnection&)> on_auth_;
  Mutex mu_;
  std::atomic<int> lost_count_{0};
  std::string lost_reason_ VSCM_GUARDED_BY(mu_);
  bool lost_faulted_ VSCM_GUARDED_BY(mu_) = false;
};

// A TLS client that writes whatever bytes a test gives it.
class RawTlsClient {
 public:
  RawTlsClient() : ctx_(boost::asio::ssl::context::tls), stream_(io_, ctx_) {
    // The SSL object exists already, so the certificate goes on it rather than on the context.
    SSL_use_certificate(stream_.native_handle(), TestCertificate()->x509());
    SSL_use_PrivateKey(stream_.native_handle(), TestCertificate()->private_key());
  }
  bool Connect(int port) {
    boost::system::error_code ec;
    stream_.lowest_layer().connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, ec);
    if (!ec) stream_.handshake(boost::asio::ssl::stream_base::client, ec);
    return !ec;
  }
  bool Write(const std::string& bytes) {
    boost::system::error_code ec;
    boost::asio::write(stream_, boost::asio::buffer(bytes), ec);
    return !ec;
  }
  // Ends the socket both ways, from any thread: a Write blocked on a peer that reads nothing
  // returns.
  void Shutdown() { ::shutdown(stream_.lowest_layer().native_handle(), SHUT_RDWR); }

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
};

// A TLS server on 127.0.0.1 port 0 that accepts one client, completes the handshake and then
// reads nothing until it is destroyed: a peer that has stopped reading.
class SilentTlsServer {
 public:
  SilentTlsServer()
      : ctx_(boost::asio::ssl::context::tls_server),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // The SSL object exists already, so the certificate goes on it rather than on the context.
    SSL_use_certificate(stream_.native_handle(), TestCertificate()->x509());
    SSL_use_PrivateKey(stream_.native_handle(), TestCertificate()->private_key());
    thread_ = std::thread([this] {
      boost::system::error_code ec;
      acceptor_.accept(stream_.lowest_layer(), ec);
      if (!ec) stream_.handshake(boost::asio::ssl::stream_base::server, ec);
      MutexLock lock(mu_);
      cv_.wait(lock.native(), [this]() VSCM_REQUIRES(mu_) { return done_; });
    });
  }
  ~SilentTlsServer() {
    {
      MutexLock lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_{io_, ctx_};
  Mutex mu_;
  std::condition_variable cv_;
  bool done_ VSCM_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace vscm::testing
