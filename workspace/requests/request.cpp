/*
 * Keeps one request's state consistent between the worker thread and the threads that poll it. The
 * mutex covers the status texts, the connection and the inner request, while cancel and completion
 * are atomics. When an inner request is set, status reads and cancels are passed on to it after
 * this request's lock is released.
 */
#include "workspace/requests/request.h"

#include "foundation/text/text.h"

namespace vscm {

Request::Request(RequestKind kind)
    : kind_(kind), title_(Text::Get(UserTextId::Generic_ProcessingRequestTitle)) {
  if (auto key = RequestKindTitle(kind); key != UserTextId::None) title_ = Text::Get(key);
}

void Request::SetConnection(std::shared_ptr<TcpConnection> connection) {
  MutexLock lock(mu_);
  // With 5000 bytes already received at attach time and 5600 now, the total is 600. A null
  // connection leaves the old baselines, which are then unused.
  if (connection) {
    received_baseline_ = connection->BytesReceived();
    sent_baseline_ = connection->BytesSent();
  }
  connection_ = std::move(connection);
}

int64_t Request::TotalBytesReceived() const {
  MutexLock lock(mu_);
  return connection_ ? connection_->BytesReceived() - received_baseline_ : 0;
}

int64_t Request::TotalBytesSent() const {
  MutexLock lock(mu_);
  return connection_ ? connection_->BytesSent() - sent_baseline_ : 0;
}

void Request::RequestCancel() {
  cancel_.store(true, std::memory_order_release);
  std::shared_ptr<Request> inner;
  {
    MutexLock lock(mu_);
    inner = on_behalf_;
  }
  if (inner) inner->RequestCancel();
}

void Request::SetRunningOnBehalf(std::shared_ptr<Request> inner) {
  MutexLock lock(mu_);
  on_behalf_ = std::move(inner);
}

std::string Request::GetStatus() const {
  MutexLock lock(mu_);
  if (on_behalf_) {
    std::shared_ptr<Request> inner = on_behalf_;
    // The local shared_ptr keeps the inner request alive once the lock is gone, even if on_behalf_
    // is replaced meanwhile.
    lock.Unlock();
    return inner->GetStatus();
  }
  if (status_overridden_) return status_message_;
  return Text::Get(Completed() ? UserTextId::Generic_Status_Completed
                               : UserTextId::Generic_Status_InProgress);
}

std::string Request::GetStatusAdditionalInfo() const {
  MutexLock lock(mu_);
  if (on_behalf_) {
    std::shared_ptr<Request> inner = on_behalf_;
    lock.Unlock();
    return inner->GetStatusAdditionalInfo();
  }
  return status_overridden_ ? status_additional_info_ : std::string();
}

void Request::OverrideStatusMessage(bool override_status, std::string status,
                                    std::string additional_info) {
  MutexLock lock(mu_);
  status_overridden_ = override_status;
  status_message_ = std::move(status);
  status_additional_info_ = std::move(additional_info);
}

void Request::Complete() {
  if (Progress.Total.load() == 0.0f) Progress.Total.store(1.0f);
  Progress.Current.store(Progress.Total.load());
  // The release store comes after the progress writes, so a thread that sees completion also sees
  // Current equal to Total. The callback runs last and finds Completed() true.
  completed_.store(true, std::memory_order_release);
  if (on_completed_) on_completed_(*this);
}

}  // namespace vscm
