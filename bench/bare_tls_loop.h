// The reference of the request benchmarks: a bare blocking OpenSSL request loop on loopback. One
// server thread per connection answers each request of `request_bytes` with `reply_bytes`, and
// one client thread per connection sends the next request as soon as its answer is read: what
// request round trips cost with nothing but TLS and the kernel in between.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/crypto/certificate.h"

namespace vscm::bench_util {

// Round trips per second over `connections` connections during `seconds`, once every
// connection has finished its handshake.
inline double BareTlsRoundTrips(const Certificate& cert, int connections, double seconds,
                                size_t request_bytes, size_t reply_bytes) {
  using Clock = std::chrono::steady_clock;
  SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(server_ctx, cert.x509());
  SSL_CTX_use_PrivateKey(server_ctx, cert.private_key());
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  socklen_t n = sizeof(a);
  ::bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(listen_fd, 1024);
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &n);
  auto exact = [](SSL* ssl, char* buf, size_t len, bool write) {
    size_t done = 0;
    while (done < len) {
      size_t k = 0;
      const int r = write ? SSL_write_ex(ssl, buf + done, len - done, &k)
                          : SSL_read_ex(ssl, buf + done, len - done, &k);
      if (r != 1) return false;
      done += k;
    }
    return true;
  };
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::atomic<int64_t> trips{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&] {
      const int fd = ::accept(listen_fd, nullptr, nullptr);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      SSL* ssl = SSL_new(server_ctx);
      SSL_set_fd(ssl, fd);
      std::vector<char> in(request_bytes), out(reply_bytes, 'r');
      if (SSL_accept(ssl) == 1) {
        while (exact(ssl, in.data(), in.size(), false) &&
               exact(ssl, out.data(), out.size(), true)) {
        }
      }
      SSL_free(ssl);
      ::close(fd);
    });
  }
  std::vector<std::thread> clients;
  for (int i = 0; i < connections; ++i) {
    clients.emplace_back([&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      SSL* ssl = nullptr;
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
        ssl = SSL_new(client_ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1) {
          SSL_free(ssl);
          ssl = nullptr;
        }
      }
      ready.fetch_add(1);
      std::vector<char> out(request_bytes, 'q'), in(reply_bytes);
      while (ssl != nullptr && !stop.load(std::memory_order_relaxed) &&
             exact(ssl, out.data(), out.size(), true) && exact(ssl, in.data(), in.size(), false)) {
        trips.fetch_add(1, std::memory_order_relaxed);
      }
      if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      ::close(fd);
    });
  }
  while (ready.load() < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int64_t warm = trips.load();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double rate = static_cast<double>(trips.load() - warm) /
                      std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (auto& t : clients) t.join();
  for (auto& t : threads) t.join();
  ::close(listen_fd);
  SSL_CTX_free(server_ctx);
  SSL_CTX_free(client_ctx);
  return rate;
}

}  // namespace vscm::bench_util
