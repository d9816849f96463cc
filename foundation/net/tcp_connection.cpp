/*
 * Builds a connection, guards the state and handler slots that several threads share, and ends a
 * connection by a fault or a plain close. state_mu_ covers the state number, the texts and the
 * peer certificate, handlers_mu_ the handler slots; the atomic flags are read without a lock. A
 * fault stores its reason first and then releases whoever depends on the connection: the request
 * waiting for a reply, the queued senders and a writer waiting on the socket. Close leaves an
 * earlier fault and its reason readable.
 */
#include "foundation/net/tcp_connection.h"

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <ctime>

#include "foundation/net/internal/connection_io.h"
#include "foundation/text/text.h"

namespace vscm {

using namespace transport_internal;  // the connection's own internals
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

VSCM_DEFINE_CONTRACT(TcpConnection::ObjectWrapper, "VorlenSCM.TcpConnection+ObjectWrapper",
                     "VorlenSCM") {
  c.Member("ObjectType", &TcpConnection::ObjectWrapper::ObjectType);
  c.Member("ObjectJson", &TcpConnection::ObjectWrapper::ObjectJson);
}

// --- Construction and properties ---------------------------------------------------------------

std::shared_ptr<TcpConnection> TcpConnection::Create(const LogManager::AotLog* logger,
                                                     const TcpConnectionFrameLimits& frame_limits,
                                                     const TcpConnectionTimeouts& timeouts) {
  return std::make_shared<TcpConnection>(CreateKey(), logger, frame_limits, timeouts);
}

TcpConnection::TcpConnection(CreateKey, const LogManager::AotLog* logger,
                             const TcpConnectionFrameLimits& limits,
                             const TcpConnectionTimeouts& timeouts)
    : logger_(logger),
      limits_(limits),
      timeouts_(timeouts),
      creation_time_(MonotonicNow()),
      io_(std::make_unique<Io>(limits)) {}

// Defined here because destroying io_ needs the complete Io type, which the header only declares.
TcpConnection::~TcpConnection() = default;

int64_t TcpConnection::MonotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A base of 0 counts from now. With a duration of 15 s and a base of 2,000,000,000 ns the deadline
// is 17,000,000,000 ns.
int64_t TcpConnection::GetTimeoutDeadlineTimestamp(std::chrono::nanoseconds duration,
                                                   int64_t base) {
  return (base == 0 ? MonotonicNow() : base) + duration.count();
}

// Hands out a copy made under the lock, so the text stays valid if another thread faults the
// connection meanwhile.
std::optional<std::string> TcpConnection::FaultReason() const {
  MutexLock lock(state_mu_);
  return fault_reason_;
}

std::string TcpConnection::EndPoint() const {
  MutexLock lock(state_mu_);
  return end_point_;
}

void TcpConnection::set_EndPoint(std::string end_point) {
  MutexLock lock(state_mu_);
  end_point_ = std::move(end_point);
}

int TcpConnection::State() const {
  MutexLock lock(state_mu_);
  return state_;
}

std::optional<std::string> TcpConnection::ServerCertificateValidationMessage() const {
  MutexLock lock(state_mu_);
  return cert_validation_message_;
}

std::shared_ptr<const Certificate> TcpConnection::PeerCertificate() const {
  MutexLock lock(state_mu_);
  return peer_certificate_;
}

void TcpConnection::set_AuthenticateConnection(AuthenticateHandler h) {
  StoreSlot(handlers_mu_, authenticate_, std::move(h));
}
void TcpConnection::set_OnReceiveCommand(CommandHandler h) {
  StoreSlot(handlers_mu_, on_command_, std::move(h));
}
void TcpConnection::set_OnPingReceived(PingHandler h) {
  StoreSlot(handlers_mu_, on_ping_, std::move(h));
}
void TcpConnection::set_OnReceiveRawData(RawDataHandler h) {
  StoreSlot(handlers_mu_, on_raw_, std::move(h));
}
void TcpConnection::set_OnReceiveRawBuffer(RawBufferHandler h, RawBufferSource source) {
  // Both slots change under one lock, so a reader that takes handlers_mu_ never pairs the new
  // handler with the old source.
  std::lock_guard lock(handlers_mu_);
  on_raw_buffer_ = std::move(h);
  raw_source_ = std::move(source);
}
void TcpConnection::set_ServerCertificateAcceptor(ServerCertificateAcceptor h) {
  StoreSlot(handlers_mu_, acceptor_, std::move(h));
}

void TcpConnection::Diag(Level level, DiagTextId id, std::initializer_list<FormatArg> args) const {
  switch (level) {
    case Level::kInfo:
      DiagLogExtensions::DiagInfo(logger_, id, args);
      break;
    case Level::kWarn:
      DiagLogExtensions::DiagWarn(logger_, id, args);
      break;
    case Level::kError:
      DiagLogExtensions::DiagError(logger_, id, args);
      break;
  }
}
void TcpConnection::LogError(std::string_view m) const {
  if (logger_ != nullptr) logger_->Error(m);
}

// --- Faults and closing ------------------------------------------------------------------------

void TcpConnection::SetFaulted(std::string reason) {
  {
    // The flags become visible before the reason is stored, but a thread that sees Faulted() and
    // then calls FaultReason() waits for this lock and so gets the reason.
    MutexLock lock(state_mu_);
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
  // Nothing more is sent. Waiting senders fail now, or as soon as the writer sees the fault; an
  // asynchronous writer waiting on the socket is woken for that.
  Io& io = *io_;
  bool writer_waits = false;
  {
    MutexLock lock(io.send_mu);
    io.failed = true;
    // Without an active writer nobody else would come to fail the queued frames; an active one is
    // left to do that itself.
    if (!io.writer_active) io.FailQueueLocked();
    writer_waits = io.writer_active;
  }
  // send_mu is already released, so the two locks are never held together here.
  if (writer_waits) {
    MutexLock lock(io.mu);
    error_code ignored;
    if (io.async_write_waiting && io.socket.is_open()) io.socket.cancel(ignored);
  }
}

// The log gets the error text and the end point; the fault reason names only the handler.
// EndPoint() has released state_mu_ before SetFaulted takes it.
void TcpConnection::SetFaultedAfterCallbackException(std::string_view handler,
                                                     std::string_view error) {
  LogError("The " + std::string(handler) + " callback failed on connection '" + EndPoint() +
           "': " + std::string(error));
  SetFaulted("The " + std::string(handler) + " callback failed");
}

// Does not set faulted_ or a reason, which is how the listener tells a plain end from a failure.
void TcpConnection::Close() {
  {
    MutexLock lock(state_mu_);
    terminated_.store(true, std::memory_order_release);
    state_ = 4;
    setup_deadline_ = 0;
  }
  MutexLock lock(io_->mu);
  io_->ShutdownLocked();
}

}  // namespace vscm
