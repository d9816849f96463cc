// TcpConnection: the connection's timers: the stall and idle checks and the hand-back of
// reading to the I/O thread.
#include <openssl/ssl.h>

#include "foundation/net/internal/connection_io.h"
#include "foundation/net/tcp_connection.h"

namespace vscm {

using namespace transport_internal;  // the connection's own internals
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

void Io::ArmHandBackLocked(TcpConnection& conn, int64_t due) {
  if (hand_back_armed || read_wait_pending || closed) return;
  hand_back_armed = true;
  hand_back_timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
  hand_back_timer.async_wait([self = conn.shared_from_this()](const error_code& ec) {
    Io& io = *self->io_;
    MutexLock lock(io.mu);
    io.hand_back_armed = false;
    // A request that reads now arms the timer again when it ends.
    if (ec || io.closed || io.read_wait_pending || io.caller_reading) return;
    const int64_t due = io.caller_ended + kHandBackNs;
    if (TcpConnection::MonotonicNow() < due) {
      io.ArmHandBackLocked(*self, due);
      return;
    }
    io.ArmTimerLocked(*self, io.last_read + kIdleBufferReleaseNs);
    io.ArmReadWaitLocked(*self, tcp::socket::wait_read);
  });
}

void Io::ArmTimerLocked(TcpConnection& conn, int64_t due) {
  if (closed || (timer_due != 0 && timer_due <= due)) return;  // an earlier check looks
  timer_due = due;
  timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
  timer.async_wait([self = conn.shared_from_this()](const error_code& ec) {
    if (!ec) self->OnTimer();
  });
}

void TcpConnection::OnTimer() {
  Io& io = *io_;
  std::string fault;
  {
    MutexLock lock(io.mu);
    io.timer_due = 0;
    if (io.closed) return;
    const int64_t now = MonotonicNow();
    const int64_t stall = timeouts_.Stall.count();
    int64_t due = 0;
    auto check_at = [&due](int64_t t) { due = due == 0 ? t : std::min(due, t); };
    // The reader is not running: this runs on its thread, unless a waiting request reads.
    if (io.caller_reading) {
      check_at(now + kIdleBufferReleaseNs);
    } else if (io.reader.InFrame()) {
      if (now - io.last_read >= stall) {
        fault =
            "Stream exception: the peer sent no byte of its frame for " + Seconds(timeouts_.Stall);
      } else {
        check_at(io.last_read + stall);
      }
    } else if (now - io.last_read >= kIdleBufferReleaseNs) {
      // Idle: what the last frames needed goes back (record buffers come back with the next
      // byte; the session keeps them while it still holds data).
      io.reader.ReleaseBuffer();
      SSL_free_buffers(io.ssl.get());
      io.rsrc->Trim();
      if (!io.async_write_waiting) io.wbuf->Trim();
    } else {
      check_at(io.last_read + kIdleBufferReleaseNs);
    }
    if (io.async_write_waiting) {
      const int64_t since = std::max(io.write_wait_since, io.wbuf->last_progress());
      if (now - since >= stall) {
        fault = "Stream exception: the peer took no data for " + Seconds(timeouts_.Stall);
      } else {
        check_at(since + stall);
      }
    }
    if (fault.empty() && due != 0) io.ArmTimerLocked(*this, due);
  }
  if (!fault.empty() && !Faulted()) SetFaulted(std::move(fault));
}

}  // namespace vscm
