// StashChangeList: a stash, file changes put aside from a workspace changelist without
// submitting them, kept in the workspace alone (local) or on the server. Saving again onto a
// stash makes a new revision that carries the earlier ones in PreviousRevisions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record_contract.h"
#include "protocol/model/change_list.h"
#include "protocol/model/repository_map.h"

namespace vscm {

struct StashChangeList : Record {
  // One stashed file change.
  struct Operation {
    // Repository and branch of the file's repository link; may be null.
    std::optional<std::string> Repository;
    std::optional<std::string> Branch;
    // Repository file name; may be null.
    std::optional<std::string> File;
    // Repository file UID.
    uint64_t RUID = 0;
    // The file's name relative to the workspace root; may be null.
    std::optional<std::string> WorkspaceFile;
    // Workspace file UID.
    uint64_t WUID = 0;
    // UID of the workspace's repository link.
    uint64_t RepositoryLinkUID = 0;
    // The verb of the stashed pending operation, any text; may be null.
    std::optional<std::string> Op;
    // The file's revision in the workspace when stashed.
    uint32_t R = 0;
    // Size in bytes of the stashed copy ("add" and "edit"); 0 otherwise.
    int64_t FS = 0;
    // MD5 of the stashed copy ("add" and "edit"); 0 otherwise.
    UInt128 MD5 = 0;
    // Move source and destination; null unless set.
    std::optional<ChangeList::MoveInformation> MS;
    std::optional<ChangeList::MoveInformation> MD;

    // Repository and Branch valid names, File and WorkspaceFile valid file names, Op 1 to 10
    // characters.
    bool IsValid() const;

    friend bool operator==(const Operation&, const Operation&) = default;
    VSCM_NESTED_RECORD(Operation);
  };

  StashChangeList() : StashOperations(std::vector<Operation>()), PreviousRevisions(Revisions()) {}

  // "ST-" and the id in decimal.
  static std::string FormatId(uint64_t id) { return "ST-" + std::to_string(id); }
  // FormatId(Id), or none when Id is 0.
  std::optional<std::string> Name() const {
    return Id == 0 ? std::nullopt : std::optional<std::string>(FormatId(Id));
  }
  // The entries of PreviousRevisions plus one.
  int32_t NumRevisions() const {
    return PreviousRevisions ? static_cast<int32_t>(PreviousRevisions->size()) + 1 : 1;
  }
  // True when this stash's GUID or that of one of its previous revisions (one level only)
  // equals `guid` exactly.
  bool DoesContainRevision(std::string_view guid) const { return GetRevision(guid) != nullptr; }
  // This stash or the first previous revision whose GUID equals `guid`; null when none does.
  const StashChangeList* GetRevision(std::string_view guid) const;
  // The check of a stash-submission request: a valid description, user and workspace, a GUID in
  // its 36-character form (it becomes a file name), a valid repository map, and at least one
  // operation, each valid.
  bool IsValid() const;

  // Kept only in the workspace; the server clears it when it accepts a stash.
  bool IsLocal = false;
  // Records a revision of a workspace changelist.
  bool IsChangeListRevision = false;
  // Server-wide id; 0 for a remote stash not yet accepted.
  uint64_t Id = 0;
  // Description; may be null.
  std::optional<std::string> Description;
  // The user who made the stash and the workspace it was made in; may be null.
  std::optional<std::string> User;
  std::optional<std::string> Workspace;
  // Local wall-clock ticks since 0001-01-01 when made or last edited.
  int64_t Timestamp = 0;
  // Identity of this revision, a 36-character GUID text; may be null.
  std::optional<std::string> GUID;
  // The binding GUID of the workspace changelist the stash was made from; may be null.
  std::optional<std::string> StashBinding;
  // The stashed changes; an empty list when new.
  std::optional<std::vector<Operation>> StashOperations;
  // A copy of the workspace's repository map when the stash was made; may be null.
  std::optional<::vscm::RepositoryMap> RepositoryMap;
  // Ids of the users and groups that own the stash, and of those that may view it.
  std::vector<int32_t> Owners;
  std::vector<int32_t> Reviewers;
  // A value carried unchanged with the stash.
  UInt128 Hash = 0;
  using Revisions = std::vector<StashChangeList>;
  // Earlier revisions, oldest first; their own PreviousRevisions are null when put there.
  std::optional<Revisions> PreviousRevisions;

  VSCM_RECORD(StashChangeList);
};

}  // namespace vscm
