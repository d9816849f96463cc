// What the requests that name one attachment share: where it hangs (a changelist of a branch, or
// a stash) and its key. Validate takes the key as given, untrimmed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/records/vorlen_request.h"

namespace vscm {

class ChangeListAttachmentKeyRequest : public RepositoryBranchRequest {
 public:
  // The branch names, a changelist id and a valid attachment key.
  bool Validate() override;

  uint64_t CLID = 0;
  std::optional<std::string> Key;

 protected:
  ChangeListAttachmentKeyRequest() = default;
  ChangeListAttachmentKeyRequest(std::optional<std::string> repositoryName,
                                 std::optional<std::string> branchName, uint64_t clid,
                                 std::optional<std::string> key)
      : RepositoryBranchRequest(std::move(repositoryName), std::move(branchName)),
        CLID(clid),
        Key(std::move(key)) {}
};

class StashAttachmentKeyRequest : public StashRequest {
 public:
  // A stash GUID (it names the stash's attachment folder) and a valid attachment key.
  bool Validate() override;

  std::optional<std::string> StashGUID;
  std::optional<std::string> Key;

 protected:
  StashAttachmentKeyRequest() = default;
  StashAttachmentKeyRequest(std::optional<std::string> stashGUID, std::optional<std::string> key)
      : StashGUID(std::move(stashGUID)), Key(std::move(key)) {}
};

}  // namespace vscm
