/*
 * Issues two kinds of ids under one lock: server ids, whose counter is saved with each issue, and
 * file operation ids, counted in memory only. Loading has to come before RaiseAbove, since a
 * successful load replaces the counter and would undo the raise.
 */
#include "server/storage/server_id_sequence.h"

#include <algorithm>
#include <limits>

#include "foundation/files/file_persistence.h"
#include "foundation/text/log_manager.h"

namespace vscm {

uint64_t ServerIdSequence::LoadServerIdSequence() {
  std::lock_guard lock(mu_);
  auto loaded = Utils::TryLoadFromFile<ServerIdContainer>(path_, nullptr, /*fallback=*/true);
  if (loaded.ok() && loaded->has_value()) container_ = **loaded;
  if (container_.NextAvailableId < ServerIdContainer::kFirstId) {
    container_.NextAvailableId = ServerIdContainer::kFirstId;
  }
  return container_.NextAvailableId;
}

// The caller must hold mu_. An empty path counts as a failed save, so no server id can be obtained
// without a file.
bool ServerIdSequence::SaveLocked() {
  if (path_.empty()) return false;
  Status s = Utils::SerializeAndSaveToFile(container_, path_, nullptr, /*safe=*/true);
  if (!s.ok()) {
    LogManager::GetLogger("[Server]").Error("Could not save '" + path_ + "': " + s.message());
  }
  return s.ok();
}

bool ServerIdSequence::SaveServerIdSequence() {
  std::lock_guard lock(mu_);
  return SaveLocked();
}

void ServerIdSequence::RaiseAbove(uint64_t highest_used, uint64_t highest_file_op_id) {
  std::lock_guard lock(mu_);
  // The maximum value is left out because adding 1 would wrap to 0. With 400 next, a used id of
  // 500 moves the counter to 501; a used id of 399 changes nothing.
  if (highest_used != std::numeric_limits<uint64_t>::max() &&
      highest_used >= container_.NextAvailableId) {
    container_.NextAvailableId = highest_used + 1;
  }
  if (container_.NextAvailableId < ServerIdContainer::kFirstId) {
    container_.NextAvailableId = ServerIdContainer::kFirstId;
  }
  // Capped one below the signed maximum so that the + 1 below cannot overflow.
  const auto file_op = static_cast<int64_t>(
      std::min<uint64_t>(highest_file_op_id, std::numeric_limits<int64_t>::max() - 1));
  if (file_op >= next_file_op_id_) next_file_op_id_ = file_op + 1;
}

Result<uint64_t> ServerIdSequence::ObtainNextAvailableServerId() {
  std::lock_guard lock(mu_);
  uint64_t id = container_.NextAvailableId;
  if (id < ServerIdContainer::kFirstId) id = ServerIdContainer::kFirstId;
  if (id == std::numeric_limits<uint64_t>::max()) {
    return Status(ResultCode::Exception, "The server id sequence is exhausted.");
  }
  const uint64_t previous = container_.NextAvailableId;
  container_.NextAvailableId = id + 1;
  // The id leaves only after the advanced counter is on disk, so a restart cannot issue it again.
  // When saving fails the counter goes back, and the next call tries the same id.
  if (!SaveLocked()) {
    container_.NextAvailableId = previous;
    return Status(ResultCode::Exception, kPersistFailure);
  }
  // Runs with mu_ still held.
  if (after_save_) after_save_();
  return id;
}

int64_t ServerIdSequence::ObtainNextAvailableFileOpId() {
  std::lock_guard lock(mu_);
  return next_file_op_id_++;
}

}  // namespace vscm
