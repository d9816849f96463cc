// WorkspaceCL: a workspace changelist, a local grouping of the files a user has opened in one
// workspace before submission. Every workspace has the default changelist (id 0) and may have
// numbered ones. The workspace thread changes its changelists while other threads read copies,
// so the file list of each is guarded by a lock of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/nullable_list.h"
#include "foundation/json/record.h"
#include "foundation/json/record_contract.h"

namespace vscm {

class WorkspaceCL : public Record {
 public:
  // Id 0, an empty file list and two fresh GUIDs (GUID and StashBinding).
  WorkspaceCL();
  // Copies take the source's lock for the file list and get a lock of their own.
  WorkspaceCL(const WorkspaceCL& other);
  WorkspaceCL& operator=(const WorkspaceCL& other);

  // "CL-" and the id in decimal (CL-0 for 0).
  static std::string FormatId(uint64_t id) { return "CL-" + std::to_string(id); }
  // Parses a user-entered id: the trimmed text of an unsigned decimal number with one optional
  // sign; none for blank text, the "CL-" form and anything out of range.
  static std::optional<uint64_t> TryParseId(std::string_view text);
  // "default" for id 0, else FormatId(Id).
  std::string Name() const { return Id == 0 ? "default" : FormatId(Id); }

  WorkspaceCL CloneMe() const { return *this; }
  // Copies every member into `target` under this changelist's lock only; the target must not
  // be in use by another thread meanwhile.
  void CopyTo(WorkspaceCL& target) const;
  // Appends the UID unless present.
  void AddFile(uint64_t wuid);
  // Removes the UID when present.
  void RemoveFile(uint64_t wuid);
  std::vector<uint64_t> GetCopyOfAllFileWUIDs() const;
  bool Contains(uint64_t wuid) const;

  // 0 for the default changelist, else the id the server gave it.
  uint64_t Id = 0;
  // Creation time as display text; may be null.
  std::optional<std::string> Date;
  // Revision bookkeeping of the workspace engine.
  int32_t RevisionCount = 0;
  std::optional<std::string> RevisionStashGUID;
  // Workspace file UIDs of the changelist's files, each once, in the order added; null when a
  // file gave null. Guarded by the changelist's lock while other threads can see the changelist.
  NullableList<uint64_t> FilesByWUID;
  // Description; may be null.
  std::optional<std::string> Description;
  // Creation time, UTC ticks since 0001-01-01.
  int64_t Timestamp = 0;
  // The workspace's user; may be null.
  std::optional<std::string> User;
  // The changelist's own GUID text; may be null only when read as null.
  std::optional<std::string> GUID;
  // GUID text shared with every stash made from this changelist; may be null when read so.
  std::optional<std::string> StashBinding;

  VSCM_RECORD(WorkspaceCL);

 private:
  mutable std::mutex mu_;  // guards FilesByWUID
};

// The content of "workspacecls/cls.json".
using WorkspaceCLList = std::vector<WorkspaceCL>;

}  // namespace vscm
