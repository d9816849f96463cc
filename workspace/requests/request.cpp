#include "workspace/requests/request.h"

#include "foundation/text/text.h"

namespace vscm {

Request::Request(RequestKind kind)
    : kind_(kind), title_(Text::Get(UserTextId::Generic_ProcessingRequestTitle)) {
  if (auto key = RequestKindTitle(kind); key != UserTextId::None) title_ = Text::Get(key);
}

void Request::SetConnection(std::shared_ptr<TcpConnection> connection) {
  std::lock_guard lock(mu_);
  if (connection) {
    received_baseline_ = connection->BytesReceived();
    sent_baseline_ = connection->BytesSent();
  }
  connection_ = std::move(connection);
}

int64_t Request::TotalBytesReceived() const {
  std::lock_guard lock(mu_);
  return connection_ ? connection_->BytesReceived() - received_baseline_ : 0;
}

int64_t Request::TotalBytesSent() const {
  std::lock_guard lock(mu_);
  return connection_ ? connection_->BytesSent() - sent_baseline_ : 0;
}

std::string Request::GetStatus() const {
  std::lock_guard lock(mu_);
  if (status_overridden_) return status_message_;
  return Text::Get(Completed() ? UserTextId::Generic_Status_Completed
                               : UserTextId::Generic_Status_InProgress);
}

std::string Request::GetStatusAdditionalInfo() const {
  std::lock_guard lock(mu_);
  return status_overridden_ ? status_additional_info_ : std::string();
}

void Request::OverrideStatusMessage(bool override_status, std::string status,
                                    std::string additional_info) {
  std::lock_guard lock(mu_);
  status_overridden_ = override_status;
  status_message_ = std::move(status);
  status_additional_info_ = std::move(additional_info);
}

void Request::Complete() {
  if (Progress.Total.load() == 0.0f) Progress.Total.store(1.0f);
  Progress.Current.store(Progress.Total.load());
  completed_.store(true, std::memory_order_release);
  if (on_completed_) on_completed_(*this);
}

}  // namespace vscm
