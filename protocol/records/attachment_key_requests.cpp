/*
 * Validates what requests naming one attachment share, testing its location first, so the key is
 * examined only once the changelist or stash passes.
 */
#include "protocol/records/attachment_key_requests.h"

#include "protocol/records/internal/request_checks.h"

namespace vscm {

bool ChangeListAttachmentKeyRequest::Validate() {
  return RepositoryBranchRequest::Validate() && CLID != 0 &&
         Validation::IsValidChangeListAttachmentKey(Key);
}

bool StashAttachmentKeyRequest::Validate() {
  return request_checks::IsValidStashGuid(StashGUID) &&
         Validation::IsValidChangeListAttachmentKey(Key);
}

}  // namespace vscm
