/*
 * Accepts TCP connections on one port and watches over them until they end. Start opens the
 * socket, begins a loop of asynchronous accepts on a strand and starts a housekeeping thread. An
 * accepted socket becomes a TcpConnection, joins the shared list and starts its TLS handshake; the
 * housekeeping thread times out slow set-ups and removes terminated connections. list_mu_ guards
 * that list, stop_mu_ the stop flag. Stop ends accepting before it ends housekeeping, so that the
 * final clean-up also closes a connection accepted at the last moment.
 */
#include "foundation/net/tcp_connection_listener.h"

#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <chrono>
#include <future>

#include "foundation/net/close_on_exec.h"
#include "foundation/net/internal/io_pool.h"
#include "foundation/net/internal/tls_context.h"
#include "foundation/text/text.h"
#include "foundation/threading/thread_worker.h"

namespace vscm {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
constexpr auto kHousekeepingInterval = std::chrono::milliseconds(500);
// Out of descriptors, an accept fails at once for as long as the backlog holds a peer: the loop
// waits this long before it tries again rather than spinning.
constexpr auto kDescriptorPause = std::chrono::milliseconds(100);

bool OutOfDescriptors(const error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == error_code(ENFILE, boost::system::system_category());
}
}  // namespace

namespace transport_internal {

// The listening socket; only its strand touches it once accepting has begun.
struct Acceptor {
  explicit Acceptor(TcpConnectionListener& owner)
      : owner(owner),
        strand(asio::make_strand(TransportIoContext())),
        acceptor(strand),
        pause(strand) {}

  // Starts the loop from Start's thread. in_flight is set before the accept, since the handler may
  // already reach Finish on another thread before async_accept returns.
  void AcceptNext() {
    {
      MutexLock lock(mu);
      in_flight = true;
    }
    acceptor.async_accept(
        [this](const error_code& ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
  }

  void OnAccept(const error_code& ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
        DiagLogExtensions::DiagInfo(&owner.log_, DiagTextId::Common_Log_ListenerWasDisposedOf);
      } else {
        DiagLogExtensions::DiagWarn(
            &owner.log_, DiagTextId::Common_Log_FailedToAcceptConnectionException, {ec.message()});
      }
    } else {
      error_code peer_ec;
      // Asked before release(), after which this socket no longer has the descriptor. If the peer
      // is already gone the end point is empty and the socket is still passed on.
      const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
      const std::string end_point =
          peer_ec ? std::string() : peer.address().to_string() + ":" + std::to_string(peer.port());
      error_code release_ec;
      const int fd = socket.release(release_ec);
      if (release_ec) {
        DiagLogExtensions::DiagWarn(&owner.log_,
                                    DiagTextId::Common_Log_FailedToAcceptConnectionException,
                                    {release_ec.message()});
      } else {
        owner.OnAccepted(fd, end_point);
      }
    }
    // An accept that succeeded just before Shutdown closed the socket arrives without an error, so
    // testing ec alone would not end the loop.
    if (stopping || !acceptor.is_open()) {
      Finish();
      return;
    }
    if (OutOfDescriptors(ec)) {
      pause.expires_after(kDescriptorPause);
      // in_flight stays true during the pause. Shutdown cancels the timer, and this handler then
      // calls Finish, without which Shutdown would keep waiting.
      pause.async_wait([this](const error_code& wait_ec) {
        if (wait_ec || stopping || !acceptor.is_open()) {
          Finish();
        } else {
          Accept();
        }
      });
      return;
    }
    Accept();
  }

  // Continues the loop from a handler. An exception here would escape into the I/O thread, so it
  // is logged and the loop ends through Finish.
  void Accept() {
    try {
      acceptor.async_accept(
          [this](const error_code& ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
    } catch (const std::exception& e) {
      DiagLogExtensions::DiagWarn(&owner.log_, DiagTextId::Common_Log_ListenerException,
                                  {e.what()});
      Finish();
    }
  }

  void Finish() {
    // Notified under the lock: Shutdown may destroy this object as soon as it sees the flag.
    MutexLock lock(mu);
    in_flight = false;
    cv.notify_all();
  }

  // Closes the socket on its strand and waits until no accept is pending any more.
  void Shutdown() {
    // Must not run on the strand: the handler of the pending accept needs the strand to reach
    // Finish, and this function waits for that.
    std::promise<void> closed;
    asio::dispatch(strand, [this, &closed] {
      stopping = true;
      error_code ignored;
      acceptor.close(ignored);
      pause.cancel();
      closed.set_value();
    });
    closed.get_future().wait();
    MutexLock lock(mu);
    cv.wait(lock.native(), [this]() VSCM_REQUIRES(mu) { return !in_flight; });
  }

  TcpConnectionListener& owner;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer pause;  // strand only: the wait after running out of descriptors
  bool stopping = false;     // strand only
  Mutex mu;
  std::condition_variable cv;
  bool in_flight VSCM_GUARDED_BY(mu) = false;
};

}  // namespace transport_internal

TcpConnectionListener::TcpConnectionListener(std::string name, int port,
                                             std::shared_ptr<const Certificate> certificate,
                                             std::optional<TcpConnectionFrameLimits> frame_limits,
                                             std::optional<TcpConnectionTimeouts> timeouts,
                                             std::string bind_address)
    : name_(std::move(name)),
      port_(port),
      bind_address_(std::move(bind_address)),
      log_(LogManager::GetLogger(name_)),
      certificate_(std::move(certificate)),
      frame_limits_(frame_limits.value_or(TcpConnectionFrameLimits::Default)),
      timeouts_(timeouts.value_or(TcpConnectionTimeouts::Default)) {
  if (certificate_ == nullptr) {
    // With no certificate given, a self-signed one is made. If that fails too, the constructor
    // only logs it, and Start later refuses to listen.
    auto generated = Crypto::GenerateSelfSignedCertificate();
    if (generated.ok()) {
      certificate_ = std::make_shared<const Certificate>(std::move(generated).value());
    } else {
      log_.Error("Failed to create a self-signed certificate: " + generated.status().message());
    }
  }
  // One TLS context serves every accepted connection.
  std::string error;
  if (certificate_ != nullptr) {
    tls_context_ = transport_internal::TlsContext::ForServer(certificate_, &error);
    if (tls_context_ == nullptr) log_.Error("The server TLS context cannot be made: " + error);
  }
}

TcpConnectionListener::~TcpConnectionListener() {
  if (housekeeping_.joinable() || acceptor_ != nullptr) Stop();
}

bool TcpConnectionListener::Start() {
  if (housekeeping_.joinable() || acceptor_ != nullptr) Stop();
  {
    MutexLock lock(stop_mu_);
    // Stop left this true; the new housekeeping thread would otherwise end after its first pass.
    stopping_ = false;
  }
  auto acceptor = std::make_unique<transport_internal::Acceptor>(*this);
  try {
    if (certificate_ == nullptr) throw std::runtime_error("no server certificate");
    const tcp::endpoint at(asio::ip::make_address(bind_address_), static_cast<uint16_t>(port_));
    acceptor->acceptor.open(at.protocol());
    SetCloseOnExec(acceptor->acceptor.native_handle());
    acceptor->acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor->acceptor.bind(at);
    acceptor->acceptor.listen(asio::socket_base::max_listen_connections);
    // Read back because port 0 lets the system choose the port.
    local_port_ = acceptor->acceptor.local_endpoint().port();
    acceptor_ = std::move(acceptor);
    acceptor_->AcceptNext();
  } catch (const std::exception& e) {
    DiagLogExtensions::DiagError(&log_, DiagTextId::Common_Log_FailedToStartListeningOnPort,
                                 {port_});
    return false;
  }
  housekeeping_ = std::thread([this] { ThreadUpdate(); });
  return true;
}

void TcpConnectionListener::Stop() {
  // Waits until no accept handler can add to connections_ any more. Only then may housekeeping
  // end, as its last act is CleanUp.
  if (acceptor_ != nullptr) acceptor_->Shutdown();
  {
    MutexLock lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Because of this join, Stop must not be called from OnConnectionLost during housekeeping, which
  // runs on that same thread.
  if (housekeeping_.joinable()) housekeeping_.join();
  acceptor_.reset();
}

void TcpConnectionListener::OnAccepted(int socket, const std::string& end_point) {
  auto connection = TcpConnection::Create(&log_, frame_limits_, timeouts_);
  connection->set_EndPoint(end_point);
  DiagLogExtensions::DiagInfo(&log_, DiagTextId::Common_Log_ClientEstablishedConnectionEndpointIs,
                              {end_point});
  // The handler is copied now, so one set on the listener later reaches only connections accepted
  // after that.
  connection->set_AuthenticateConnection(AuthenticateConnection);
  connection->set_RequiresApplicationAuthentication(true);
  {
    // Listed before the handshake starts, so that housekeeping can expire a peer that never
    // completes it.
    MutexLock lock(list_mu_);
    connections_.push_back(connection);
  }
  connection->SetUpAsServerSide(socket, tls_context_);
}

std::list<std::shared_ptr<TcpConnection>> TcpConnectionListener::Connections() const {
  MutexLock lock(list_mu_);
  return connections_;
}

void TcpConnectionListener::ThreadUpdate() {
  SetCurrentThreadName(name_);
  for (;;) {
    try {
      MutexLock lock(list_mu_);
      for (auto it = connections_.begin(); it != connections_.end();) {
        // Taken first because RemoveConnection erases the current element, which in a list
        // invalidates only that iterator.
        auto next = std::next(it);
        (*it)->ExpireServerSetupIfTimedOut();
        if ((*it)->Terminated()) RemoveConnection(it);
        it = next;
      }
    } catch (const std::exception& e) {
      log_.Error(std::string("Listener housekeeping failed: ") + e.what());
    }
    MutexLock lock(stop_mu_);
    // True ends the loop; false means 500 ms have passed. A set-up limit of 15 s is thus noticed
    // by the first pass after it, usually by 15.5 s.
    if (stop_cv_.wait_for(lock.native(), kHousekeepingInterval,
                          [this]() VSCM_REQUIRES(stop_mu_) { return stopping_; }))
      break;
  }
  CleanUp();
}

void TcpConnectionListener::RemoveConnection(
    std::list<std::shared_ptr<TcpConnection>>::iterator it) {
  // Keeps the connection alive for the handler below, as erase drops the list's own reference.
  std::shared_ptr<TcpConnection> connection = *it;
  if (connection->Faulted()) {
    DiagLogExtensions::DiagInfo(&log_, DiagTextId::Common_Log_ClientFaulted,
                                {connection->EndPoint(), connection->FaultReason().value_or("")});
  } else {
    DiagLogExtensions::DiagInfo(&log_, DiagTextId::Common_Log_ClientTerminatedConnection,
                                {connection->EndPoint()});
  }
  connection->Close();
  connections_.erase(it);
  // Called with list_mu_ still held from ThreadUpdate, so the handler must not ask for
  // Connections(), which takes it too.
  if (OnConnectionLost) {
    try {
      OnConnectionLost(*connection);
    } catch (const std::exception& e) {
      log_.Error(std::string("The connection-lost handler failed: ") + e.what());
    }
  }
}

// Runs on the housekeeping thread after its loop. Connections closed here are not reported through
// OnConnectionLost.
void TcpConnectionListener::CleanUp() {
  MutexLock lock(list_mu_);
  for (auto& connection : connections_) connection->Close();
  connections_.clear();
}

}  // namespace vscm
