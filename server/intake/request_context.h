// RequestContext: one request in flight on the central server: the acting user, the request,
// the connection it came on (none for requests the server makes itself), and its result. Setting
// the result sends it on the connection and only then frees the connection for its next request;
// waiters in the server see it through WaitCompleted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>

#include "foundation/threading/mutex.h"
#include "protocol/records/vorlen_request.h"
#include "protocol/results/vorlen_result.h"
#include "server/intake/connection_session.h"
#include "server/intake/result_sender.h"

namespace vscm {

class RequestContext : public std::enable_shared_from_this<RequestContext> {
 public:
  // `session` is null for requests the server (or its host) builds itself.
  RequestContext(std::string user, std::unique_ptr<VorlenRequest> request,
                 std::shared_ptr<ConnectionSession> session = nullptr)
      : user_(std::move(user)), request_(std::move(request)), session_(std::move(session)) {}
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  const std::string& User() const { return user_; }
  VorlenRequest& OriginalRequest() { return *request_; }
  const VorlenRequest& OriginalRequest() const { return *request_; }
  const std::shared_ptr<ConnectionSession>& Session() const { return session_; }
  // The connection, or null when there is none (any more).
  std::shared_ptr<TcpConnection> Connection() const {
    return session_ ? session_->Connection() : nullptr;
  }

  // Made by the server or its host on behalf of "Admin": passes every administrator check and
  // has no keep-alive.
  bool IsInternal = false;
  // Runs after the result went out (on the thread that set it); null for none.
  std::function<void(RequestContext&, const VorlenResult&)> AfterResultSent;

  // With a sender (the server's contexts have one) the result is written on the caller's thread
  // without waiting for the peer, or on the sender's threads when AfterResultSent is set; a
  // context without one, or one not owned by a shared_ptr, writes it on the caller's thread,
  // waiting for the peer unless that is an I/O thread. Not owned; must outlive the context's
  // result.
  void set_Sender(ResultSender* sender) { sender_ = sender; }

  // The first result only: sends it (when there is a connection), frees the connection, wakes
  // the waiters. Later calls change nothing and return false.
  bool set_Result(std::shared_ptr<const VorlenResult> result);
  std::shared_ptr<const VorlenResult> Result() const;
  bool HasResult() const;
  // True once the result is set and sent; waits at most `timeout`.
  bool WaitCompleted(std::chrono::milliseconds timeout) const;

 private:
  const std::string user_;
  const std::unique_ptr<VorlenRequest> request_;
  const std::shared_ptr<ConnectionSession> session_;
  ResultSender* sender_ = nullptr;

  // `wait`: the send waits until the peer took the frame (never on an I/O thread).
  void Deliver(const std::shared_ptr<const VorlenResult>& result, bool wait);

  mutable Mutex mu_;
  mutable std::condition_variable completed_;
  std::shared_ptr<const VorlenResult> result_ VSCM_GUARDED_BY(mu_);
  bool delivered_ VSCM_GUARDED_BY(mu_) = false;
};

// The request of `context` as its own type: the dispatcher picked the handler by the request's
// code, so the type is known.
template <class T>
T& RequestAs(RequestContext& context) {
  return static_cast<T&>(context.OriginalRequest());
}

}  // namespace vscm
