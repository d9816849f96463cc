// Request: one unit of work on a loaded workspace. A caller builds a request, queues it on the
// workspace and polls Completed(); the workspace's worker thread runs it, reports progress and
// status texts on it, stores its result and completes it. Other threads may read the status
// and set the cancel flag at any time; long handlers poll Cancel() and end early.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/net/tcp_connection.h"
#include "foundation/threading/mutex.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/requests/request_kind.h"

namespace vscm {

class Request {
 public:
  // Progress of the work, Current out of Total. Written by the worker thread, polled by others.
  struct ProgressionTracker {
    std::atomic<float> Current{0.0f};
    std::atomic<float> Total{1.0f};
    // The bytes the request's transfer carries in all, to measure TotalBytesReceived and
    // TotalBytesSent against while the files are still coming; 0 when it is not known.
    std::atomic<int64_t> TransferBytes{0};
  };
  using CompletedCallback = std::function<void(Request& request)>;

  // A request of `kind` titled "Processing request" in the current user-interface culture.
  explicit Request(RequestKind kind);
  virtual ~Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  RequestKind Kind() const { return kind_; }
  // The kind code as it is stored and logged.
  int32_t Type() const { return static_cast<int32_t>(kind_); }
  std::string Title() const {
    MutexLock lock(mu_);
    return title_;
  }

  // The connection the request runs on; may be null. Attaching one records its byte counts
  // as the baselines of TotalBytesReceived and TotalBytesSent.
  void SetConnection(std::shared_ptr<TcpConnection> connection);
  // Bytes received on the connection since it was attached; 0 without one.
  int64_t TotalBytesReceived() const;
  // Bytes sent on the connection since it was attached; 0 without one.
  int64_t TotalBytesSent() const;

  // The override text when one was set, else "Completed" or "In progress".
  std::string GetStatus() const;
  // The second status line when overridden, else "".
  std::string GetStatusAdditionalInfo() const;
  // Handlers call this for every progress step, with the Workspace_Status_* texts.
  void OverrideStatusMessage(bool override_status, std::string status, std::string additional_info);

  // Set before the handler runs.
  bool Started() const { return started_.load(std::memory_order_acquire); }
  void MarkStarted() { started_.store(true, std::memory_order_release); }
  // Set last by Complete(); the result is visible once this is true.
  bool Completed() const { return completed_.load(std::memory_order_acquire); }
  bool Cancel() const { return cancel_.load(std::memory_order_acquire); }
  // Sets the cancel flag, and that of the request running on this one's behalf.
  void RequestCancel();

  // The request this one runs in place, on its behalf, while it runs; null otherwise. Its
  // status lines stand for this one's meanwhile, and a cancel reaches it.
  void SetRunningOnBehalf(std::shared_ptr<Request> inner);

  // The outcome; null when the handler gave none. Read it once Completed() is true.
  const std::shared_ptr<const VorlenResult>& Result() const { return result_; }
  void SetResult(std::shared_ptr<const VorlenResult> result) { result_ = std::move(result); }

  // Called by Complete(), on the completing thread; may be empty. Set before queuing.
  void SetOnCompleted(CompletedCallback callback) { on_completed_ = std::move(callback); }

  // Fills the progress (a Total of 0 becomes 1), marks the request completed and calls the
  // completion callback. Called once, by the worker thread.
  void Complete();

  ProgressionTracker Progress;

  // Typed requests with a title of their own replace the default one; a transfer names its
  // endpoint in it. Worker thread only.
  void SetTitle(std::string title) {
    MutexLock lock(mu_);
    title_ = std::move(title);
  }

 private:
  const RequestKind kind_;
  std::string title_ VSCM_GUARDED_BY(mu_);

  mutable Mutex mu_;  // guards the title, the connection, on_behalf_ and the status members
  std::shared_ptr<TcpConnection> connection_ VSCM_GUARDED_BY(mu_);
  std::shared_ptr<Request> on_behalf_ VSCM_GUARDED_BY(mu_);  // may be null
  int64_t received_baseline_ VSCM_GUARDED_BY(mu_) = 0;
  int64_t sent_baseline_ VSCM_GUARDED_BY(mu_) = 0;
  std::string status_message_ VSCM_GUARDED_BY(mu_);
  std::string status_additional_info_ VSCM_GUARDED_BY(mu_);
  bool status_overridden_ VSCM_GUARDED_BY(mu_) = false;

  CompletedCallback on_completed_;
  std::shared_ptr<const VorlenResult> result_;  // written before completed_ is set
  std::atomic<bool> started_{false};
  std::atomic<bool> completed_{false};
  std::atomic<bool> cancel_{false};
};

}  // namespace vscm
