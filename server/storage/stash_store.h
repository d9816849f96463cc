// StashStore: the stashes the central server keeps ("Stashes/<GUID>.json") and the metadata of
// their attachments ("Stashes/Attachments/<GUID>.json"), as start-up loads them. Stashes and
// attachment metadata each have their own lock; neither is held while the other is taken.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::optional<StashChangeList> GetStashItemByGuid(std::string_view guid) const;
  size_t StashCount() const;
  // The highest Id of every stash and of every earlier revision it keeps; 0 for none.
  uint64_t HighestStashId() const;

  std::optional<AttachmentsByKey> GetStashAttachments(std::string_view guid) const;
  void SetStashAttachment(std::string_view guid, ChangeListAttachment attachment);

  // Snapshots for a backup file server, each taken under its lock: every stash, and the
  // attachment records of every stash by GUID.
  std::vector<StashChangeList> AllStashes() const;
  std::map<std::string, std::vector<ChangeListAttachment>> AllStashAttachments() const;

 private:
  std::string stashes_path_;
  std::string attachments_path_;

  mutable std::recursive_mutex stash_mu_;
  std::map<std::string, StashChangeList, std::less<>> stashes_;  // guarded by stash_mu_

  mutable std::recursive_mutex attachment_mu_;
  std::map<std::string, AttachmentsByKey, std::less<>> attachments_;  // guarded by attachment_mu_
};

}  // namespace vscm
