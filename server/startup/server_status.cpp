/*
 * Turns statuses into text and keeps the handlers in a list that is replaced whole, so a report
 * walks one unchanging snapshot.
 */
#include "server/startup/server_status.h"

namespace vscm {

std::string_view ToString(VorlenServerStatus status) {
  switch (status) {
    case VorlenServerStatus::Offline:
      return "Offline";
    case VorlenServerStatus::Initializing:
      return "Initializing";
    case VorlenServerStatus::ErrorInitializing:
      return "ErrorInitializing";
    case VorlenServerStatus::Running:
      return "Running";
    case VorlenServerStatus::ShuttingDown:
      return "ShuttingDown";
  }
  return "Unknown";
}

void StatusHandlerList::Add(StatusChangedHandler handler) {
  std::shared_ptr<const List> old = list_.load();
  for (;;) {
    auto fresh = std::make_shared<List>(*old);
    // Copied, not moved: a failed exchange reloads `old`, and the next round needs the handler
    // again to extend the newer list.
    fresh->push_back(handler);
    if (list_.compare_exchange_weak(old, std::shared_ptr<const List>(std::move(fresh)))) return;
  }
}

void StatusHandlerList::Report(VorlenServerStatus status,
                               const std::optional<std::string>& message) const {
  // Holding the snapshot keeps it alive; a handler added meanwhile first hears the next report.
  std::shared_ptr<const List> list = list_.load();
  for (const StatusChangedHandler& h : *list) h(status, message);
}

}  // namespace vscm
