// The status the central server reports to its host, and the list of the host's handlers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vscm {

enum class VorlenServerStatus : int32_t {
  Offline = 0,            // the worker thread has ended; no message
  Initializing = 1,       // a progress text
  ErrorInitializing = 2,  // the error text; start-up ends
  Running = 3,            // "Ok", or "Requires admin" while no user is in the group "Admin"
  ShuttingDown = 4,       // no message
};

std::string_view ToString(VorlenServerStatus status);

// Called with every status change, on the thread that changes it; the message is none where
// the status carries none.
using StatusChangedHandler =
    std::function<void(VorlenServerStatus status, const std::optional<std::string>& message)>;

// Subscribers in subscription order. Adding swaps the whole list by compare-and-swap, so a
// report never waits for a subscription and a subscriber may subscribe others.
class StatusHandlerList {
 public:
  StatusHandlerList() : list_(std::make_shared<const List>()) {}
  void Add(StatusChangedHandler handler);
  void Report(VorlenServerStatus status, const std::optional<std::string>& message) const;

 private:
  using List = std::vector<StatusChangedHandler>;
  std::atomic<std::shared_ptr<const List>> list_;
};

inline constexpr std::string_view kStatusOk = "Ok";
inline constexpr std::string_view kStatusRequiresAdmin = "Requires admin";

}  // namespace vscm
