// TcpConnectionListener: the accepting side of the transport. Every accepted socket becomes a
// server-side TcpConnection that must complete TLS and then authenticate with its first
// command; a housekeeping thread faults connections that miss a set-up deadline and removes
// those that ended, telling the owner about each one it drops.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/crypto/certificate.h"
#include "foundation/net/tcp_connection.h"
#include "foundation/net/tcp_connection_frame_limits.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"

namespace vscm {

namespace transport_internal {
struct Acceptor;  // the listening socket and its strand; lives in tcp_connection_listener.cpp
struct TlsContext;
}  // namespace transport_internal

class TcpConnectionListener {
 public:
  using AuthenticateHandler = TcpConnection::AuthenticateHandler;
  using ConnectionLostHandler = std::function<void(TcpConnection&)>;

  // `name` names the logger and the housekeeping thread. Without `certificate` a self-signed
  // one is made; without limits or timeouts the Default presets apply. The listener binds
  // `bind_address` only (loopback unless the owner asks for more).
  TcpConnectionListener(std::string name, int port,
                        std::shared_ptr<const Certificate> certificate = nullptr,
                        std::optional<TcpConnectionFrameLimits> frame_limits = std::nullopt,
                        std::optional<TcpConnectionTimeouts> timeouts = std::nullopt,
                        std::string bind_address = "127.0.0.1");
  ~TcpConnectionListener();
  TcpConnectionListener(const TcpConnectionListener&) = delete;
  TcpConnectionListener& operator=(const TcpConnectionListener&) = delete;

  // Handler slots, set before Start.
  AuthenticateHandler AuthenticateConnection;
  // Called once for each connection the housekeeping removes, on the housekeeping thread with
  // the list lock held: it must not wait for anything that needs the listener.
  ConnectionLostHandler OnConnectionLost;

  // Listens and starts accepting and housekeeping; false (and an ERROR line) when the port
  // cannot be had. A listener that is running is stopped first.
  bool Start();
  // Stops accepting, closes every connection and waits for the housekeeping thread.
  void Stop();

  // The port actually bound (useful when constructed with port 0); 0 before Start.
  int LocalPort() const { return local_port_; }
  const std::shared_ptr<const Certificate>& certificate() const { return certificate_; }
  // A snapshot of the connections accepted and not yet removed.
  std::list<std::shared_ptr<TcpConnection>> Connections() const;

 private:
  friend struct transport_internal::Acceptor;

  void OnAccepted(int socket, const std::string& end_point);
  void ThreadUpdate();
  void RemoveConnection(std::list<std::shared_ptr<TcpConnection>>::iterator it)
      VSCM_REQUIRES(list_mu_);
  void CleanUp();

  const std::string name_;
  const int port_;
  const std::string bind_address_;
  LogManager::AotLog& log_;
  std::shared_ptr<const Certificate> certificate_;
  std::shared_ptr<const transport_internal::TlsContext> tls_context_;  // null without certificate
  const TcpConnectionFrameLimits frame_limits_;
  const TcpConnectionTimeouts timeouts_;
  int local_port_ = 0;

  std::unique_ptr<transport_internal::Acceptor> acceptor_;

  mutable Mutex list_mu_;
  std::list<std::shared_ptr<TcpConnection>> connections_ VSCM_GUARDED_BY(list_mu_);

  Mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ VSCM_GUARDED_BY(stop_mu_) = false;
  std::thread housekeeping_;
};

}  // namespace vscm
