// MergeResolutionItemOperations: the operations on one item of a merge-resolution session that
// need no merge program: keeping the current workspace content (advance-to-latest sessions),
// recording a structural choice against the table of choices each pair of intents allows, and
// withdrawing a resolution with the workspace file put back to its checkpoint. The session
// lock is held only to read and to write back. Runs on the worker and borrows the workspace.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "protocol/model/merge_resolution.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

class Workspace;

// The request of an operation on one item; filled on success with deep copies.
template <RequestKind K>
class MergeResolutionItemRequest : public MergeResolutionSessionRequest<K> {
 public:
  Guid ItemId;
  std::optional<MergeResolutionSession> Session;
  std::optional<MergeResolutionSessionItem> Item;
};

class RequestUseCurrentMergeResolutionItem
    : public MergeResolutionItemRequest<RequestKind::UseCurrentMergeResolutionItem> {
 public:
  std::optional<std::string> Note;  // kept as the item's message; blank means none
};

class RequestResolveStructuralMergeResolutionItem
    : public MergeResolutionItemRequest<RequestKind::ResolveStructuralMergeResolutionItem> {
 public:
  MergeResolutionStructuralResolution Resolution = MergeResolutionStructuralResolution::None;
};

using RequestResetMergeResolutionItem =
    MergeResolutionItemRequest<RequestKind::ResetMergeResolutionItem>;

class MergeResolutionItemOperations {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  explicit MergeResolutionItemOperations(Workspace& workspace) : ws_(workspace) {}

  ResultPtr UseCurrentMergeResolutionItem(RequestUseCurrentMergeResolutionItem& request);
  ResultPtr ResolveStructuralMergeResolutionItem(
      RequestResolveStructuralMergeResolutionItem& request);
  ResultPtr ResetMergeResolutionItem(RequestResetMergeResolutionItem& request);

  // Whether a structural choice fits the intents of the item's plan.
  static bool IsStructuralChoiceAllowed(MergeResolutionOperationIntent local,
                                        MergeResolutionOperationIntent incoming,
                                        MergeResolutionStructuralResolution choice);
  // The item's plan item in the session's active snapshot; null when none.
  static const MergeResolutionPlanItem* FindPlanItem(const MergeResolutionSession& session,
                                                     const Guid& item_id);

 private:
  Workspace& ws_;
};

}  // namespace vscm
