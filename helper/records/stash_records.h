// The records of the stash commands: listing stashes, stashing a workspace changelist,
// retrieving, editing and deleting a stash. Scopes are "local", "remote" and "all"; each record
// starts with the scope its command means when none is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record_contract.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

struct ListStashesParams : Record {
  std::optional<std::string> Scope = "all";
  std::optional<std::string> CreatedBy;  // keep only stashes made by this user
  std::optional<std::string> RepoMap;    // keep only stashes of this repository map
  std::optional<std::vector<std::string>> Tags;
  VSCM_RECORD(ListStashesParams);
};

class ListStashesResult : public VorlenResult {
 public:
  ListStashesResult() : Stashes(std::vector<StashChangeList>()) {}
  std::optional<std::vector<StashChangeList>> Stashes;
  VSCM_RECORD(ListStashesResult);
};

struct RetrieveStashParams : Record {
  uint64_t Id = 0;
  std::optional<std::string> Scope = "all";
  std::optional<std::string> RevisionGuid;           // one particular revision of the stash
  std::optional<std::string> BoundChangeListAction;  // "replace" or "new"
  std::optional<std::string> ConflictAction;         // "backup" or "overwrite"
  VSCM_RECORD(RetrieveStashParams);
};

// Principal ids of stash owners and viewers: the 32-bit string hashes of user or group names.
using PrincipalIdList = std::optional<std::vector<int32_t>>;

struct StashChangelistParams : Record {
  std::optional<std::string> CLID;  // the workspace changelist to stash, as text
  std::optional<std::string> Description;
  std::optional<std::string> Scope = "local";
  uint64_t Id = 0;  // an existing stash to replace
  bool ReplaceExistingStash = false;
  PrincipalIdList Owners = std::vector<int32_t>();
  PrincipalIdList Viewers = std::vector<int32_t>();
  bool UpdateCLDescription = false;
  VSCM_RECORD(StashChangelistParams);
};

struct DeleteStashParams : Record {
  uint64_t Id = 0;  // the number of the stash's name "ST-<id>"
  std::optional<std::string> Scope = "local";
  VSCM_RECORD(DeleteStashParams);
};

struct EditStashParams : Record {
  uint64_t Id = 0;
  std::optional<std::string> Scope = "local";
  std::optional<std::string> Description;  // a new description, instead of a tag replacement
  std::optional<std::string> ReplaceTag;   // a tag of the description (a leading "#" allowed)
  std::optional<std::string> TagValue;
  // New owners and viewers; null keeps the stash's own lists.
  PrincipalIdList Owners;
  PrincipalIdList Viewers;
  VSCM_RECORD(EditStashParams);
};

}  // namespace vscm
