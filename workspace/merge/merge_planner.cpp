/*
 * Builds the items and the plan snapshot of a merge-resolution session, and later tells whether
 * that plan still fits the workspace. Both ways of planning turn operations into intents and
 * derive a required action from them: one sets pending operations against a file's newer
 * revisions, the other works out how to undo a change list. Items and plan entries are tied by
 * SessionItemId, and ActivePlanSnapshotId names the snapshot that validation reads. Validation
 * computes move groups and revisions again and compares them with the stored ones. Locking and
 * saving the session are left to the caller.
 */
#include "workspace/merge/merge_planner.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "foundation/text/text.h"
#include "workspace/engine/workspace.h"
#include "workspace/merge/merge_item_files.h"
#include "workspace/merge/merge_session_store.h"

namespace vscm {
namespace {

using Intent = MergeResolutionOperationIntent;
using Action = MergeResolutionRequiredAction;
using Kind = MergeResolutionContentSourceKind;
using Existence = MergeResolutionContentExistence;
using Item = MergeResolutionSessionItem;

// Intent by verb; `moved` is the intent when the operation carries the move half the verb can
// have (a source for "add", a destination for "delete" and "edit").
struct IntentRow {
  std::string_view verb;
  bool move_source;  // which move member turns the row to `moved`
  Intent plain;
  Intent moved;
};
// A verb missing here becomes Unknown, and the reverse planner skips operations with any verb but
// these three.
constexpr IntentRow kIntents[] = {
    {"add", true, Intent::Add, Intent::Move},
    {"delete", false, Intent::Delete, Intent::Move},
    {"edit", false, Intent::Edit, Intent::Rename},
};

// Only the move member that belongs to the verb counts: "edit" with a destination is a Rename, but
// "add" with a destination and no source stays a plain Add. No verb gives NoOp, an unlisted one
// Unknown.
Intent IntentOf(const std::optional<std::string_view>& verb, bool has_source,
                bool has_destination) {
  if (!verb) return Intent::NoOp;
  for (const IntentRow& row : kIntents) {
    if (row.verb != *verb) continue;
    return (row.move_source ? has_source : has_destination) ? row.moved : row.plain;
  }
  return Intent::Unknown;
}

// The required action, first matching row; anything else needs a structural decision.
struct ActionRow {
  std::initializer_list<Intent> local;
  // The lists live as long as the table only because braces initialise these members directly;
  // with a constructor that takes lists, they would point at arrays already gone.
  std::initializer_list<Intent> incoming;
  Action action;
};
// The pairs have a direction: a local Rename against an incoming Edit is a ContentMerge, while a
// local Edit against an incoming Rename matches no row and needs a decision.
const ActionRow kActions[] = {
    {{Intent::Edit}, {Intent::Add, Intent::Edit}, Action::ContentMerge},
    {{Intent::Delete}, {Intent::Delete}, Action::AutomaticNoOp},
    {{Intent::Rename, Intent::Move}, {Intent::Edit}, Action::ContentMerge},
};

bool In(std::initializer_list<Intent> set, Intent i) {
  return std::find(set.begin(), set.end(), i) != set.end();
}

// The reversals this version can plan: the source operation's intent, the head operations it
// may meet, the operation word of the refusal (none for the move's own text), and what the
// reversal needs.
struct ReversalRow {
  Intent source;
  std::initializer_list<Intent> heads;
  const char* word;  // null: the move refusal
};
// NoOp and Unknown appear in none of the head lists, so a file without a usable head operation is
// refused for each of these sources.
const ReversalRow kReversals[] = {
    {Intent::Edit, {Intent::Add, Intent::Edit, Intent::Delete}, "edit"},
    {Intent::Delete, {Intent::Edit, Intent::Delete}, "delete"},
    {Intent::Rename, {Intent::Edit}, "rename"},
    {Intent::Move, {Intent::Edit}, nullptr},
    {Intent::Add, {Intent::Add, Intent::Edit, Intent::Delete}, "add"},
};

// The intents' names, by value, as refusals show them.
constexpr const char* kIntentNames[] = {"Unknown", "NoOp",   "Add", "Edit",
                                        "Delete",  "Rename", "Move"};

const char* IntentName(Intent i) {
  // The table's order must follow the enum's numeric values; a value past its end is shown as
  // "Unknown" instead of reading outside the array.
  const auto index = static_cast<size_t>(i);
  return index < std::size(kIntentNames) ? kIntentNames[index] : "Unknown";
}

// The refusal of a reversal this version cannot plan; none when it can.
std::optional<std::string> ReversalRefusal(Intent source, Intent head, const std::string& name) {
  // Each source has one row, so the first match decides. Undoing an Edit under a Rename head gives
  // the refusal with "edit", the file name and "Rename". A source without a row is not refused
  // here.
  for (const ReversalRow& row : kReversals) {
    if (row.source != source) continue;
    if (In(row.heads, head)) return std::nullopt;
    if (row.word == nullptr) {
      return Text::Get(UserTextId::Workspace_MergeResolution_Error_CannotReverseMoveUnsupported,
                       {name});
    }
    return Text::Get(UserTextId::Workspace_MergeResolution_Error_CannotReverseOperationUnsupported,
                     {std::string(row.word), name, std::string(IntentName(head))});
  }
  return std::nullopt;
}

// Null when the file has no directory or its directory has no link, so callers check before use.
RepositoryLink* LinkOf(const WorkspaceFile& file) {
  return file.Directory() ? file.Directory()->GetRepositoryLink() : nullptr;
}

// The id has to be read before the snapshot is moved into the list. Earlier snapshots stay there;
// only the active id decides which one counts.
void AppendSnapshot(MergeResolutionSession& session, MergeResolutionPlanSnapshot snapshot) {
  if (!session.PlanSnapshots) session.PlanSnapshots.emplace();
  session.ActivePlanSnapshotId = snapshot.SnapshotId;
  session.PlanSnapshots->push_back(std::move(snapshot));
}

VorlenResult Refused() { return VorlenResult(ResultCode::FailedParameterValidation); }

}  // namespace

// --- Rules ------------------------------------------------------------------------------------

MergeResolutionOperationIntent GetMergeResolutionOperationIntent(const FileOperation* op) {
  // No pending operation at all means NoOp, the same answer as for an operation without a verb.
  if (op == nullptr) return Intent::NoOp;
  return IntentOf(op->Op ? std::optional<std::string_view>(*op->Op) : std::nullopt,
                  op->MS.has_value(), op->MD.has_value());
}

MergeResolutionOperationIntent GetMergeResolutionOperationIntent(const ChangeList::Operation* op) {
  if (op == nullptr) return Intent::NoOp;
  return IntentOf(op->Op ? std::optional<std::string_view>(op->Op.view()) : std::nullopt,
                  op->MS.has_value(), op->MD.has_value());
}

MergeResolutionRequiredAction GetMergeResolutionRequiredAction(Intent local, Intent incoming) {
  for (const ActionRow& row : kActions) {
    if (In(row.local, local) && In(row.incoming, incoming)) return row.action;
  }
  return Action::ManualStructuralResolution;
}

// Joins the link's workspace path and the move source with exactly one slash: "/main/" and
// "/src/a.txt" give "/main/src/a.txt". No value comes back without an operation, a link or a
// source name that has more than white space.
std::optional<std::string> GetReverseMoveSourceWorkspacePath(const ChangeList::Operation* op,
                                                             const RepositoryLink* link) {
  if (op == nullptr || !op->MS || !op->MS->File || link == nullptr) return std::nullopt;
  std::string_view file = *op->MS->File;
  if (file.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  std::string_view base = link->WorkspacePath();
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
  while (!file.empty() && (file.front() == '/' || file.front() == '\\')) file.remove_prefix(1);
  return std::string(base) + "/" + std::string(file);
}

// Revisions count from 1 while the lookup counts from 0, so revision 5 reads entry 4. Without the
// test for 0 the unsigned subtraction would wrap to 4294967295.
const ChangeList::Operation* HistoryOperationAt(const WorkspaceFile& file, uint32_t revision) {
  if (revision == 0) return nullptr;
  return file.GetOperationAtRevision(revision - 1);
}

// --- Planners ---------------------------------------------------------------------------------

std::unique_ptr<IMergeResolutionSessionPlanner>
MergeResolutionPlanning::GetMergeResolutionSessionPlanner(MergeResolutionSessionSourceType type) {
  // Any type other than ReverseCherryPick lands in the advance-to-latest planner, so a new source
  // type needs its own branch here.
  if (type == MergeResolutionSessionSourceType::ReverseCherryPick) {
    return std::make_unique<ReverseCherryPickPlanner>(*this);
  }
  return std::make_unique<AdvanceToLatestPlanner>(*this);
}

// The planner is picked by the request's source type, whereas the advance-to-latest snapshot
// records the session's, so the two have to agree.
VorlenResult MergeResolutionPlanning::PlanMergeResolutionSessionItems(
    MergeResolutionSession& session, const RequestCreateMergeResolutionSession& request,
    bool require_items, bool preserve_existing) {
  return GetMergeResolutionSessionPlanner(request.SourceType)
      ->Plan(session, request, require_items, preserve_existing);
}

// Gives the undecided starting state. The planners then overwrite it, either with an earlier
// item's resolution or with Resolved and Auto where a reversal needs no decision.
Item MergeResolutionPlanning::BuildPlannedMergeResolutionItem(const WorkspaceFile& file,
                                                              uint32_t current_revision,
                                                              uint32_t target_revision) {
  Item item;
  item.WorkspaceRelativePath = file.Name();
  item.WUID = file.WUID();
  item.CurrentRevision = current_revision;
  item.TargetRevision = target_revision;
  item.Status = MergeResolutionItemStatus::Pending;
  item.NeedsAcceptStep = false;
  item.StrategyUsed = MergeResolutionStrategy::ManualCompare;
  return item;
}

MergeResolutionContentReference MergeResolutionPlanning::BuildMergeResolutionContentReference(
    const WorkspaceFile& file, Kind kind, uint32_t revision, Existence existence) {
  MergeResolutionContentReference ref;
  ref.SourceKind = kind;
  // Without a link the repository and branch stay unset, and the reference is still returned with
  // the file's RUID and path.
  if (const RepositoryLink* link = LinkOf(file)) {
    ref.Repository = link->Repository();
    ref.Branch = link->Branch();
  }
  ref.FileRUID = file.RUID();
  ref.Path = file.Name();
  ref.Revision = revision;
  ref.Existence = existence;
  return ref;
}

// Gives both halves of a move the same id, so that they can be recognised as belonging together. A
// rename carried by an "edit" gets none, and neither does a move whose partner is not found under
// this file's own link.
std::optional<std::string> MergeResolutionPlanning::GetMergeResolutionDependencyGroupId(
    const WorkspaceFile* file, const FileOperation* op) const {
  if (op == nullptr || op->Op == "edit" || file == nullptr) return std::nullopt;
  // The source is preferred over the destination, and 0 stands for no partner.
  // ValidateMoveDependencyGroups picks the partner in the same order, so change both together.
  const uint64_t other = op->MS ? op->MS->UID : op->MD ? op->MD->UID : 0;
  if (other == 0) return std::nullopt;
  const RepositoryLink* link = ws_.GetRepositoryLinkForWorkspacePath(file->Name());
  const WorkspaceFile* partner = link ? link->GetWorkspaceFileByRUID(other) : nullptr;
  if (partner == nullptr) return std::nullopt;
  // Sorting makes the id independent of the side asked: WUIDs 40 and 12 give "move:12:40" from
  // either file.
  const uint64_t a = std::min(file->WUID(), partner->WUID());
  const uint64_t b = std::max(file->WUID(), partner->WUID());
  return "move:" + std::to_string(a) + ":" + std::to_string(b);
}

// True when the file has pending operations and the workspace is behind the head, or when a plain
// local add meets a file the repository already has. With workspace and head both at 4, a local
// edit needs nothing, but a local add does.
bool MergeResolutionPlanning::RequiresAdvanceToLatestMergeResolution(
    const WorkspaceFile* file, const PendingFileOperations::OperationList& ops) const {
  if (file == nullptr || ops.empty()) return false;
  const uint32_t head = file->OperationCount();
  if (file->Has(WorkspaceFileFlag::NewRevisionAvailable) ||
      ws_.Index().GetCurrentFileRevisionNumberByWUID(file->WUID()) < head) {
    return true;
  }
  // Without any history there is nothing an add could collide with.
  if (head == 0) return false;
  const ChangeList::Operation* at_head = HistoryOperationAt(*file, head);
  if (!at_head || !(at_head->Op == "add" || at_head->Op == "edit" || at_head->Op == "delete")) {
    return false;
  }
  // A plain local add of a file the repository has: an add collision.
  return std::any_of(ops.begin(), ops.end(), [](const PendingFileOperations::OperationPtr& op) {
    // An add with a move source has the intent Move and is therefore no collision.
    return GetMergeResolutionOperationIntent(op.get()) == Intent::Add;
  });
}

// Plans the change list's files towards their head revisions. With `preserve_existing`, earlier
// items are matched by WUID and may hand over their resolution; an item whose file no longer needs
// a merge drops out of the session.
VorlenResult MergeResolutionPlanning::PlanAdvanceToLatestSessionItems(
    MergeResolutionSession& session, const RequestCreateMergeResolutionSession& request,
    bool require_items, bool preserve_existing) {
  // Holds copies, because the emplace below destroys the old items before they are compared.
  std::map<uint64_t, Item> earlier;
  if (preserve_existing && session.Items) {
    for (auto& item : *session.Items) {
      if (item && item->WUID != 0) earlier.emplace(item->WUID, *item);  // the first one wins
    }
  }
  session.Items.emplace();
  const std::optional<WorkspaceCL> cl =
      request.WorkspaceCLId == 0 ? std::nullopt : ws_.GetWorkspaceCL(request.WorkspaceCLId);
  if (!cl) return VorlenResult(ResultCode::InvalidParameters);
  for (uint64_t wuid : cl->GetCopyOfAllFileWUIDs()) {
    const WorkspaceFile* file = ws_.Index().GetWorkspaceFileByWUID(wuid);
    if (file == nullptr) continue;
    const PendingFileOperations::OperationList ops = ws_.GetAllLocalFileOpsForWUID(wuid);
    if (ops.empty() || !RequiresAdvanceToLatestMergeResolution(file, ops)) continue;
    Item item = BuildPlannedMergeResolutionItem(
        *file, ws_.Index().GetCurrentFileRevisionNumberByWUID(wuid), file->OperationCount());
    if (auto it = earlier.find(wuid); it != earlier.end()) {
      const Item& before = it->second;
      // The id and checkpoint survive even when the resolution does not, so a later reset still
      // restores the content saved first.
      item.ItemId = before.ItemId;
      item.CheckpointRef = before.CheckpointRef;
      // A resolved item keeps its resolution and target when the repository moved on; an
      // unresolved one is planned again towards the new head.
      const bool keep_target = before.TargetRevision != item.TargetRevision &&
                               before.Status == MergeResolutionItemStatus::Resolved &&
                               before.TargetRevision != 0;
      // Say the head is now 7 and the earlier target was 5. A resolved item stays at 5 with its
      // resolution; a pending one moves to 7 and starts undecided. If the earlier target is 7
      // already, its state is carried over whatever the status.
      if (keep_target) item.TargetRevision = before.TargetRevision;
      if (keep_target || before.TargetRevision == item.TargetRevision) {
        item.Status = before.Status;
        item.StrategyUsed = before.StrategyUsed;
        item.StructuralResolution = before.StructuralResolution;
        item.LastErrorCode = before.LastErrorCode;
        item.LastErrorMessage = before.LastErrorMessage;
        item.MergeOutputFile = before.MergeOutputFile;
        item.NeedsAcceptStep = before.NeedsAcceptStep;
        item.ResolvedSourceMD5 = before.ResolvedSourceMD5;
        item.ResolvedSourceFileSize = before.ResolvedSourceFileSize;
        item.ResolvedOutputMD5 = before.ResolvedOutputMD5;
        item.ResolvedOutputFileSize = before.ResolvedOutputFileSize;
      }
    }
    // Copies the file only when no checkpoint was carried over. Doing it on every planning would
    // replace the original content with whatever a resolution has since written to the workspace.
    if (!item.CheckpointRef) item_files_.SaveMergeResolutionItemCheckpoint(session, item);
    session.Items->push_back(std::move(item));
  }
  MergeResolutionSessionStore::RecalculateMergeResolutionSessionStats(&session);
  if (require_items && session.Items->empty()) return Refused();
  AppendSnapshot(session, BuildMergeResolutionPlanSnapshot(session));
  // Counted again because building the snapshot can turn items into Resolved; the count above
  // serves the refusal.
  MergeResolutionSessionStore::RecalculateMergeResolutionSessionStats(&session);
  return VorlenResult(ResultCode::Ok);
}

// Takes the session as mutable because it settles items both sides deleted. An item whose file is
// not in the index gets no plan entry, so FindPlanItem returns null for it.
MergeResolutionPlanSnapshot MergeResolutionPlanning::BuildMergeResolutionPlanSnapshot(
    MergeResolutionSession& session) {
  MergeResolutionPlanSnapshot snapshot;
  snapshot.SourceType = session.SourceType;
  snapshot.SourceRef = session.SourceRef;
  snapshot.Items.emplace();
  if (!session.Items) return snapshot;
  for (auto& slot : *session.Items) {
    if (!slot) continue;
    Item& item = *slot;
    const WorkspaceFile* file = ws_.Index().GetWorkspaceFileByWUID(item.WUID);
    if (file == nullptr) continue;
    MergeResolutionPlanItem plan;
    plan.SessionItemId = item.ItemId;
    plan.WorkspaceFileWUID = item.WUID;
    plan.WorkspaceChangeListId = session.WorkspaceCLId;
    // With the workspace at 3 and the target at 5, Base is revision 3, Ours the workspace content
    // based on 3, and Theirs revision 5. Result is absent until something is produced.
    plan.Base = BuildMergeResolutionContentReference(*file, Kind::RepositoryRevision,
                                                     item.CurrentRevision, Existence::Present);
    plan.Ours = BuildMergeResolutionContentReference(*file, Kind::Workspace, item.CurrentRevision,
                                                     Existence::Present);
    plan.Theirs = BuildMergeResolutionContentReference(*file, Kind::RepositoryRevision,
                                                       item.TargetRevision, Existence::Present);
    plan.Result =
        BuildMergeResolutionContentReference(*file, Kind::SessionCheckpoint, 0, Existence::Absent);
    const PendingFileOperations::OperationList ops = ws_.GetAllLocalFileOpsForWUID(item.WUID);
    // The first pending operation alone decides the local intent and the move group, while the ids
    // of all operations with a nonzero SID are recorded.
    const FileOperation* local = ops.empty() ? nullptr : ops.front().get();
    plan.LocalIntent = GetMergeResolutionOperationIntent(local);
    // Only the operation at the target revision is read, not those between the current revision
    // and the target.
    const ChangeList::Operation* incoming = HistoryOperationAt(*file, item.TargetRevision);
    plan.IncomingIntent = GetMergeResolutionOperationIntent(incoming);
    if (incoming && incoming->Op == "delete") plan.Theirs->Existence = Existence::Deleted;
    plan.RequiredAction = GetMergeResolutionRequiredAction(plan.LocalIntent, plan.IncomingIntent);
    plan.DependencyGroupId = GetMergeResolutionDependencyGroupId(file, local);
    for (const auto& op : ops) {
      if (op->SID != 0) plan.LocalOperationIds->push_back(op->SID);
    }
    if (plan.RequiredAction == Action::AutomaticNoOp) {
      // Both sides deleted the file: nothing is left to decide.
      item.Status = MergeResolutionItemStatus::Resolved;
      item.NeedsAcceptStep = false;
      item.MergeOutputFile.reset();
      item.LastErrorCode = ResultCode::Ok;
      item.LastErrorMessage.reset();
      // The recorded fingerprints belonged to an earlier resolution and have no meaning once the
      // merge output is forgotten.
      MergeResolutionItemFiles::ClearResolvedItemFingerprints(item);
    }
    snapshot.Items->push_back(std::move(plan));
  }
  return snapshot;
}

// Plans the undoing of each add, delete and edit in the source change list. One file that cannot
// be planned ends the whole planning, and the snapshot is appended only at the end, so a refusal
// leaves the active plan id as it was.
VorlenResult MergeResolutionPlanning::PlanReverseCherryPickSessionItems(
    MergeResolutionSession& session, const RequestCreateMergeResolutionSession& request,
    bool require_items, bool /*preserve_existing*/) {
  if (request.SourceChangeListId == 0 || request.WorkspaceCLId == 0) {
    return VorlenResult(ResultCode::InvalidParameters);
  }
  const ChangeList* source = ws_.Links().GetChangeListById(request.SourceChangeListId);
  const std::optional<WorkspaceCL> cl = ws_.GetWorkspaceCL(request.WorkspaceCLId);
  RepositoryLink* link = nullptr;
  if (source != nullptr) {
    // The first link with the source's repository and branch supplies all files; a change list
    // from a branch that is not linked is refused.
    for (RepositoryLink* candidate : ws_.Links().Links()) {
      if (source->R == candidate->Repository() && source->B == candidate->Branch()) {
        link = candidate;
        break;
      }
    }
  }
  if (source == nullptr || !cl || link == nullptr) return Refused();

  session.Items.emplace();
  MergeResolutionPlanSnapshot snapshot;
  snapshot.SourceType = MergeResolutionSessionSourceType::ReverseCherryPick;
  snapshot.SourceRef = session.SourceRef;
  snapshot.Items.emplace();
  // Holds WUIDs; an empty set means that no file is filtered out.
  const std::unordered_set<uint64_t> only(request.Files.begin(), request.Files.end());
  static const std::vector<ChangeList::Operation> kNone;
  for (const ChangeList::Operation& op : source->O ? *source->O : kNone) {
    if (!(op.Op == "add" || op.Op == "delete" || op.Op == "edit")) continue;
    // Only a deleting half is Move with a destination. A rename also has one but has its own
    // intent, so it is not skipped.
    const Intent undone = GetMergeResolutionOperationIntent(&op);
    // The deleting half of a move is planned with its adding half.
    if (undone == Intent::Move && op.MD) continue;
    const WorkspaceFile* file = link->GetWorkspaceFileByRUID(op.RUID);
    // Comes before the filter because the WUID is known only through the file. A file outside the
    // requested ones can therefore refuse the plan too.
    if (file == nullptr || op.R == 0 || op.R > file->OperationCount()) return Refused();
    if (!only.empty() && !only.contains(file->WUID())) continue;
    // Pending operations would mix with the reversal; ValidateReverseCherryPickPlan insists on the
    // same condition later.
    if (!ws_.GetAllLocalFileOpsForWUID(file->WUID()).empty()) return Refused();

    // Undoing an edit made in revision 5 aims at revision 4, and undoing the add in revision 1
    // aims at 0, meaning no content. A move keeps its own revision.
    const uint32_t target = undone == Intent::Move ? op.R : (op.R == 0 ? 0 : op.R - 1);
    const uint32_t current = ws_.Index().GetCurrentFileRevisionNumberByWUID(file->WUID());
    Item item = BuildPlannedMergeResolutionItem(*file, current, target);
    // The head here is the operation at the revision the workspace has, not the newest one in the
    // repository. Revision 0 or one beyond the history gives NoOp, which ReversalRefusal turns
    // down.
    const Intent head = current == 0 || current > file->OperationCount()
                            ? Intent::NoOp
                            : GetMergeResolutionOperationIntent(HistoryOperationAt(*file, current));
    if (std::optional<std::string> refusal = ReversalRefusal(undone, head, file->Name())) {
      return VorlenResult(ResultCode::FailedParameterValidation, *refusal);
    }
    // Must agree with the required action chosen below: ContentMerge and
    // ManualStructuralResolution go with Pending, AutomaticNoOp with Resolved. Undoing a Delete is
    // automatic, and so is undoing an Add unless the head is an Edit.
    const bool manual = undone == Intent::Edit || undone == Intent::Rename ||
                        undone == Intent::Move || (undone == Intent::Add && head == Intent::Edit);
    item.Status = manual ? MergeResolutionItemStatus::Pending : MergeResolutionItemStatus::Resolved;
    item.StrategyUsed =
        manual ? MergeResolutionStrategy::ManualCompare : MergeResolutionStrategy::Auto;
    item_files_.SaveMergeResolutionItemCheckpoint(session, item);

    MergeResolutionPlanItem plan;
    plan.SessionItemId = item.ItemId;
    plan.WorkspaceFileWUID = item.WUID;
    plan.WorkspaceChangeListId = session.WorkspaceCLId;
    // Validation looks the source operation up again by this change list id and intent, and
    // BuildPlannerRequestFromSession recovers the id from here.
    plan.ReverseCherryPick = MergeResolutionReverseCherryPickContext{source->Id, undone, target};
    // The local side is the operation that undoes the source one.
    plan.LocalIntent = undone == Intent::Move ? Intent::Move
                       : op.Op == "add"       ? Intent::Delete
                       : op.Op == "delete"    ? Intent::Add
                                              : Intent::Edit;
    plan.IncomingIntent = head;
    // These two cases must be tested before the general Edit branch. Undoing an Add under an Edit
    // head is stored as local Delete against incoming Edit, for which the structural table allows
    // KeepDeletion or KeepServer.
    if ((undone == Intent::Add && head == Intent::Edit) ||
        (undone == Intent::Edit && head == Intent::Delete)) {
      plan.RequiredAction = Action::ManualStructuralResolution;
    } else if (undone == Intent::Edit || undone == Intent::Rename || undone == Intent::Move) {
      plan.RequiredAction = Action::ContentMerge;
    } else {
      plan.RequiredAction = Action::AutomaticNoOp;
    }
    // Base names the undone revision itself, not the workspace's, because validation finds the
    // source operation by this RUID and revision.
    plan.Base = BuildMergeResolutionContentReference(
        *file, Kind::RepositoryRevision, op.R,
        op.Op == "delete" ? Existence::Deleted : Existence::Present);
    plan.Ours = BuildMergeResolutionContentReference(
        *file, Kind::Workspace, current,
        file->Has(WorkspaceFileFlag::DeletedAtHead) ? Existence::Deleted : Existence::Present);
    plan.Theirs = BuildMergeResolutionContentReference(
        *file, Kind::RepositoryRevision, target,
        op.Op == "add" ? Existence::Absent : Existence::Present);
    plan.Result =
        BuildMergeResolutionContentReference(*file, Kind::SessionCheckpoint, 0, Existence::Absent);
    session.Items->push_back(std::move(item));
    snapshot.Items->push_back(std::move(plan));
  }
  if (require_items && session.Items->empty()) return Refused();
  AppendSnapshot(session, std::move(snapshot));
  MergeResolutionSessionStore::RecalculateMergeResolutionSessionStats(&session);
  return VorlenResult(ResultCode::Ok);
}

// --- Validation -------------------------------------------------------------------------------

const MergeResolutionPlanSnapshot* MergeResolutionPlanning::ActiveSnapshot(
    const MergeResolutionSession& session) {
  // The result points into the session, so do not hold it while a snapshot is appended. It is null
  // when no id is set or no stored snapshot has that id.
  if (session.ActivePlanSnapshotId.IsEmpty() || !session.PlanSnapshots) return nullptr;
  for (const auto& snapshot : *session.PlanSnapshots) {
    if (snapshot && snapshot->SnapshotId == session.ActivePlanSnapshotId) return &*snapshot;
  }
  return nullptr;
}

std::shared_ptr<RequestCreateMergeResolutionSession>
MergeResolutionPlanning::BuildPlannerRequestFromSession(const MergeResolutionSession& session) {
  auto request = std::make_shared<RequestCreateMergeResolutionSession>();
  request->SourceType = session.SourceType;
  request->WorkspaceCLId = session.WorkspaceCLId;
  request->Summary = session.Summary;
  const MergeResolutionPlanSnapshot* active = ActiveSnapshot(session);
  if (session.SourceType == MergeResolutionSessionSourceType::ReverseCherryPick && active &&
      active->Items) {
    // The source change list is taken from the first plan entry that names one, since all entries
    // of a reverse plan are built from the same change list.
    for (const auto& plan : *active->Items) {
      if (plan && plan->ReverseCherryPick && plan->ReverseCherryPick->SourceChangeListId != 0) {
        request->SourceChangeListId = plan->ReverseCherryPick->SourceChangeListId;
        break;
      }
    }
  }
  return request;
}

// A plan holds while each entry still belongs to the session's change list and its file is still
// in it; reverse sessions have their own checks. An advance-to-latest plan without entries fails
// in the move check.
bool MergeResolutionPlanning::ValidateActiveMergeResolutionPlan(
    const MergeResolutionSession& session) const {
  if (session.ActivePlanSnapshotId.IsEmpty() || !session.PlanSnapshots) return false;
  if (session.SourceType == MergeResolutionSessionSourceType::ReverseCherryPick) {
    return ValidateReverseCherryPickPlan(session);
  }
  const MergeResolutionPlanSnapshot* active = ActiveSnapshot(session);
  const std::optional<WorkspaceCL> cl =
      session.WorkspaceCLId == 0 ? std::nullopt : ws_.GetWorkspaceCL(session.WorkspaceCLId);
  if (active == nullptr || !cl) return false;
  const std::vector<uint64_t> files = cl->GetCopyOfAllFileWUIDs();
  if (files.empty()) return false;
  if (active->Items) {
    for (const auto& plan : *active->Items) {
      if (!plan || plan->WorkspaceChangeListId != session.WorkspaceCLId ||
          std::find(files.begin(), files.end(), plan->WorkspaceFileWUID) == files.end()) {
        return false;
      }
    }
  }
  return ValidateMoveDependencyGroups(active);
}

// Rebuilds each stored group id from the operations pending now, first from the planned file and
// then from its partner. If "move:12:40" was stored and file 40 has lost its half of the move, the
// plan no longer holds. Entries without a group are passed over.
bool MergeResolutionPlanning::ValidateMoveDependencyGroups(
    const MergeResolutionPlanSnapshot* snapshot) const {
  if (snapshot == nullptr || !snapshot->Items || snapshot->Items->empty()) return false;
  for (const auto& plan : *snapshot->Items) {
    if (!plan || !plan->DependencyGroupId ||
        plan->DependencyGroupId->find_first_not_of(" \t\r\n") == std::string::npos) {
      continue;
    }
    const WorkspaceFile* file = ws_.Index().GetWorkspaceFileByWUID(plan->WorkspaceFileWUID);
    const PendingFileOperations::OperationList ops =
        ws_.GetAllLocalFileOpsForWUID(plan->WorkspaceFileWUID);
    const FileOperation* half = nullptr;
    for (const auto& op : ops) {
      // Any pending operation may match, not just the first one that planning used.
      if (GetMergeResolutionDependencyGroupId(file, op.get()) == plan->DependencyGroupId) {
        half = op.get();
        break;
      }
    }
    if (half == nullptr || file == nullptr) return false;
    const uint64_t other_ruid = half->MS ? half->MS->UID : half->MD ? half->MD->UID : 0;
    const RepositoryLink* link = LinkOf(*file);
    const WorkspaceFile* other = link ? link->GetWorkspaceFileByRUID(other_ruid) : nullptr;
    if (other == nullptr) return false;
    const PendingFileOperations::OperationList other_ops =
        ws_.GetAllLocalFileOpsForWUID(other->WUID());
    const bool paired = std::any_of(other_ops.begin(), other_ops.end(), [&](const auto& op) {
      return GetMergeResolutionDependencyGroupId(other, op.get()) == plan->DependencyGroupId;
    });
    if (!paired) return false;
  }
  return true;
}

// Checks that the stored plan still describes the source change list and that the workspace has
// not moved since. A snapshot with no item list passes, unlike in the advance-to-latest check.
bool MergeResolutionPlanning::ValidateReverseCherryPickPlan(
    const MergeResolutionSession& session) const {
  const MergeResolutionPlanSnapshot* active = ActiveSnapshot(session);
  if (active == nullptr || session.WorkspaceCLId == 0 ||
      !ws_.GetWorkspaceCL(session.WorkspaceCLId)) {
    return false;
  }
  if (!active->Items) return true;
  for (const auto& plan : *active->Items) {
    if (!plan || !plan->Base || !plan->ReverseCherryPick) return false;
    const Item* item = nullptr;
    if (session.Items) {
      for (const auto& candidate : *session.Items) {
        if (candidate && candidate->ItemId == plan->SessionItemId) {
          item = &*candidate;
          break;
        }
      }
    }
    if (item == nullptr) return false;
    const MergeResolutionContentReference& base = *plan->Base;
    const ChangeList* source =
        ws_.Links().GetChangeListById(plan->ReverseCherryPick->SourceChangeListId);
    if (source == nullptr || !source->O) return false;
    // RUID, revision and intent must match on one and the same operation; a match spread over
    // several operations does not count.
    const bool undone_there =
        std::any_of(source->O->begin(), source->O->end(), [&](const auto& op) {
          return op.RUID == base.FileRUID && op.R == base.Revision &&
                 GetMergeResolutionOperationIntent(&op) ==
                     plan->ReverseCherryPick->SourceOperationIntent;
        });
    if (!undone_there) return false;
    const WorkspaceFile* file = nullptr;
    for (RepositoryLink* link : ws_.Links().Links()) {
      if (base.Repository == link->Repository() && base.Branch == link->Branch()) {
        file = link->GetWorkspaceFileByRUID(base.FileRUID);
        break;
      }
    }
    if (file == nullptr) return false;
    // The item was planned against one exact revision and a file without pending operations. If it
    // was planned at revision 4 and the workspace now has 5, or if an edit is pending, the session
    // has to be planned again.
    if (ws_.Index().GetCurrentFileRevisionNumberByWUID(file->WUID()) != item->CurrentRevision ||
        !ws_.GetAllLocalFileOpsForWUID(file->WUID()).empty()) {
      return false;
    }
  }
  return true;
}

}  // namespace vscm
