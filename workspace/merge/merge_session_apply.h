// MergeResolutionSessionApply: turns the resolutions of a merge-resolution session into
// workspace changes (request kind 44). Accepted merge outputs are copied over the workspace
// files, structural choices become reverts and add, edit or delete marks in the session's
// workspace changelist, and the items of an undone changelist become the operations that undo
// it. The changelist is put aside as a recovery stash first; when a step fails, the stash is
// retrieved to put the workspace back. Either way the session ends: it leaves the list, and the
// request gets the copy as it ended. Built per request: it is given its services
// (MergeApplyServices) and borrows the request, whose progress the downloads report.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/model/merge_resolution.h"
#include "protocol/model/workspace_cl.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/engine/engine_services.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

class Workspace;
class WorkspaceFile;

// What the engine gives an apply; everything it names outlives the apply.
struct MergeApplyServices {
  // The engine's request-level entry points: the sessions, the model, the links, the
  // recovery stashes and the pulls of revisions.
  Workspace& engine;
  InPlaceRun run_in_place;
};

class RequestApplyMergeResolutionSession
    : public MergeResolutionSessionRequest<RequestKind::ApplyMergeResolutionSession> {
 public:
  // The session as it ended; set once the apply got past finding it.
  std::optional<MergeResolutionSession> Session;
};

// What the apply does for one session item; copied from the item and its plan.
struct MergeResolutionApplyAction {
  Guid SessionItemId;
  uint64_t WUID = 0;
  std::optional<std::string> WorkspaceRelativePath;
  uint32_t TargetRevision = 0;
  MergeResolutionStrategy StrategyUsed = MergeResolutionStrategy::ManualCompare;
  // None when the active plan has no item for it.
  MergeResolutionRequiredAction RequiredAction = MergeResolutionRequiredAction::None;
  MergeResolutionStructuralResolution StructuralResolution =
      MergeResolutionStructuralResolution::None;
  bool NeedsAcceptStep = false;
  std::optional<std::string> MergeOutputFile;
};

struct MergeResolutionApplyActionResult {
  // None means the step answered nothing, which counts as a failure.
  std::optional<VorlenResult> Result = VorlenResult(ResultCode::Ok);
  uint32_t Revision = 0;  // the file's current revision after the step
  bool Applied = false;   // the workspace is in the resolved state for this item
  Guid SessionItemId;
};

class MergeResolutionSessionApply {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;
  using Session = MergeResolutionSession;
  using Item = MergeResolutionSessionItem;
  using Action = MergeResolutionApplyAction;
  using ActionResult = MergeResolutionApplyActionResult;

  // `request` is borrowed for the apply and carries the progress of the downloads.
  MergeResolutionSessionApply(MergeApplyServices services, Request& request)
      : services_(std::move(services)), request_(request) {}

  ResultPtr ApplyMergeResolutionSession(RequestApplyMergeResolutionSession& request);

  // One action per item, in item order; empty for no session or no items.
  static std::vector<Action> BuildMergeResolutionApplyActions(const Session* session);
  ActionResult ExecuteMergeResolutionApplyAction(const Session& session, const Action* action);
  VorlenResult ApplyMergeResolutionAutomaticNoOp(const Action* action);
  // The accepted merge output copied over the file, which then has the item's target revision.
  VorlenResult AdvanceMergeResolutionItem_AcceptMergeResult(Item* item);
  // The file keeps its content and counts as having the item's target revision.
  VorlenResult ApplyMergeResolutionItem_UseCurrent(Item* item);
  // The action carries a structural decision of an advance to the latest revision.
  static bool CanApply(const Action& action);
  ActionResult ApplyAdvanceToLatestStructuralResolution(const Session& session,
                                                        const Action& action);
  ActionResult ApplyReverseCherryPickResolution(const Session& session, const Action& action);

 private:
  // Ok with the item settled when the file now has `target`; Failed with `failure` on it else.
  VorlenResult SettledAtRevision(Item& item, uint32_t target, UserTextId failure);
  // The revert of the file alone: plain, or to `revision` (keeping the disk copy when asked).
  VorlenResult RevertFile(uint64_t wuid, std::optional<uint32_t> revision, bool keep_file);
  // Marks the file with the mark request R into the changelist; Failed when nothing was
  // recorded for it.
  template <class R>
  VorlenResult MarkFile(uint64_t wuid, const WorkspaceCL& cl);
  // Copies `from` over the file (through a name beside it) and reconciles it.
  VorlenResult CopyOverFile(WorkspaceFile& file, const std::string& from);
  // Downloads the target revision into the workspace and forces the file's revision to it.
  VorlenResult KeepServerRevision(WorkspaceFile& file, uint32_t revision);
  // The merge output of a move edit copied to the move's destination.
  ActionResult CopyToMoveDestination(const Action& action);
  // The content of the revision before the undone one, put back; false with `error`.
  bool RestorePriorRevision(WorkspaceFile& file, uint32_t previous_revision, std::string& error);
  void LogException(const std::string& message) const;

  const MergeApplyServices services_;
  Request& request_;
};

}  // namespace vscm
