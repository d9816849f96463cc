#include "workspace/metadata/file_revisions.h"

#include <filesystem>
#include <map>
#include <type_traits>
#include <utility>

#include "foundation/files/file_persistence.h"
#include "workspace/history/binary_coder.h"

namespace vscm {
namespace {

// The form a structure has in its stored file: a hashed map is written and read as the sorted
// map whose order the file keeps; sets and sorted maps are their own form.
template <class T>
struct StoredFormOf {
  using type = T;
};
template <class K, class V>
struct StoredFormOf<std::unordered_map<K, V>> {
  using type = std::map<K, V>;
};
template <class T>
using StoredForm = typename StoredFormOf<T>::type;

// Calls `use` with the entries in their stored form (for a hashed map, a sorted copy).
template <class T, class F>
decltype(auto) WithStoredForm(const T& entries, F&& use) {
  if constexpr (std::is_same_v<StoredForm<T>, T>) {
    return use(entries);
  } else {
    return use(StoredForm<T>(entries.begin(), entries.end()));
  }
}

// Entries read in their stored form become the structure's own.
template <class T>
void TakeStoredForm(StoredForm<T>&& stored, T& entries) {
  if constexpr (std::is_same_v<StoredForm<T>, T>) {
    entries = std::move(stored);
  } else {
    entries.clear();
    entries.reserve(stored.size());
    entries.insert(stored.begin(), stored.end());
  }
}

// The entries as the snapshot keeps them: their count, then each key (and value), ascending.
template <class T>
std::string EncodeEntries(const T& entries) {
  BinaryEncoder out;
  out.Fixed(static_cast<uint64_t>(entries.size()));
  for (const auto& entry : entries) {
    if constexpr (std::is_same_v<T, std::set<uint64_t>>) {
      out.Fixed(entry);
    } else {
      out.Fixed(entry.first);
      out.Fixed(entry.second);
    }
  }
  return std::move(out.Bytes());
}

template <class T>
bool DecodeEntries(std::string_view body, T& entries) {
  BinaryDecoder<true> in(body);
  uint64_t count = 0;
  in.Fixed(count);
  size_t width = sizeof(uint64_t);
  if constexpr (!std::is_same_v<T, std::set<uint64_t>>) width += sizeof(typename T::mapped_type);
  if (!in.ok() || count != (body.size() - sizeof(uint64_t)) / width) return false;
  entries.clear();
  if constexpr (!std::is_same_v<StoredForm<T>, T>) entries.reserve(count);
  uint64_t previous = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t key = 0;
    in.Fixed(key);
    if (i > 0 && key <= previous) return false;
    previous = key;
    if constexpr (std::is_same_v<T, std::set<uint64_t>>) {
      entries.emplace_hint(entries.end(), key);
    } else {
      typename T::mapped_type value{};
      in.Fixed(value);
      entries.emplace_hint(entries.end(), key, value);
    }
  }
  return in.ok() && in.AtEnd();
}

// Reads one file into `into` when asked for and present, recording its stamp.
// With a snapshot, the file's bytes are read once: the snapshot's part for exactly those bytes
// stands for their parse, and a parse is kept in the snapshot for the next load.
template <class T>
bool LoadThroughSnapshot(const std::string& path, FileRevisions::Stored<T>& into,
                         IndexSnapshot& snapshot, int64_t& json_reads) {
  const std::optional<std::string> bytes = IndexSnapshot::ReadSource(path);
  if (!bytes) return false;
  if (auto body = snapshot.Find(path, "", *bytes)) {
    if (DecodeEntries(*body, into.entries)) return true;
    snapshot.Drop(path);
  }
  into.entries.clear();
  auto parsed = Utils::DeserializeJson<StoredForm<T>>(*bytes);
  // The loader judges a file that does not parse (and moves it aside).
  if (!parsed.ok()) return false;
  ++json_reads;
  StoredForm<T> entries;
  if (parsed->has_value()) entries = std::move(**parsed);
  snapshot.Put(path, "", *bytes, EncodeEntries(entries));
  TakeStoredForm(std::move(entries), into.entries);
  return true;
}

template <class T>
void LoadOne(bool wanted, const std::string& path, FileRevisions::Stored<T>& into,
             const LogManager::AotLog* logger, IndexSnapshot* snapshot, int64_t& json_reads) {
  into.entries.clear();
  into.changed.clear();
  into.stamp.reset();
  if (!wanted) return;
  // The backup stands in for a file that a save interrupted between its two renames.
  if (!std::filesystem::exists(path) && !std::filesystem::exists(path + ".backup")) return;
  const std::optional<StoredFileStamp> stamp = StoredFileStamp::Of(path);
  if (snapshot && LoadThroughSnapshot(path, into, *snapshot, json_reads)) {
    into.stamp = stamp;
    return;
  }
  ++json_reads;
  auto loaded = Utils::TryLoadFromFile<StoredForm<T>>(path, nullptr, /*fallback=*/true);
  if (!loaded.ok()) {
    // Moved aside by the loader; the workspace starts this structure afresh.
    if (logger) logger->Error("Failed to load '" + path + "': " + loaded.status().message());
    return;
  }
  if (loaded->has_value()) TakeStoredForm(std::move(**loaded), into.entries);
  into.stamp = stamp;
}

// What another process saved since this one last read or wrote the file becomes the base, and
// this process's own changes go on top of it: an entry it changed stands as it has it (a
// removed one stays removed), every other entry as the other process saved it.
template <class T>
void MergeSavedByOthers(const std::string& path, FileRevisions::Stored<T>& stored) {
  const std::optional<StoredFileStamp> stamp = StoredFileStamp::Of(path);
  if (!stamp || stamp == stored.stamp) return;
  auto loaded = Utils::TryLoadFromFile<StoredForm<T>>(path, nullptr, /*fallback=*/false);
  // A file that does not read was moved aside by the loader; this process's copy is written.
  if (!loaded.ok() || !loaded->has_value()) return;
  T merged;
  TakeStoredForm(std::move(**loaded), merged);
  for (uint64_t wuid : stored.changed) {
    merged.erase(wuid);
    if (auto it = stored.entries.find(wuid); it != stored.entries.end()) merged.insert(*it);
  }
  stored.entries = std::move(merged);
}

template <class T>
Status SaveOne(const std::string& path, FileRevisions::Stored<T>& stored, IndexSnapshot* snapshot) {
  MergeSavedByOthers(path, stored);
  // Nothing of this process's own to add: the file already holds what a write would put there,
  // so it is not written (and flushed) again. A file that is gone is written anew.
  if (stored.changed.empty()) {
    const std::optional<StoredFileStamp> stamp = StoredFileStamp::Of(path);
    if (stamp || stored.entries.empty()) {
      stored.stamp = stamp;
      return Status::Ok();
    }
  }
  return WithStoredForm(stored.entries, [&](const auto& entries) -> Status {
    VSCM_ASSIGN_OR_RETURN(std::string text, Utils::SerializeJson(entries, /*indented=*/true));
    VSCM_RETURN_IF_ERROR(Utils::internal::CreateParentDirectory(path));
    // Atomic: losing the have-revisions would make every file look never synced.
    VSCM_RETURN_IF_ERROR(Utils::SaveStringToFile(text, path, /*safe=*/true));
    stored.stamp = StoredFileStamp::Of(path);
    stored.changed.clear();
    // Keyed by the bytes written: should another process replace them, the part goes stale.
    if (snapshot) snapshot->Put(path, "", text, EncodeEntries(entries));
    return Status::Ok();
  });
}

// Sets or removes one entry, remembering the file as changed by this process when it was.
template <class T, class V>
void Put(FileRevisions::Stored<T>& stored, uint64_t wuid, const V& value) {
  auto [it, added] = stored.entries.try_emplace(wuid, value);
  if (!added && it->second == value) return;
  it->second = value;
  stored.changed.insert(wuid);
}

template <class T>
bool Remove(FileRevisions::Stored<T>& stored, uint64_t wuid) {
  if (stored.entries.erase(wuid) == 0) return false;
  stored.changed.insert(wuid);
  return true;
}

}  // namespace

void FileRevisions::Load(const LoadSwitches& switches, const LogManager::AotLog* logger) {
  MutexLock lock(revisions_mu_);
  MutexLock not_at_latest_lock(files_not_at_latest_mu_);
  LoadOne(switches.FilesNotAtLatest, files_.FilesNotAtLatest, files_not_at_latest_, logger,
          snapshot_, json_reads_);
  LoadOne(switches.FilesDeleted, files_.FilesDeleted, files_deleted_, logger, snapshot_,
          json_reads_);
  LoadOne(switches.Revisions, files_.Revisions, revisions_, logger, snapshot_, json_reads_);
  LoadOne(switches.LastAccessTimes, files_.LastAccessTimes, last_access_times_, logger, snapshot_,
          json_reads_);
}

Status FileRevisions::Save() {
  MutexLock lock(revisions_mu_);
  return SaveLocked();
}

Status FileRevisions::SaveLocked() {
  {
    MutexLock lock(files_not_at_latest_mu_);
    VSCM_RETURN_IF_ERROR(SaveOne(files_.FilesNotAtLatest, files_not_at_latest_, snapshot_));
    VSCM_RETURN_IF_ERROR(SaveOne(files_.FilesDeleted, files_deleted_, snapshot_));
  }
  VSCM_RETURN_IF_ERROR(SaveOne(files_.Revisions, revisions_, snapshot_));
  VSCM_RETURN_IF_ERROR(SaveOne(files_.LastAccessTimes, last_access_times_, snapshot_));
  return snapshot_ ? snapshot_->WriteIfChanged() : Status::Ok();
}

Status FileRevisions::SaveIfDirty(bool write) {
  MutexLock lock(revisions_mu_);
  if (pending_access_time_changes_ <= 0) return Status::Ok();
  pending_access_time_changes_ = 0;
  return write ? SaveLocked() : Status::Ok();
}

uint32_t FileRevisions::GetRevision(uint64_t wuid) const {
  MutexLock lock(revisions_mu_);
  auto it = revisions_.entries.find(wuid);
  return it == revisions_.entries.end() ? 0 : it->second;
}

void FileRevisions::SetRevision(uint64_t wuid, uint32_t revision) {
  MutexLock lock(revisions_mu_);
  Put(revisions_, wuid, revision);
}

int64_t FileRevisions::GetLastAccessTime(uint64_t wuid) const {
  MutexLock lock(revisions_mu_);
  auto it = last_access_times_.entries.find(wuid);
  return it == last_access_times_.entries.end() ? 0 : it->second;
}

FileRevisions::FileRecord FileRevisions::GetFileRecord(uint64_t wuid, bool with_revision) const {
  MutexLock lock(revisions_mu_);
  FileRecord record;
  if (with_revision) {
    if (auto it = revisions_.entries.find(wuid); it != revisions_.entries.end()) {
      record.revision = it->second;
    }
  }
  if (auto it = last_access_times_.entries.find(wuid); it != last_access_times_.entries.end()) {
    record.ticks = it->second;
  }
  record.deleted = files_deleted_.entries.contains(wuid);
  return record;
}

void FileRevisions::SetLastAccessTime(uint64_t wuid, int64_t ticks) {
  MutexLock lock(revisions_mu_);
  Put(last_access_times_, wuid, ticks);
  ++pending_access_time_changes_;
}

std::set<uint64_t> FileRevisions::GetFilesNotAtLatest() const {
  MutexLock lock(files_not_at_latest_mu_);
  return files_not_at_latest_.entries;
}

bool FileRevisions::IsDeleted(uint64_t wuid) const {
  MutexLock lock(revisions_mu_);
  return files_deleted_.entries.contains(wuid);
}

int32_t FileRevisions::PendingAccessTimeChanges() const {
  MutexLock lock(revisions_mu_);
  return pending_access_time_changes_;
}

void FileRevisions::SetDeleted(uint64_t wuid, bool deleted) {
  MutexLock lock(revisions_mu_);
  if (deleted) {
    Put(files_deleted_, wuid, wuid);
  } else {
    Remove(files_deleted_, wuid);
  }
}

bool FileRevisions::AddFileNotAtLatest(uint64_t wuid) {
  MutexLock lock(files_not_at_latest_mu_);
  if (!files_not_at_latest_.entries.insert(wuid).second) return false;
  files_not_at_latest_.changed.insert(wuid);
  return true;
}

bool FileRevisions::RemoveFileNotAtLatest(uint64_t wuid) {
  MutexLock lock(files_not_at_latest_mu_);
  return Remove(files_not_at_latest_, wuid);
}

}  // namespace vscm
