// StashStore: the stashes the central server keeps ("Stashes/<GUID>.json") and the metadata of
// their attachments ("Stashes/Attachments/<GUID>.json"): loaded at start-up, then added, edited
// and deleted through here, each stash with its JSON text kept for queries. Stashes and
// attachment metadata each have their own lock; neither is held while the other is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"
#include "protocol/model/change_list.h"
#include "protocol/model/stash_change_list.h"
#include "server/storage/server_paths.h"

namespace vscm {

class StashStore {
 public:
  // Attachment key -> attachment of one stash.
  using AttachmentsByKey = std::map<std::string, ChangeListAttachment>;

  void SetPaths(const ServerPaths& paths);

  // Reads every stash file directly in the stash folder (backup fallback) and adds each one
  // read without saving. Leftovers of interrupted saves (".tmp", ".corrupt-*", and ".backup"
  // beside its file) are not stashes of their own. A missing folder yields none.
  void LoadStash();
  // Rebuilds the attachment map from the "*.json" files of the attachment folder: the stash
  // GUID is the file name without extension (1 to 64 characters), keys are trimmed and
  // lower-cased, invalid keys are dropped, a blank original file name takes the key.
  void LoadStashAttachments();
  // Writes the attachments of one stash (an empty list when it has none), in place.
  bool SaveStashAttachmentsForStash(std::string_view stash_guid);

  // Adds a stash under its GUID without saving; false when the GUID is missing or taken.
  bool AddStashItem(StashChangeList stash);
  // Adds a stash and writes its file atomically; a failed write leaves it in memory only.
  Status AddAndSaveStashItem(StashChangeList stash);
  // Replaces the stash of the same GUID and writes its file atomically; false when none.
  bool UpdateStashItem(const StashChangeList& stash, Status* saved);
  // Removes the stash, its attachment entry and both of their files; false when none. A file
  // that could not be deleted is named in `failures` (the stash is gone all the same).
  bool DeleteStashItem(std::string_view guid, std::vector<std::string>* failures);
  std::optional<StashChangeList> GetStashItemByGuid(std::string_view guid) const;
  // The kept JSON text of a stash; none when there is no such stash.
  std::optional<std::string> StashJson(std::string_view guid) const;
  // The GUIDs of the stashes `visible` accepts, in GUID order.
  std::vector<std::string> StashGuids(
      const std::function<bool(const StashChangeList&)>& visible) const;
  // UTC ticks of the last addition, edit or deletion of any stash; every change moves it.
  uint64_t StashTimeStamp() const { return time_stamp_.load(); }
  size_t StashCount() const;
  // The highest Id of every stash and of every earlier revision it keeps; 0 for none.
  uint64_t HighestStashId() const;

  std::optional<AttachmentsByKey> GetStashAttachments(std::string_view guid) const;
  void SetStashAttachment(std::string_view guid, ChangeListAttachment attachment);
  // Removes one attachment record (and the stash's entry once it has none); false when absent.
  bool RemoveStashAttachment(std::string_view guid, std::string_view key);

  // Snapshots for a backup file server, each taken under its lock: every stash, and the
  // attachment records of every stash by GUID.
  std::vector<StashChangeList> AllStashes() const;
  std::map<std::string, std::vector<ChangeListAttachment>> AllStashAttachments() const;

 private:
  std::string stashes_path_;
  std::string attachments_path_;

  // Each addition, edit and deletion moves the stamp, also within one clock tick.
  void TouchTimeStamp();
  std::string StashFilePath(std::string_view guid) const;

  mutable RecursiveMutex stash_mu_;
  std::map<std::string, StashChangeList, std::less<>> stashes_ VSCM_GUARDED_BY(stash_mu_);
  std::map<std::string, std::string, std::less<>> stash_json_ VSCM_GUARDED_BY(stash_mu_);
  std::atomic<uint64_t> time_stamp_{0};

  mutable RecursiveMutex attachment_mu_;
  std::map<std::string, AttachmentsByKey, std::less<>> attachments_ VSCM_GUARDED_BY(attachment_mu_);
};

}  // namespace vscm
