// ServerIdSequence: the two id counters of the central server. Server ids (changelists, stashes,
// allocated ids) come from one persisted sequence that never goes below 1000: an id is handed
// out only after the sequence file that moves past it is on disk, so a crash at any moment can
// skip ids but never repeat one. File-operation ids come from a counter in memory that start-up
// raises above every stored one.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/values/result.h"
#include "protocol/model/server_configuration.h"

namespace vscm {

class ServerIdSequence {
 public:
  // Called inside the id lock after each saved allocation (the configuration is saved with
  // every id); its result is not examined.
  using AfterSaveHandler = std::function<void()>;

  ServerIdSequence() = default;
  ServerIdSequence(const ServerIdSequence&) = delete;
  ServerIdSequence& operator=(const ServerIdSequence&) = delete;

  // The file of the sequence; before it is set, saves fail without writing.
  void SetPath(std::string path) {
    std::lock_guard lock(mu_);
    path_ = std::move(path);
  }
  void SetAfterSave(AfterSaveHandler h) {
    std::lock_guard lock(mu_);
    after_save_ = std::move(h);
  }

  // Reads the file (backup fallback) when it yields a record, raises the value to 1000 and
  // returns it. A file that does not read is moved aside and logged; the sequence then starts
  // from what start-up finds on disk.
  uint64_t LoadServerIdSequence();
  // Atomic save of the current value; false without writing when no path is set.
  bool SaveServerIdSequence();

  // Start-up: raises the next server id above `highest_used` and the next file-operation id
  // above `highest_file_op_id` (each only upwards).
  void RaiseAbove(uint64_t highest_used, uint64_t highest_file_op_id);

  // Hands out the next server id after saving the sequence past it (then the after-save
  // handler runs). When the save fails the value is put back and the call fails with
  // "Failed to persist the next server ID.".
  Result<uint64_t> ObtainNextAvailableServerId();
  // The next file-operation id (1 on a new sequence).
  int64_t ObtainNextAvailableFileOpId();

  uint64_t NextAvailableId() const {
    std::lock_guard lock(mu_);
    return container_.NextAvailableId;
  }
  int64_t NextFileOpId() const {
    std::lock_guard lock(mu_);
    return next_file_op_id_;
  }

  static constexpr const char* kPersistFailure = "Failed to persist the next server ID.";

 private:
  bool SaveLocked();

  mutable std::recursive_mutex mu_;  // the id lock
  std::string path_;
  ServerIdContainer container_;
  int64_t next_file_op_id_ = 1;
  AfterSaveHandler after_save_;
};

}  // namespace vscm
