/*
 * Keeps stashes, their JSON texts and their attachment metadata in memory by stash GUID, backed by
 * one JSON file per stash and one per attachment list. Start-up sets the paths and then loads both
 * folders; later reads are answered with copies from memory. A stash and its text change together
 * under one lock, attachments have another, and the two are never held at once. Attachment changes
 * reach disk only through their separate save call. Adding, updating or deleting a stash also
 * advances the time stamp.
 */
#include "server/storage/stash_store.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/files/file_persistence.h"
#include "foundation/json/json_text.h"
#include "foundation/text/unicode_text.h"
#include "foundation/values/date_time.h"
#include "foundation/values/guid.h"
#include "protocol/results/validation.h"

namespace vscm {
namespace fs = std::filesystem;
namespace {

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The names of the regular files directly in `folder`, in listing order; none when it is
// missing or cannot be listed.
std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The error-code forms do not throw: a failure part-way ends the loop with the names found so
  // far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) names.push_back(it->path().filename().string());
  }
  return names;
}

// Stored files that are not records of their own but the traces of a save.
bool IsSaveLeftover(const std::string& folder, const std::string& name) {
  if (EndsWith(name, ".tmp") || name.find(".corrupt-") != std::string::npos) return true;
  // A backup is a leftover only while its main file exists. With "a.json" present, "a.json.backup"
  // is skipped; alone, it is the last copy and has to be loaded. The 7 is the length of ".backup".
  if (EndsWith(name, ".backup")) {
    std::error_code ec;
    return fs::exists(folder + name.substr(0, name.size() - 7), ec);
  }
  return false;
}

std::string TrimWhiteSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && Utils::IsWhiteSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && Utils::IsWhiteSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

void StashStore::SetPaths(const ServerPaths& paths) {
  stashes_path_ = paths.Stashes;
  attachments_path_ = paths.StashAttachments;
}

void StashStore::LoadStash() {
  if (stashes_path_.empty()) return;
  for (const std::string& listed : ListFiles(stashes_path_)) {
    if (IsSaveLeftover(stashes_path_, listed)) continue;
    // A ".backup" left alone stands for its missing file.
    std::string name = EndsWith(listed, ".backup") ? listed.substr(0, listed.size() - 7) : listed;
    // For a lone "a.json.backup" the name is "a.json", which does not exist, so the fallback reads
    // the backup.
    auto stash = Utils::LoadAndDeserializeFromFile<StashChangeList>(stashes_path_ + name, nullptr,
                                                                    /*fallback=*/true);
    // The key is the GUID inside the record, not the file name. A record without one is dropped,
    // and of two files with the same GUID the first one listed stays.
    if (stash) AddStashItem(std::move(*stash));
  }
}

void StashStore::LoadStashAttachments() {
  MutexLock lock(attachment_mu_);
  attachments_.clear();
  if (attachments_path_.empty()) return;
  for (const std::string& listed : ListFiles(attachments_path_)) {
    std::string name = listed;
    if (EndsWith(name, ".backup")) {
      if (IsSaveLeftover(attachments_path_, name)) continue;
      name = name.substr(0, name.size() - 7);
    }
    // Other save traces need no test of their own: "a.json.tmp" and "a.json.corrupt-1" do not end
    // in ".json".
    if (!EndsWith(name, ".json")) continue;
    const std::string guid = name.substr(0, name.size() - 5);
    if (!Validation::IsValidString(guid, 1, 64)) continue;
    auto list = Utils::LoadAndDeserializeFromFile<ChangeListAttachmentList>(
        attachments_path_ + name, nullptr, /*fallback=*/true);
    if (!list) continue;
    AttachmentsByKey kept;
    for (ChangeListAttachment& entry : *list) {
      if (!entry.Key) continue;
      // Keys are compared trimmed and in lower case, so " Log.TXT " and "log.txt" are one key. The
      // entry and the map get the same form, and the later of two equal keys replaces the earlier.
      std::string key = Utils::ToLowerInvariant(TrimWhiteSpace(*entry.Key));
      if (!Validation::IsValidChangeListAttachmentKey(key)) continue;
      entry.Key = key;
      if (!entry.OriginalFilename || TrimWhiteSpace(*entry.OriginalFilename).empty()) {
        entry.OriginalFilename = key;
      }
      kept[key] = std::move(entry);
    }
    // A GUID is entered only with at least one attachment, so a file without usable entries reads
    // like no file at all.
    if (!kept.empty()) attachments_[guid] = std::move(kept);
  }
}

bool StashStore::SaveStashAttachmentsForStash(std::string_view stash_guid) {
  if (attachments_path_.empty() || !Validation::IsValidString(stash_guid, 1, 64) ||
      !Validation::IsSafeAsFileName(stash_guid)) {
    return false;
  }
  // Stays empty when the stash has no attachments, and is still written: that replaces the old
  // file, so removed attachments do not return at the next load.
  ChangeListAttachmentList list;
  {
    MutexLock lock(attachment_mu_);
    if (auto it = attachments_.find(stash_guid); it != attachments_.end()) {
      for (const auto& [key, a] : it->second) list.push_back(a);
    }
  }
  // The metadata of stash attachments drops user data when lost, so it is saved atomically.
  return Utils::SerializeAndSaveToFile(list, attachments_path_ + std::string(stash_guid) + ".json",
                                       nullptr, /*safe=*/true)
      .ok();
}

void StashStore::TouchTimeStamp() {
  const uint64_t now = static_cast<uint64_t>(DateTime::UtcNow().ticks);
  uint64_t seen = time_stamp_.load();
  // The stamp strictly grows even when the clock stands still or goes back: with 100 stored, a
  // clock of 90 gives 101 and a clock of 500 gives 500. A failed exchange reloads `seen`, so the
  // next round builds on the other thread's value.
  while (!time_stamp_.compare_exchange_weak(seen, std::max(now, seen + 1))) {
  }
}

std::string StashStore::StashFilePath(std::string_view guid) const {
  return stashes_path_ + std::string(guid) + ".json";
}

bool StashStore::AddStashItem(StashChangeList stash) {
  if (!stash.GUID) return false;
  {
    MutexLock lock(stash_mu_);
    std::string guid = *stash.GUID;
    if (stashes_.count(guid) != 0) return false;
    // Serialised before the stash is moved into the map on the next line. If that fails the stash
    // is added all the same, with an empty text.
    stash_json_[guid] = Utils::SerializeObjectToJsonString(stash, true).value_or("");
    stashes_.emplace(std::move(guid), std::move(stash));
  }
  // Comes after the map change, so whoever sees the new stamp also finds the new stash.
  TouchTimeStamp();
  return true;
}

Status StashStore::AddAndSaveStashItem(StashChangeList stash) {
  const std::string guid = stash.GUID.value_or("");
  // The GUID names the stash's file, so only the GUID form is taken.
  if (!IsGuidText(guid)) return Status(ResultCode::InvalidParameters, "Invalid stash GUID");
  // AddStashItem consumes its argument, so the write below needs a copy. When that write fails,
  // the stash stays in memory and the returned status carries the error.
  StashChangeList copy = stash;
  if (!AddStashItem(std::move(stash))) {
    return Status(ResultCode::InvalidParameters, "Stash " + guid + " exists already");
  }
  if (stashes_path_.empty()) return Status();
  return Utils::SerializeAndSaveToFile(copy, StashFilePath(guid), nullptr, /*safe=*/true);
}

// True means that the stash was found, not that it was written: the outcome of the write is only
// in `saved`, which is left untouched when the result is false.
bool StashStore::UpdateStashItem(const StashChangeList& stash, Status* saved) {
  const std::string guid = stash.GUID.value_or("");
  {
    MutexLock lock(stash_mu_);
    auto it = stashes_.find(guid);
    if (it == stashes_.end()) return false;
    it->second = stash;
    stash_json_[guid] = Utils::SerializeObjectToJsonString(stash, true).value_or("");
    Status s;
    if (!stashes_path_.empty() && IsGuidText(guid)) {
      // Written with the lock held, so concurrent updates of one stash reach the file in the same
      // order as the map.
      s = Utils::SerializeAndSaveToFile(stash, StashFilePath(guid), nullptr, /*safe=*/true);
    }
    if (saved) *saved = std::move(s);
  }
  TouchTimeStamp();
  return true;
}

bool StashStore::DeleteStashItem(std::string_view guid, std::vector<std::string>* failures) {
  {
    MutexLock lock(stash_mu_);
    auto it = stashes_.find(guid);
    if (it == stashes_.end()) return false;
    stashes_.erase(it);
    if (auto text = stash_json_.find(guid); text != stash_json_.end()) stash_json_.erase(text);
  }
  {
    MutexLock lock(attachment_mu_);
    if (auto it = attachments_.find(guid); it != attachments_.end()) attachments_.erase(it);
  }
  std::vector<std::string> files;
  if (!stashes_path_.empty() && IsGuidText(guid)) files.push_back(StashFilePath(guid));
  if (!attachments_path_.empty() && IsGuidText(guid)) {
    files.push_back(attachments_path_ + std::string(guid) + ".json");
  }
  for (const std::string& file : files) {
    // The backup copy goes too, or a restart would bring the stash back from it.
    for (const std::string& path : {file, file + ".backup"}) {
      std::error_code ec;
      // Removing a file that does not exist sets no error, so an absent backup is not reported.
      // Real failures are collected, and the result is still true because the stash has left
      // memory.
      fs::remove(path, ec);
      if (ec && failures) failures->push_back(path + ": " + ec.message());
    }
  }
  TouchTimeStamp();
  return true;
}

std::optional<StashChangeList> StashStore::GetStashItemByGuid(std::string_view guid) const {
  MutexLock lock(stash_mu_);
  auto it = stashes_.find(guid);
  if (it == stashes_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> StashStore::StashJson(std::string_view guid) const {
  MutexLock lock(stash_mu_);
  auto it = stash_json_.find(guid);
  if (it == stash_json_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> StashStore::StashGuids(
    const std::function<bool(const StashChangeList&)>& visible) const {
  MutexLock lock(stash_mu_);
  std::vector<std::string> guids;
  for (const auto& [guid, stash] : stashes_) {
    // The callback runs with the stash lock held, so it holds up other users of the stashes while
    // it works.
    if (visible(stash)) guids.push_back(guid);
  }
  return guids;
}

size_t StashStore::StashCount() const {
  MutexLock lock(stash_mu_);
  return stashes_.size();
}

uint64_t StashStore::HighestStashId() const {
  MutexLock lock(stash_mu_);
  uint64_t highest = 0;
  for (const auto& [guid, stash] : stashes_) {
    highest = std::max(highest, stash.Id);
    // Earlier revisions have ids of their own, which start-up must not hand out again. A stash
    // with id 1004 and earlier ids 1002 and 1009 gives 1009; no stashes give 0.
    if (stash.PreviousRevisions) {
      for (const StashChangeList& earlier : *stash.PreviousRevisions) {
        highest = std::max(highest, earlier.Id);
      }
    }
  }
  return highest;
}

std::optional<StashStore::AttachmentsByKey> StashStore::GetStashAttachments(
    std::string_view guid) const {
  MutexLock lock(attachment_mu_);
  auto it = attachments_.find(guid);
  if (it == attachments_.end()) return std::nullopt;
  return it->second;
}

void StashStore::SetStashAttachment(std::string_view guid, ChangeListAttachment attachment) {
  MutexLock lock(attachment_mu_);
  // Copied before the attachment is moved. The key is stored as given, whereas a load trims and
  // lower-cases it, so callers need to pass that form for lookups to match after a restart.
  std::string key = attachment.Key.value_or("");
  attachments_[std::string(guid)][key] = std::move(attachment);
}

bool StashStore::RemoveStashAttachment(std::string_view guid, std::string_view key) {
  MutexLock lock(attachment_mu_);
  auto it = attachments_.find(guid);
  if (it == attachments_.end()) return false;
  auto entry = it->second.find(std::string(key));
  if (entry == it->second.end()) return false;
  it->second.erase(entry);
  // Keeps the rule that a listed GUID has at least one attachment, so GetStashAttachments returns
  // none rather than an empty map.
  if (it->second.empty()) attachments_.erase(it);
  return true;
}

std::vector<StashChangeList> StashStore::AllStashes() const {
  MutexLock lock(stash_mu_);
  std::vector<StashChangeList> all;
  all.reserve(stashes_.size());
  for (const auto& [guid, stash] : stashes_) all.push_back(stash);
  return all;
}

std::map<std::string, std::vector<ChangeListAttachment>> StashStore::AllStashAttachments() const {
  MutexLock lock(attachment_mu_);
  std::map<std::string, std::vector<ChangeListAttachment>> all;
  for (const auto& [guid, by_key] : attachments_) {
    // Stashes without attachments do not appear in the result, since only GUIDs from the
    // attachment map are visited.
    auto& list = all[guid];
    for (const auto& [key, attachment] : by_key) list.push_back(attachment);
  }
  return all;
}

}  // namespace vscm
