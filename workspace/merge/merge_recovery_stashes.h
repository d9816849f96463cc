// MergeRecoveryStashes: what a merge-resolution recovery needs of the stash engine. Before an
// undo or an apply changes a workspace changelist's files, the changelist is put aside as a
// local stash; the stash is retrieved when the change fails and deleted when it succeeds. The
// stash engine lives beside the session store; this narrow interface is all the store uses.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "protocol/model/stash_change_list.h"
#include "protocol/model/workspace_cl.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

class MergeRecoveryStashes {
 public:
  // The answer of a stash operation: its result (null when it answered nothing) and the stash
  // it made.
  struct Stashed {
    std::shared_ptr<const VorlenResult> Result;
    std::optional<StashChangeList> Stash;
  };

  virtual ~MergeRecoveryStashes() = default;
  // Makes a local stash of the changelist's files, marked as a changelist revision, with that
  // GUID (36-character form) and description. Runs on the worker, not through the queue.
  virtual Stashed StashWorkspaceCL(const WorkspaceCL& cl, const std::string& guid,
                                   const std::string& description) = 0;
  // Retrieves the stash into the changelist; null when the engine answered nothing.
  virtual std::shared_ptr<const VorlenResult> RetrieveStash(const StashChangeList& stash,
                                                            const WorkspaceCL& target) = 0;
  // Deletes the stash; its result is not looked at.
  virtual void DeleteStash(const std::string& guid) = 0;
};

}  // namespace vscm
