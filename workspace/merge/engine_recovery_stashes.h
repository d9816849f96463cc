// EngineRecoveryStashes: the recovery stash made by the workspace's own stash engine, run in
// place on the worker (not through the queue): a local stash of the changelist marked as a
// changelist revision, its retrieval into that changelist, and its deletion.
#pragma once

#include "workspace/merge/merge_recovery_stashes.h"

namespace vscm {

class Workspace;

class EngineRecoveryStashes : public MergeRecoveryStashes {
 public:
  // Borrows the workspace, which outlives this object.
  explicit EngineRecoveryStashes(Workspace& workspace) : ws_(workspace) {}

  Stashed StashWorkspaceCL(const WorkspaceCL& cl, const std::string& guid,
                           const std::string& description) override;
  std::shared_ptr<const VorlenResult> RetrieveStash(const StashChangeList& stash,
                                                    const WorkspaceCL& target) override;
  void DeleteStash(const std::string& guid) override;

 private:
  Workspace& ws_;
};

}  // namespace vscm
