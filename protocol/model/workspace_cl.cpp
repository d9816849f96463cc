/*
 * Implements the workspace changelist: its JSON contract, copying, id parsing and the edits of its
 * file list. Both copy operations go through CopyTo, which holds the source's lock, and the
 * file-list methods take that same lock for their whole run.
 */
#include "protocol/model/workspace_cl.h"

#include <algorithm>
#include <limits>

#include "foundation/values/guid.h"
#include "protocol/model/uint128_json_converter.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(WorkspaceCL, "VorlenSCM.WorkspaceCL", "VorlenSCM") {
  c.Member("Id", &WorkspaceCL::Id);
  // Name is computed from Id, so it has a getter here and no stored member.
  c.Getter<std::string>("Name", [](const WorkspaceCL& cl) { return cl.Name(); });
  c.Member("Date", &WorkspaceCL::Date);
  c.Member("RevisionCount", &WorkspaceCL::RevisionCount);
  c.Member("RevisionStashGUID", &WorkspaceCL::RevisionStashGUID);
  c.Member("FilesByWUID", &WorkspaceCL::FilesByWUID);
  c.Member("Description", &WorkspaceCL::Description);
  c.Member("Timestamp", &WorkspaceCL::Timestamp);
  c.Member("User", &WorkspaceCL::User);
  c.Member("GUID", &WorkspaceCL::GUID);
  c.Member("StashBinding", &WorkspaceCL::StashBinding);
}

WorkspaceCL::WorkspaceCL()
    : GUID(Guid::NewGuid().ToString()), StashBinding(Guid::NewGuid().ToString()) {}

// Written by hand because a mutex cannot be copied. The copy keeps the source's GUID and
// StashBinding instead of drawing fresh ones.
WorkspaceCL::WorkspaceCL(const WorkspaceCL& other) { other.CopyTo(*this); }

WorkspaceCL& WorkspaceCL::operator=(const WorkspaceCL& other) {
  if (this != &other) other.CopyTo(*this);
  return *this;
}

std::optional<uint64_t> WorkspaceCL::TryParseId(std::string_view text) {
  auto v = UInt128JsonConverter::Parse(text);
  // The range is checked before narrowing: 18446744073709551615 is accepted, while one more gives
  // none instead of wrapping to 0, the default changelist's id.
  if (!v || *v > std::numeric_limits<uint64_t>::max()) return std::nullopt;
  return static_cast<uint64_t>(*v);
}

// A member added to the class must be added here too, or copies silently lose it.
void WorkspaceCL::CopyTo(WorkspaceCL& target) const {
  std::lock_guard lock(mu_);
  target.Id = Id;
  target.Description = Description;
  target.FilesByWUID = FilesByWUID;
  target.RevisionStashGUID = RevisionStashGUID;
  target.RevisionCount = RevisionCount;
  target.Date = Date;
  target.Timestamp = Timestamp;
  target.User = User;
  target.GUID = GUID;
  target.StashBinding = StashBinding;
}

void WorkspaceCL::AddFile(uint64_t wuid) {
  std::lock_guard lock(mu_);
  if (std::find(FilesByWUID.begin(), FilesByWUID.end(), wuid) == FilesByWUID.end()) {
    FilesByWUID.push_back(wuid);
  }
}

void WorkspaceCL::RemoveFile(uint64_t wuid) {
  std::lock_guard lock(mu_);
  auto it = std::find(FilesByWUID.begin(), FilesByWUID.end(), wuid);
  // Erasing one match is enough because AddFile never appends a UID twice.
  if (it != FilesByWUID.end()) FilesByWUID.erase(it);
}

std::vector<uint64_t> WorkspaceCL::GetCopyOfAllFileWUIDs() const {
  std::lock_guard lock(mu_);
  // The returned copy is made before the lock is released.
  return FilesByWUID;
}

bool WorkspaceCL::Contains(uint64_t wuid) const {
  std::lock_guard lock(mu_);
  return std::find(FilesByWUID.begin(), FilesByWUID.end(), wuid) != FilesByWUID.end();
}

}  // namespace vscm
