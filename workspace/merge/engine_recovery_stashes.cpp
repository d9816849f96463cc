/*
 * Turns the three recovery steps, stash, retrieve and delete, into requests that the workspace's
 * stash engine runs directly. It keeps no state of its own, so the caller must hold on to the GUID
 * and the returned stash between steps.
 */
#include "workspace/merge/engine_recovery_stashes.h"

#include "workspace/engine/workspace.h"

namespace vscm {

MergeRecoveryStashes::Stashed EngineRecoveryStashes::StashWorkspaceCL(
    const WorkspaceCL& cl, const std::string& guid, const std::string& description) {
  RequestStashChangeList request;
  request.StashGUID = guid;
  request.ChangeList = cl;
  request.Description = description;
  request.IsLocal = true;
  request.IsChangeListRevision = true;
  std::shared_ptr<const StashChangeListResult> result = ws_.StashChangeList(request);
  Stashed stashed;
  // No result gives an empty Stashed. Otherwise Result is passed on whatever its code, so the
  // caller can see why a stash failed.
  if (!result) return stashed;
  stashed.Stash = result->NewStashChangeList;
  stashed.Result = result;
  return stashed;
}

std::shared_ptr<const VorlenResult> EngineRecoveryStashes::RetrieveStash(
    const StashChangeList& stash, const WorkspaceCL& target) {
  RequestRetrieveStash request;
  request.Stash = stash;
  // The retrieval gives the bound changelist the revision's description, which here is the
  // recovery's own: the changelist keeps the one it had.
  StashChangeList revision = stash;
  revision.Description = target.Description;
  // The copy alone carries the changed description; request.Stash keeps the recovery's.
  request.Revision = std::move(revision);
  request.BoundChangeList = target;
  return ws_.RetrieveStash(request);
}

void EngineRecoveryStashes::DeleteStash(const std::string& guid) {
  RequestDeleteStash request;
  request.StashGUID = guid;
  (void)ws_.DeleteStash(request);
}

}  // namespace vscm
