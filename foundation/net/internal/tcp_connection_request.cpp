// TcpConnection: a request sent and its reply waited for, within its timeout and cancel.
#include <poll.h>

#include "foundation/net/internal/connection_io.h"
#include "foundation/net/tcp_connection.h"

namespace vscm {

using namespace transport_internal;  // the connection's own internals
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// --- Request and reply -------------------------------------------------------------------------

Result<std::unique_ptr<Record>> TcpConnection::SendRequest(const Record& record,
                                                           std::chrono::milliseconds timeout,
                                                           ReplyMatcher is_reply) {
  return AwaitReply([&] { return SendCommand(record); }, timeout, is_reply);
}

Result<std::unique_ptr<Record>> TcpConnection::SendRequest(std::unique_ptr<Record> record,
                                                           std::chrono::milliseconds timeout,
                                                           ReplyMatcher is_reply) {
  return AwaitReply(
      [&] {
        if (!Connected()) return false;
        if (record == nullptr) return SendCommand(nullptr);  // faults as a null command does
        Result<std::string> frame = EncodeCommandFrame(*record);
        record.reset();
        return SendEncodedCommand(frame, /*wait=*/true);
      },
      timeout, is_reply);
}

Result<std::unique_ptr<Record>> TcpConnection::AwaitReply(const std::function<bool()>& send,
                                                          std::chrono::milliseconds timeout,
                                                          const ReplyMatcher& is_reply) {
  if (transport_internal::OnTransportThread()) {
    // The reply could arrive on this very thread; waiting here would only ever time out.
    LogError("A request cannot wait on a transport I/O thread");
    return Status(ResultCode::Failed, "A request cannot wait on a transport I/O thread");
  }
  {
    std::lock_guard lock(reply_mu_);
    reply_signalled_.store(false, std::memory_order_relaxed);
    reply_.reset();
    reply_matcher_ = &is_reply;
    reply_waiting_.store(true, std::memory_order_release);
  }
  auto take_reply = [this] {
    std::lock_guard lock(reply_mu_);
    reply_waiting_.store(false, std::memory_order_relaxed);
    reply_matcher_ = nullptr;
    return std::move(reply_);
  };
  // The reply is read on this thread: reading passes to it before the request leaves.
  BeginCallerReading();
  if (!send()) {
    EndCallerReading();
    take_reply();
    return Status(ResultCode::Failed, "The request could not be sent");
  }
  bool signalled = false;
  if (!Faulted()) {
    const auto slice =
        std::clamp(timeout, std::chrono::milliseconds(1), std::chrono::milliseconds(250));
    int64_t seen = BytesReceived();
    auto silence_start = std::chrono::steady_clock::now();
    auto replied = [this] { return reply_signalled_.load(std::memory_order_acquire); };
    // The reply cannot be there yet: the first look goes to the socket, not to a read.
    bool wait_first = true;
    while (Connected() && !Terminated()) {
      ReadStep step = ReadStep::kMore;
      bool blocking = false;
      {
        MutexLock lock(io_->mu);
        blocking = io_->blocking;
        if (wait_first && !io_->closed && io_->ssl != nullptr &&
            SSL_has_pending(io_->ssl.get()) == 0 && !io_->rsrc->HoldsInput()) {
          step = ReadStep::kWantRead;
        }
      }
      wait_first = false;
      while (step == ReadStep::kMore && !replied()) step = ReadOnce(true);
      if (replied()) {
        signalled = true;
        break;
      }
      if (step == ReadStep::kStop) continue;  // the loop condition tells why
      const auto left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - silence_start);
      const auto wait = std::clamp(left, std::chrono::milliseconds(1), slice);
      if (step == ReadStep::kWantRead && blocking) {
        // The session found the socket empty: this thread sleeps in the receive itself. Only
        // this thread reads while the request waits, so nothing else touches the source now.
        io_->rsrc->ReceiveBlocking(wait);
      } else {
        pollfd p{io_->fd, static_cast<short>(step == ReadStep::kWantWrite ? POLLOUT : POLLIN), 0};
        ::poll(&p, 1, static_cast<int>(wait.count()));
      }
      const int64_t now_seen = BytesReceived();
      const auto now = std::chrono::steady_clock::now();
      if (now_seen == seen) {
        if (now - silence_start >= timeout) break;
      } else {
        seen = now_seen;  // any byte, a Ping among them, restarts the silence
        silence_start = now;
      }
    }
    if (!signalled && replied()) signalled = true;
  }
  EndCallerReading();
  if (!signalled && !Faulted()) SetFaulted("timeout");
  return take_reply();
}

}  // namespace vscm
