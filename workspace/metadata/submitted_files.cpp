/*
 * Keeps a small map of pushed files in memory and on disk. Record adds entries to both at once,
 * Take hands an entry out of memory and remembers it, and SaveIfChanged later removes the
 * remembered ones from the file. Both writers read the file again first and change only their own
 * entries, so the memory copy, loaded once on first use, is never written out whole.
 */
#include "workspace/metadata/submitted_files.h"

#include <filesystem>

#include "foundation/files/file_persistence.h"

namespace vscm {

namespace {

constexpr size_t kFields = 3;  // revision, size, ticks

// Take reads the fields back by index, so this order is part of the stored format.
std::vector<int64_t> Fields(const SubmittedFiles::Entry& e) {
  return {static_cast<int64_t>(e.Revision), e.Size, e.Ticks};
}

}  // namespace

SubmittedFiles::Stored SubmittedFiles::ReadStored() const {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec) && !std::filesystem::exists(file_ + ".backup", ec)) {
    return {};
  }
  // A damaged file is moved aside by the loader; without it files are only read once more.
  auto loaded = Utils::TryLoadFromFile<Stored>(file_, nullptr, /*fallback=*/true);
  if (!loaded.ok() || !loaded->has_value()) return {};
  Stored stored = std::move(**loaded);
  // Take indexes three fields without a check, so entries of any other length must go here.
  std::erase_if(stored, [](const auto& kv) { return kv.second.size() != kFields; });
  return stored;
}

void SubmittedFiles::LoadOnceLocked() {
  if (loaded_) return;
  entries_ = ReadStored();
  loaded_ = true;
}

Status SubmittedFiles::Record(const std::vector<Entry>& entries) {
  if (entries.empty()) return Status::Ok();
  MutexLock lock(mu_);
  LoadOnceLocked();
  Stored stored = ReadStored();
  for (const Entry& e : entries) {
    stored[e.WUID] = Fields(e);
    entries_[e.WUID] = Fields(e);
    // Otherwise an entry taken earlier and now recorded again with equal fields would be deleted
    // by the next SaveIfChanged.
    taken_.erase(e.WUID);
  }
  return Utils::SerializeAndSaveToFile(stored, file_, nullptr, /*safe=*/true);
}

std::optional<SubmittedFiles::Entry> SubmittedFiles::Take(uint64_t wuid, uint32_t head) {
  MutexLock lock(mu_);
  LoadOnceLocked();
  auto it = entries_.find(wuid);
  if (it == entries_.end()) return std::nullopt;
  Entry e{wuid, static_cast<uint32_t>(it->second[0]), it->second[1], it->second[2]};
  // An entry for revision 6 stays in place while the head is 5, and can be taken once the head is
  // 6 or more.
  if (e.Revision == 0 || e.Revision > head) return std::nullopt;
  taken_[wuid] = it->second;
  entries_.erase(it);
  return e;
}

Status SubmittedFiles::SaveIfChanged() {
  MutexLock lock(mu_);
  if (taken_.empty()) return Status::Ok();
  Stored stored = ReadStored();
  for (const auto& [wuid, fields] : taken_) {
    // Another process may have recorded a newer push of the same file meanwhile; its fields
    // differ, so it stays.
    if (auto it = stored.find(wuid); it != stored.end() && it->second == fields) stored.erase(it);
  }
  taken_.clear();
  if (stored.empty()) {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    return ec ? Status::Error("Could not delete '" + file_ + "': " + ec.message()) : Status::Ok();
  }
  return Utils::SerializeAndSaveToFile(stored, file_, nullptr, /*safe=*/true);
}

}  // namespace vscm
