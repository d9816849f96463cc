// MergeResolutionItemAdvance: the merge attempt on one item of a merge-resolution session
// (request kind 39). The item is copied under the session lock; the attempt (downloads, the
// user's merge program, file copies) runs on the copy without the lock, and its outcome is
// written back only when the session is still in progress and still holds the item. An
// advance-to-latest item merges the local content with its target revision (a file added here
// that the branch also has is merged two-way against the branch's copy); a reverse cherry-pick
// item merges the content before the undone change into the local content. A merged output is
// kept in the session's checkpoint folder until the session is applied. Runs on the worker and
// borrows the workspace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol/model/merge_resolution.h"
#include "protocol/model/tool.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/merge/merge_item_operations.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

class Workspace;
class WorkspaceFile;

class RequestAdvanceMergeResolutionItem
    : public MergeResolutionItemRequest<RequestKind::AdvanceMergeResolutionItem> {
 public:
  // The merge program to run; none means no tool.
  std::optional<Tool> MergeTools;
  // A MergeResolutionStrategy value; an unknown one counts as ManualCompare.
  int32_t Strategy = 0;
  // Try the tool's automatic merge before the interactive one.
  bool AutoMergeFirst = false;
};

class MergeResolutionItemAdvance {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;
  using Item = MergeResolutionSessionItem;

  explicit MergeResolutionItemAdvance(Workspace& workspace) : ws_(workspace) {}

  ResultPtr AdvanceMergeResolutionItem(RequestAdvanceMergeResolutionItem& request);

  // The attempt of an advance-to-latest item, on the work item. `add_collision`: added here and
  // on the branch; `move_edit`: moved here, edited on the branch.
  ResultPtr AdvanceMergeResolutionItem_RunMergeAttempt(RequestAdvanceMergeResolutionItem& request,
                                                       const Guid& session_id, Item& item,
                                                       bool add_collision, bool move_edit);
  // The attempt of a reverse cherry-pick item, on the work item and a copy of its session.
  ResultPtr ReverseCherryPick_RunMergeAttempt(RequestAdvanceMergeResolutionItem& request,
                                              const Guid& session_id,
                                              const MergeResolutionSession& session, Item& item);
  // Copies a revision of the file to "bases/<ItemId>.<label>.<revision><ext>" in the session's
  // checkpoint folder; `path` names it on success and is none otherwise. `request` carries the
  // download's progress.
  VorlenResult MaterializeReverseCherryPickRevision(Request& request, const Guid& session_id,
                                                    const Item& item, const WorkspaceFile* file,
                                                    uint32_t revision, const std::string& label,
                                                    std::optional<std::string>& path);
  // Downloads a revision of the item's file and stores it as the item's merge output.
  VorlenResult StageTargetRevisionAsMergeOutput(Request& request, const Guid& session_id,
                                                Item& item, uint32_t revision);
  // The value when it names a MergeResolutionStrategy, else ManualCompare.
  static MergeResolutionStrategy ResolveMergeResolutionStrategy(int32_t value);

 private:
  // Runs the external merge in place, on behalf of `carrier`, so that its status lines show
  // and a cancel of the carrier reaches the merge program's wait.
  ResultPtr RunExternalMerge(Request& carrier, const std::shared_ptr<RequestMergeAgainst>& merge);
  void LogException(const std::string& message) const;

  Workspace& ws_;
};

}  // namespace vscm
