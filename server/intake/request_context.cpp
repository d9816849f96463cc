#include "server/intake/request_context.h"

namespace vscm {

bool RequestContext::set_Result(std::shared_ptr<const VorlenResult> result) {
  if (!result) result = std::make_shared<VorlenResult>(ResultCode::Failed);
  {
    std::lock_guard lock(mu_);
    if (result_) return false;
    result_ = result;
  }
  if (session_) {
    std::lock_guard sending(session_->ResultMutex());
    if (auto connection = session_->Connection()) {
      try {
        connection->SendCommand(*result);
      } catch (...) {
        // The connection is freed all the same; a broken one is closed by its reader.
      }
    }
    session_->RequestInFlight.exchange(0);
  }
  completed_.notify_all();
  if (AfterResultSent) AfterResultSent(*this, *result);
  return true;
}

std::shared_ptr<const VorlenResult> RequestContext::Result() const {
  std::lock_guard lock(mu_);
  return result_;
}

bool RequestContext::HasResult() const {
  std::lock_guard lock(mu_);
  return result_ != nullptr;
}

bool RequestContext::WaitCompleted(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return completed_.wait_for(lock, timeout, [this] { return result_ != nullptr; });
}

}  // namespace vscm
