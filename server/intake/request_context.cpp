#include "server/intake/request_context.h"

namespace vscm {

bool RequestContext::set_Result(std::shared_ptr<const VorlenResult> result) {
  if (!result) result = std::make_shared<VorlenResult>(ResultCode::Failed);
  {
    MutexLock lock(mu_);
    if (result_) return false;
    result_ = result;
  }
  // What runs after the send (a close of the connection) must see the result written whole,
  // so such a result is written by a sender thread that waits for the peer; any other one goes
  // out from here without waiting, the rest of it written by the connection's I/O thread.
  if (session_ && sender_ != nullptr && AfterResultSent) {
    if (auto self = weak_from_this().lock()) {
      sender_->Post([self, result] { self->Deliver(result, /*wait=*/true); });
      return true;
    }
  }
  Deliver(result, /*wait=*/sender_ == nullptr || AfterResultSent != nullptr);
  return true;
}

void RequestContext::Deliver(const std::shared_ptr<const VorlenResult>& result, bool wait) {
  if (session_) {
    std::lock_guard sending(session_->ResultMutex());
    if (auto connection = session_->Connection()) {
      try {
        if (wait) {
          connection->SendCommand(*result);
        } else {
          connection->PostCommand(*result);
        }
      } catch (...) {
        // The connection is freed all the same; a broken one is closed by its reader.
      }
    }
    session_->RequestInFlight.exchange(0);
  }
  {
    // Waiters see the result once it went out.
    MutexLock lock(mu_);
    delivered_ = true;
  }
  completed_.notify_all();
  if (AfterResultSent) AfterResultSent(*this, *result);
}

std::shared_ptr<const VorlenResult> RequestContext::Result() const {
  MutexLock lock(mu_);
  return result_;
}

bool RequestContext::HasResult() const {
  MutexLock lock(mu_);
  return result_ != nullptr;
}

bool RequestContext::WaitCompleted(std::chrono::milliseconds timeout) const {
  MutexLock lock(mu_);
  return completed_.wait_for(lock.native(), timeout,
                             [this]() VSCM_REQUIRES(mu_) { return delivered_; });
}

}  // namespace vscm
