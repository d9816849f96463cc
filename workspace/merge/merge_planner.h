// MergeResolutionPlanning: which files of a workspace changelist take part in a
// merge-resolution session and what each needs. Two planners exist, chosen by the session's
// source type: the advance-to-latest planner merges locally changed files towards their head
// revision; the reverse cherry-pick planner undoes every change of one submitted changelist.
// Each run fills the session's items and appends a plan snapshot that names, per item, where
// the Base, Ours, Theirs and Result sides come from, the two operation intents and the action
// required. Also the plan validations an apply or refresh runs, and the small rules (intents,
// actions, move dependency groups, reverse move paths) the undo of a revision shares. Runs on
// the workspace's worker and borrows the workspace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "protocol/model/change_list.h"
#include "protocol/model/file_operation.h"
#include "protocol/model/merge_resolution.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/fileops/pending_file_operations.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

class MergeResolutionItemFiles;
class RepositoryLink;
class Workspace;
class WorkspaceFile;

// What an operation does to a file: none is NoOp, the halves of a move are Move, an edit that
// renames is Rename; an unknown verb is Unknown. Verbs compare exactly.
MergeResolutionOperationIntent GetMergeResolutionOperationIntent(const FileOperation* op);
// A history operation's intent, read from its verb and move information alone.
MergeResolutionOperationIntent GetMergeResolutionOperationIntent(const ChangeList::Operation* op);
// What merging a local change with an incoming one needs.
MergeResolutionRequiredAction GetMergeResolutionRequiredAction(
    MergeResolutionOperationIntent local, MergeResolutionOperationIntent incoming);
// The workspace path a move's added half came from, through the link: the link's workspace
// path, "/", then the source's repository name; none without a move source or a link.
std::optional<std::string> GetReverseMoveSourceWorkspacePath(const ChangeList::Operation* op,
                                                             const RepositoryLink* link);
// The history operation at revision r of a file: none for 0, the only operation of a file
// with one, else operation r - 1.
const ChangeList::Operation* HistoryOperationAt(const WorkspaceFile& file, uint32_t revision);

class MergeResolutionPlanning;

// One way of planning a session.
class IMergeResolutionSessionPlanner {
 public:
  virtual ~IMergeResolutionSessionPlanner() = default;
  virtual VorlenResult Plan(MergeResolutionSession& session,
                            const RequestCreateMergeResolutionSession& request, bool require_items,
                            bool preserve_existing) = 0;
};

// A planner that hands the session to one planning method.
template <VorlenResult (MergeResolutionPlanning::*Method)(
    MergeResolutionSession&, const RequestCreateMergeResolutionSession&, bool, bool)>
class RoutedPlanner : public IMergeResolutionSessionPlanner {
 public:
  explicit RoutedPlanner(MergeResolutionPlanning& planning) : planning_(planning) {}
  VorlenResult Plan(MergeResolutionSession& session,
                    const RequestCreateMergeResolutionSession& request, bool require_items,
                    bool preserve_existing) override {
    return (planning_.*Method)(session, request, require_items, preserve_existing);
  }

 private:
  MergeResolutionPlanning& planning_;
};

class MergeResolutionPlanning {
 public:
  // Both borrowed; they outlive the planning.
  MergeResolutionPlanning(Workspace& workspace, MergeResolutionItemFiles& item_files)
      : ws_(workspace), item_files_(item_files) {}
  MergeResolutionPlanning(const MergeResolutionPlanning&) = delete;
  MergeResolutionPlanning& operator=(const MergeResolutionPlanning&) = delete;

  // The reverse cherry-pick planner for ReverseCherryPick, the advance-to-latest one otherwise.
  std::unique_ptr<IMergeResolutionSessionPlanner> GetMergeResolutionSessionPlanner(
      MergeResolutionSessionSourceType type);
  // Plans with the planner of the request's source type.
  VorlenResult PlanMergeResolutionSessionItems(MergeResolutionSession& session,
                                               const RequestCreateMergeResolutionSession& request,
                                               bool require_items, bool preserve_existing);
  VorlenResult PlanAdvanceToLatestSessionItems(MergeResolutionSession& session,
                                               const RequestCreateMergeResolutionSession& request,
                                               bool require_items, bool preserve_existing);
  // A reverse cherry-pick is planned once, at creation: nothing earlier is preserved.
  VorlenResult PlanReverseCherryPickSessionItems(MergeResolutionSession& session,
                                                 const RequestCreateMergeResolutionSession& request,
                                                 bool require_items, bool preserve_existing);

  // The advance-to-latest snapshot of the session's items; settles AutomaticNoOp items.
  MergeResolutionPlanSnapshot BuildMergeResolutionPlanSnapshot(MergeResolutionSession& session);
  static MergeResolutionSessionItem BuildPlannedMergeResolutionItem(const WorkspaceFile& file,
                                                                    uint32_t current_revision,
                                                                    uint32_t target_revision);
  static MergeResolutionContentReference BuildMergeResolutionContentReference(
      const WorkspaceFile& file, MergeResolutionContentSourceKind kind, uint32_t revision,
      MergeResolutionContentExistence existence);

  // "move:<smaller WUID>:<larger WUID>" for either half of a local move; none otherwise.
  std::optional<std::string> GetMergeResolutionDependencyGroupId(const WorkspaceFile* file,
                                                                 const FileOperation* op) const;
  // The file has local operations and the repository moved on (or it collides with an add).
  bool RequiresAdvanceToLatestMergeResolution(
      const WorkspaceFile* file, const PendingFileOperations::OperationList& ops) const;

  bool ValidateActiveMergeResolutionPlan(const MergeResolutionSession& session) const;
  bool ValidateMoveDependencyGroups(const MergeResolutionPlanSnapshot* snapshot) const;
  bool ValidateReverseCherryPickPlan(const MergeResolutionSession& session) const;
  // A create request that plans the session again.
  static std::shared_ptr<RequestCreateMergeResolutionSession> BuildPlannerRequestFromSession(
      const MergeResolutionSession& session);

  // The session's active snapshot; null when none.
  static const MergeResolutionPlanSnapshot* ActiveSnapshot(const MergeResolutionSession& session);

 private:
  Workspace& ws_;
  MergeResolutionItemFiles& item_files_;
};

using AdvanceToLatestPlanner =
    RoutedPlanner<&MergeResolutionPlanning::PlanAdvanceToLatestSessionItems>;
using ReverseCherryPickPlanner =
    RoutedPlanner<&MergeResolutionPlanning::PlanReverseCherryPickSessionItems>;

}  // namespace vscm
