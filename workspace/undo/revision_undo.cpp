/*
 * Undoes one submitted changelist in the local workspace, by marking its files with the opposite
 * operation or by leaving a file to a merge-resolution session when later revisions lie on top.
 * UndoRevision drives it: it finds the changelist, link and target, runs two checks that mark
 * nothing, then applies the operations one by one. An Outcome gathers the entries and session
 * files for the result, while a Journal notes the files touched or newly written. A cancel or a
 * failed step hands that journal to RollBack, which tries to take everything back.
 */
#include "workspace/undo/revision_undo.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "foundation/files/file_utils.h"
#include "foundation/files/no_follow_path.h"
#include "foundation/values/guid.h"
#include "workspace/merge/merge_planner.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Flag = WorkspaceFileFlag;
using Intent = MergeResolutionOperationIntent;
using Operation = ChangeList::Operation;
using ResultPtr = RevisionUndo::ResultPtr;

ResultPtr Answer(VorlenResult result) {
  return std::make_shared<const VorlenResult>(std::move(result));
}

// For undos that the rules turn down; a request that was run and went wrong is answered with
// ResultCode::Failed instead.
VorlenResult Refuse(std::string message) {
  return VorlenResult(ResultCode::FailedParameterValidation, std::move(message));
}

// Unset, empty and whitespace-only text all count as blank. The cast to unsigned char keeps bytes
// above 127 within what std::isspace accepts.
bool IsBlankText(const std::optional<std::string>& text) {
  return !text || std::all_of(text->begin(), text->end(),
                              [](unsigned char c) { return std::isspace(c) != 0; });
}

bool IsUndoableWord(const SharedString& word) {
  return word == "add" || word == "edit" || word == "delete";
}

// The failing call's message, else `fallback`.
std::string MessageOr(const ResultPtr& result, const std::string& fallback) {
  // A null result takes the fallback too, so callers can pass an answer on without testing it
  // first.
  return result && !IsBlankText(result->Msg) ? *result->Msg : fallback;
}

const std::vector<Operation>& OperationsOf(const ChangeList& cl) {
  // Static, so that the reference returned for a changelist without operations stays valid and
  // callers can loop without a null test.
  static const std::vector<Operation> kNone;
  return cl.O ? *cl.O : kNone;
}

// The changelist that made revision `revision` - 1 of the file; null for the first revision.
const ChangeList* PreviousRevisionChangeList(const WorkspaceFile& file, uint32_t revision) {
  // Revisions count from 1 while GetOperationAtRevision takes an index from 0: the predecessor of
  // revision 3 is revision 2, at index 1, hence revision - 2. Testing for less than 2 first keeps
  // the unsigned subtractions from wrapping.
  if (revision < 2 || revision - 1 > file.OperationCount()) return nullptr;
  const Operation* previous = file.GetOperationAtRevision(revision - 2);
  return previous ? previous->OwnerChangeList : nullptr;
}

// Turns backslashes into slashes and drops the leading ones, so "\art\a.png" becomes "art/a.png".
// The result has to be relative: appending a path with a leading slash to an fs::path would
// replace the folder instead of extending it.
std::string Trimmed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  size_t start = 0;
  while (start < text.size() && text[start] == '/') ++start;
  return text.substr(start);
}

// What the plan rules look at for one operation of the changelist.
struct PlanFacts {
  const Operation& op;
  const WorkspaceFile* file;  // null when the link does not map it
  // The head is the file's operation count, so R 3 on a file with 5 operations is below head. The
  // head fields and has_previous keep these defaults when file is null; intent depends on the
  // operation alone.
  uint32_t head = 0;
  Intent intent = Intent::Unknown;
  Intent head_intent = Intent::NoOp;
  bool has_previous = false;

  bool AtHead() const { return op.R == head; }
  bool BelowHead() const { return op.R < head; }
  bool Is(std::string_view word) const { return op.Op == word; }
  // Dereferences file without a test, so only rows placed after the one that refuses a null file
  // may call it.
  bool Has(Flag flag) const { return file->Has(flag); }
};

// One row of the plan: when it applies, and its refusal (none: the operation is accepted).
struct PlanRule {
  bool (*applies)(const PlanFacts&);
  const char* refusal;
  // The refusal ends with the operation's word and a full stop.
  bool names_word = false;
};

bool HeadIntentIn(const PlanFacts& f, std::initializer_list<Intent> intents) {
  return std::find(intents.begin(), intents.end(), f.head_intent) != intents.end();
}

// The rows in the order they are tried; the first that applies decides.
constexpr PlanRule kPlanRules[] = {
    {[](const PlanFacts& f) { return !IsUndoableWord(f.op.Op); },
     " contains an unsupported operation."},
    {[](const PlanFacts& f) { return f.file == nullptr || f.op.R == 0 || f.op.R > f.head; },
     " has an unavailable source operation."},
    {[](const PlanFacts& f) { return f.intent == Intent::Move && f.op.MD.has_value(); }, nullptr},
    {[](const PlanFacts& f) {
       // At head the file's last operation must be a Move, below head it must be an Edit. R 4 of 4
       // operations wants Move, R 4 of 6 wants Edit, and a Move that fits neither falls to the
       // refusal in the next row.
       return f.intent == Intent::Move &&
              f.head_intent == (f.AtHead() ? Intent::Move : Intent::Edit);
     },
     nullptr},
    {[](const PlanFacts& f) { return f.intent == Intent::Move; },
     " can reverse a Move only when it is still at head or its destination has a later Edit at "
     "head."},
    {[](const PlanFacts& f) {
       // This row can only refuse. A rename with a later Edit at head goes on down the table and
       // still has to pass the test for a prior revision.
       return f.intent == Intent::Rename && !(f.BelowHead() && f.head_intent == Intent::Edit);
     },
     " can reverse a Rename only when a later Edit is current head."},
    {[](const PlanFacts& f) {
       return f.Is("add") && f.BelowHead() &&
              !HeadIntentIn(f, {Intent::Add, Intent::Edit, Intent::Delete});
     },
     " cannot reverse a non-head Add unless current head is Add, Edit, or Delete."},
    {[](const PlanFacts& f) {
       // Narrower than the Add row above: an Add at head is refused here, matching ApplyOperation,
       // which sends a buried delete to a merge only under an Edit or a Delete.
       return f.Is("delete") && f.BelowHead() && !HeadIntentIn(f, {Intent::Edit, Intent::Delete});
     },
     " cannot reverse a non-head Delete unless current head is Delete or Edit."},
    {[](const PlanFacts& f) { return (f.Is("edit") || f.Is("delete")) && !f.has_previous; },
     " has no prior revision for ", true},
    {[](const PlanFacts& f) {
       // Undoing an add at head means deleting the file, so it must be on the depot and not
       // already deleted there.
       return f.Is("add") && f.AtHead() &&
              (!f.Has(Flag::PresentOnDepot) || f.Has(Flag::DeletedAtHead));
     },
     " cannot delete an absent head file."},
    {[](const PlanFacts& f) { return f.Is("delete") && f.AtHead() && !f.Has(Flag::DeletedAtHead); },
     " cannot restore a file that is present at head."},
    {[](const PlanFacts&) { return true; }, nullptr},
};

}  // namespace

// The result being built and the files left to the merge-resolution session.
struct RevisionUndo::Outcome {
  // Refers to the result that UndoRevision holds by shared pointer, so an Outcome must not outlive
  // it.
  Workspace::UndoRevisionResult& result;
  std::vector<uint64_t> session_files;  // WUIDs, once each, in changelist order
};

RevisionUndo::Entry RevisionUndo::BuildUndoEntry(const Operation& op, std::string action,
                                                 bool applied, std::optional<std::string> reason) {
  Entry entry;
  entry.RUID = op.RUID;
  entry.File = op.F;
  entry.Operation = op.Op.ToOptional();
  entry.Applied = applied;
  // Has to be worked out before reason is moved from below. Only an entry that was not applied and
  // gives a reason waits for the merge session.
  entry.RequiresMergeSession = !applied && reason.has_value();
  entry.Action = std::move(action);
  entry.Reason = std::move(reason);
  return entry;
}

// Returns the first link that matches, or null, which UndoRevision answers as an error before any
// check runs.
RepositoryLink* RevisionUndo::FindLink(const ChangeList& cl) const {
  for (RepositoryLink* link : services_.engine.Links().Links()) {
    // The branch too: two links of one repository on two branches are two histories.
    if (cl.R == link->Repository() && cl.B == link->Branch()) return link;
  }
  return nullptr;
}

// --- The checks -------------------------------------------------------------------------------

VorlenResult RevisionUndo::ValidateUndoRevisionLocalState(const ChangeList& cl,
                                                          RepositoryLink* link) {
  if (link == nullptr) return VorlenResult(ResultCode::InvalidParameters);
  // Conflicts are gathered rather than returned at the first one, so the refusal names the files
  // together, one per line.
  std::vector<std::string> lines;
  std::unordered_set<uint64_t> seen;
  for (const Operation& op : OperationsOf(cl)) {
    // Unsupported words and unmapped files are passed over here, since ValidateUndoRevisionPlan
    // runs next and refuses them with its own message. The set keeps a file with several
    // operations in the changelist from being reported twice.
    if (!IsUndoableWord(op.Op)) continue;
    WorkspaceFile* file = link->GetWorkspaceFileByRUID(op.RUID);
    if (file == nullptr || !seen.insert(file->WUID()).second) continue;
    if (!services_.engine.GetAllLocalFileOpsForWUID(file->WUID()).empty()) {
      lines.push_back(file->Name() + ": pending local file operation.");
      continue;
    }
    // Reconciled first, so that the Modified flag speaks for the disk as it is now and not for an
    // earlier look.
    services_.engine.ReconcileQuietly(*file);
    if (file->Has(Flag::Modified))
      lines.push_back(file->Name() + ": local file content is modified.");
  }
  if (lines.empty()) return VorlenResult(ResultCode::Ok);
  std::string message = "Cannot undo revision #" + std::to_string(cl.Id) +
                        " because it conflicts with local workspace changes:";
  for (const std::string& line : lines) message += "\n" + line;
  return Refuse(std::move(message));
}

// Takes each operation through kPlanRules and returns the first refusal. A row that applies
// without a refusal accepts the operation, and the inner break then moves on to the next
// operation. An empty changelist passes.
VorlenResult RevisionUndo::ValidateUndoRevisionPlan(const ChangeList& cl, RepositoryLink* link) {
  if (link == nullptr) return VorlenResult(ResultCode::InvalidParameters);
  const std::string prefix = "Undo revision #" + std::to_string(cl.Id);
  for (const Operation& op : OperationsOf(cl)) {
    PlanFacts facts{op, link->GetWorkspaceFileByRUID(op.RUID)};
    facts.intent = GetMergeResolutionOperationIntent(&op);
    if (facts.file != nullptr) {
      facts.head = facts.file->OperationCount();
      facts.head_intent = GetMergeResolutionOperationIntent(facts.file->LastOperation());
      facts.has_previous = PreviousRevisionChangeList(*facts.file, op.R) != nullptr;
    }
    for (const PlanRule& rule : kPlanRules) {
      if (!rule.applies(facts)) continue;
      if (rule.refusal == nullptr) break;
      std::string message = prefix + rule.refusal;
      // For changelist 12 with an edit at revision 1 the whole message is "Undo revision #12 has
      // no prior revision for edit."
      if (rule.names_word) message += std::string(op.Op.view()) + ".";
      return Refuse(std::move(message));
    }
  }
  return VorlenResult(ResultCode::Ok);
}

// --- The undo ---------------------------------------------------------------------------------

ResultPtr RevisionUndo::UndoRevision(RequestUndoRevision& request) {
  const uint64_t id = request.SourceChangeListId;
  if (id == 0) return Answer(VorlenResult(ResultCode::InvalidParameters, "Missing changelist id."));
  const ChangeList* cl = services_.engine.Links().GetChangeListById(id);
  if (cl == nullptr) {
    return Answer(
        VorlenResult(ResultCode::InvalidParameters, "Unknown changelist: " + std::to_string(id)));
  }
  RepositoryLink* link = FindLink(*cl);
  if (link == nullptr) {
    return Answer(VorlenResult(
        ResultCode::InvalidParameters,
        "Workspace does not reference the repository associated with this changelist."));
  }
  // A named target must still exist: the marks would otherwise file into nothing.
  std::optional<WorkspaceCL> target;
  if (request.TargetWorkspaceCL) {
    target = services_.engine.GetWorkspaceCL(request.TargetWorkspaceCL->Id);
    if (!target) {
      return Answer(VorlenResult(
          ResultCode::InvalidParameters,
          "Unknown target changelist: " + std::to_string(request.TargetWorkspaceCL->Id)));
    }
  }
  // Both checks come before the target is created or given a new description, so a refusal up to
  // here has no marks or changelist to take back.
  if (VorlenResult local = ValidateUndoRevisionLocalState(*cl, link); !local.IsOk()) {
    return Answer(std::move(local));
  }
  if (VorlenResult plan = ValidateUndoRevisionPlan(*cl, link); !plan.IsOk()) {
    return Answer(std::move(plan));
  }

  // Must be read before ResolveTargetWorkspaceCL fills target in. It later decides whether the way
  // back deletes the changelist or restores its description.
  const bool created_target = !target;
  std::optional<std::string> description =
      IsBlankText(request.Description) ? std::nullopt : request.Description;
  // Only a new changelist gets the default text; for a named target a blank description is passed
  // on as none.
  if (created_target && !description) description = "Undo revision #" + std::to_string(id);
  // `target` stays the copy taken before its description is replaced, for the way back.
  if (ResultCode code = services_.engine.ResolveTargetWorkspaceCL(target, description);
      code != ResultCode::Ok) {
    return Answer(VorlenResult(code));
  }
  // Asked before the first file is marked, so on refusal only the target itself has to be put
  // back: deleted if it was made here, else given its former description.
  if (VorlenResult guard = services_.engine.ValidateWorkspaceCLCanBeSubmitted(target->Id);
      !guard.IsOk()) {
    if (created_target) {
      (void)services_.engine.DeleteWorkspaceCL(target->Id, false);
    } else {
      (void)services_.engine.WorkspaceCLs().SetDescription(target->Id, target->Description);
    }
    return Answer(std::move(guard));
  }

  auto result = std::make_shared<Workspace::UndoRevisionResult>();
  result->SourceCLID = id;
  result->TargetCLID = target->Id;
  Outcome outcome{*result, {}};
  Journal journal;
  const std::vector<Operation>& ops = OperationsOf(*cl);
  request.Progress.Current = 0;
  // One unit more than there are operations, so the bar is not full while the merge session and
  // the saves are still to come: 3 operations leave the loop at 3 of 4.
  request.Progress.Total = static_cast<float>(ops.size() + 1);
  for (size_t i = 0; i < ops.size(); ++i) {
    // Cancel is read between operations, not inside one, and no longer once the loop has ended.
    if (request.Cancel()) {
      return RollBack(VorlenResult(ResultCode::FileTransferCanceled), journal, *target,
                      created_target);
    }
    // The optional hook sees the index and the operation before it is applied; a failure from it
    // skips the operation and rolls the undo back like a failed step.
    VorlenResult step = before_apply_ ? before_apply_(i, ops[i]) : VorlenResult(ResultCode::Ok);
    if (step.IsOk()) step = ApplyOperation(ops[i], *link, *target, outcome, journal);
    if (!step.IsOk()) return RollBack(std::move(step), journal, *target, created_target);
    request.Progress.Current = request.Progress.Current + 1.0f;
  }
  // Entries bound for the merge session count as neither applied nor skipped. The source half of a
  // move adds no entry, so it is in neither count.
  for (const Entry& entry : result->Entries) {
    if (entry.Applied) ++result->AppliedCount;
    if (!entry.Applied && !entry.RequiresMergeSession) ++result->SkippedCount;
  }
  // Opened once, after the last operation, so that it covers the whole changelist and a cancel or
  // failure in the loop leaves no session behind. If it cannot be opened, the marks already made
  // are rolled back too.
  if (!outcome.session_files.empty()) {
    VorlenResult session = OpenMergeSession(*cl, *target, outcome);
    if (!session.IsOk()) return RollBack(std::move(session), journal, *target, created_target);
  }
  (void)services_.engine.SaveWorkspaceChangeLists();
  // Nothing is rolled back from here on: a failed save is logged and the undo still answers with
  // its result.
  if (services_.engine.Parameters().SaveFileRevisions) {
    if (Status saved = services_.engine.Revisions().Save(); !saved.ok())
      services_.logger->Error(saved.message());
  }
  return result;
}

// Reverses one operation, directly when it is at head and through a merge entry when later
// revisions follow. It repeats tests the checks have made because earlier steps change the
// workspace: a second operation on a file this undo has already marked meets the
// pending-operations test, and the whole undo is rolled back.
VorlenResult RevisionUndo::ApplyOperation(const Operation& op, RepositoryLink& link,
                                          const WorkspaceCL& target, Outcome& outcome,
                                          Journal& journal) {
  const std::string word(op.Op.view());
  if (!IsUndoableWord(op.Op)) return Refuse("Unsupported operation '" + word + "'.");
  WorkspaceFile* file = link.GetWorkspaceFileByRUID(op.RUID);
  if (file == nullptr) return Refuse("File is not mapped in this workspace.");
  // The source half of a move: the move is undone through its "add" half.
  if (word == "delete" && op.MD) return VorlenResult(ResultCode::Ok);
  if (!services_.engine.GetAllLocalFileOpsForWUID(file->WUID()).empty()) {
    return Refuse("File already has pending local operations.");
  }
  services_.engine.ReconcileQuietly(*file);
  if (file->Has(Flag::Modified)) return Refuse("File has local modifications.");
  const uint32_t head = file->OperationCount();
  if (op.R < 1 || op.R > head) {
    return Refuse("Operation revision is out of range for this workspace file.");
  }
  const bool at_head = op.R == head;
  const Intent head_intent = GetMergeResolutionOperationIntent(file->LastOperation());
  const std::string head_name(MergeResolutionOperationIntentName(head_intent));
  const ChangeList* previous = PreviousRevisionChangeList(*file, op.R);

  // Leaves the file and the journal alone and returns Ok, so the loop goes on. A file with two
  // such operations gets two entries but one place in session_files.
  const auto merge = [&](std::string reason) {
    const uint64_t wuid = file->WUID();
    if (std::find(outcome.session_files.begin(), outcome.session_files.end(), wuid) ==
        outcome.session_files.end()) {
      outcome.session_files.push_back(wuid);
    }
    outcome.result.Entries.push_back(
        BuildUndoEntry(op, "reverse-cherry-pick", false, std::move(reason)));
    return VorlenResult(ResultCode::Ok);
  };
  const auto applied = [&](const char* action) {
    outcome.result.Entries.push_back(BuildUndoEntry(op, action, true, std::nullopt));
    return VorlenResult(ResultCode::Ok);
  };

  // Has to be tested before the plain add, which carries the same word: without it a move would be
  // undone by deleting its destination.
  if (word == "add" && op.MS) {
    if (!at_head) {
      if (head_intent == Intent::Edit) return merge("Requires a reverse Move/Edit merge session.");
      return Refuse("Move inversion requires a later Edit on the move destination.");
    }
    VorlenResult moved = MoveBack(op, link, *file, target, journal);
    return moved.IsOk() ? applied("move") : moved;
  }
  if (word == "add") {
    if (!at_head) {
      if (head_intent == Intent::Add || head_intent == Intent::Edit ||
          head_intent == Intent::Delete) {
        return merge("Requires a reverse Add/" + head_name + " merge session.");
      }
      return Refuse("Added revision is not followed by a supported current head operation.");
    }
    if (!file->Has(Flag::PresentOnDepot) || file->Has(Flag::DeletedAtHead)) {
      return Refuse("File is already absent at head revision.");
    }
    VorlenResult marked =
        MarkFile<RequestMarkForDelete>(*file, target, "Failed to mark file for delete.", journal);
    return marked.IsOk() ? applied("delete") : marked;
  }
  if (word == "delete") {
    if (!at_head) {
      if (head_intent == Intent::Edit || head_intent == Intent::Delete) {
        return merge("Requires a reverse Delete/" + head_name + " merge session.");
      }
      return Refuse("Deleted revision is not followed by a supported current head operation.");
    }
    if (!file->Has(Flag::DeletedAtHead)) return Refuse("File is not deleted at head revision.");
    if (previous == nullptr)
      return Refuse("No previous revision is available to restore this file.");
    // The content goes back before the mark, so that there is a file on disk to add. If the mark
    // then fails, RollBack finds the file in brought_in and can remove it. With revisions made by
    // changelists 10, 15 and 20, undoing the delete in 20 restores the state of 15.
    VorlenResult restored = RestoreContent(link, *file, previous->Id, journal);
    if (!restored.IsOk()) return restored;
    VorlenResult marked =
        MarkFile<RequestMarkForAdd>(*file, target, "Failed to mark file for add.", journal);
    return marked.IsOk() ? applied("restore+add") : marked;
  }
  // An edit, or a rename that a later edit followed.
  if (previous == nullptr) return Refuse("No previous revision is available to undo this edit.");
  if (!at_head) return merge("Requires a reverse cherry-pick merge session.");
  // Marked before the content changes, the other way round from a restored delete: a failed mark
  // leaves the old content unwritten, and a failed restore finds the file already in the journal
  // for the revert.
  VorlenResult marked =
      MarkFile<RequestMarkForEdit>(*file, target, "Failed to mark file for edit.", journal);
  if (!marked.IsOk()) return marked;
  VorlenResult restored = RestoreContent(link, *file, previous->Id, journal);
  return restored.IsOk() ? applied("edit+restore") : restored;
}

// Runs one mark request of type R for a single file and files it into the target changelist. R
// needs only the Files and WorkspaceCL members and a request type that run_in_place accepts.
template <class R>
VorlenResult RevisionUndo::MarkFile(WorkspaceFile& file, const WorkspaceCL& target,
                                    const char* fallback, Journal& journal) {
  const uint64_t wuid = file.WUID();
  // Noted before the request runs, so that a mark which fails halfway is reverted as well.
  journal.touched.push_back(wuid);
  R mark;
  mark.Files = {wuid};
  mark.WorkspaceCL = target;
  ResultPtr answer = services_.run_in_place(mark);
  if (!answer || !answer->IsOk())
    return VorlenResult(ResultCode::Failed, MessageOr(answer, fallback));
  // A mark that passed the file over recorded nothing: that is no undo of it.
  if (services_.engine.GetAllLocalFileOpsForWUID(wuid).empty())
    return VorlenResult(ResultCode::Failed, fallback);
  return VorlenResult(ResultCode::Ok);
}

// Sends the file from its present name back to its source as an ordinary move request. With a link
// at "/Game" and a move source "/art/a.png", a file now at "/Game/tex/a.png" goes to
// "/Game/art/a.png".
VorlenResult RevisionUndo::MoveBack(const Operation& op, RepositoryLink& link, WorkspaceFile& file,
                                    const WorkspaceCL& target, Journal& journal) {
  const std::optional<std::string> way_back = GetReverseMoveSourceWorkspacePath(&op, &link);
  // Tested before the journal is written, since a refusal here has changed nothing that would need
  // a revert.
  if (IsBlankText(way_back)) return Refuse("Move inversion requires the original source path.");
  const char* fallback = "Failed to reverse the move.";
  journal.touched.push_back(file.WUID());
  RequestMove move;
  move.Files = {file.WUID()};
  move.Source = file.Name();
  move.Destination = *way_back;
  move.WorkspaceCL = target;
  ResultPtr answer = services_.run_in_place(move);
  if (!answer || !answer->IsOk())
    return VorlenResult(ResultCode::Failed, MessageOr(answer, fallback));
  // An Ok answer alone is not enough: without a pending operation the move was not recorded, and
  // reporting it as applied would be false.
  if (services_.engine.GetAllLocalFileOpsForWUID(file.WUID()).empty()) {
    return VorlenResult(ResultCode::Failed, fallback);
  }
  return VorlenResult(ResultCode::Ok);
}

// The engine call hands the new session back in the request's CreatedSession, so an Ok answer
// without one still counts as a failure.
VorlenResult RevisionUndo::OpenMergeSession(const ChangeList& cl, const WorkspaceCL& target,
                                            Outcome& outcome) {
  RequestCreateMergeResolutionSession create;
  create.SourceType = MergeResolutionSessionSourceType::ReverseCherryPick;
  create.WorkspaceCLId = target.Id;
  create.SourceChangeListId = cl.Id;
  create.Files = outcome.session_files;
  create.Summary = "Undo revision #" + std::to_string(cl.Id);
  ResultPtr made = services_.engine.CreateMergeResolutionSession(create);
  if (!made) return VorlenResult(ResultCode::Failed);
  if (!made->IsOk()) return *made;
  if (!create.CreatedSession) return VorlenResult(ResultCode::Failed);
  const auto& items = create.CreatedSession->Items;
  // Counted before the next line moves the session out of the request, because items refers into
  // it.
  outcome.result.MergeSessionItemCount = items ? static_cast<int32_t>(items->size()) : 0;
  outcome.result.MergeSession = std::move(create.CreatedSession);
  return VorlenResult(ResultCode::Ok);
}

// --- Old content ------------------------------------------------------------------------------

VorlenResult RevisionUndo::RestoreContent(RepositoryLink& link, WorkspaceFile& file, uint64_t cl_id,
                                          Journal& journal) {
  // Nothing is written through a link: the old content would land where the link points.
  if (const std::string link = Utils::LinkRefusal(services_.engine.Index().RootPath(), file.Name());
      !link.empty()) {
    return VorlenResult(ResultCode::InvalidFileOperation,
                        "Cannot restore '" + file.Name() + "': " + link);
  }
  TemporaryFolder folder;  // gone when this returns, whatever happened
  std::string downloaded;
  std::string error;
  // The old content is fetched to the temporary folder first, so a failed download leaves the
  // workspace copy as it was.
  if (!TryDownloadRevisionToPath(&link, &file, cl_id, folder, downloaded, error)) {
    return VorlenResult(ResultCode::Failed, error);
  }
  const std::string path = services_.engine.Index().RootPath() + file.Name();
  std::error_code ec;
  // Has to be asked before the copy, after which the file exists either way. Only a file that was
  // absent goes into brought_in; one that was there must not be deleted by RollBack.
  const bool was_there = fs::exists(path, ec);
  if (!CopyDownloadedRevisionToWorkspace(&file, downloaded, error)) {
    return VorlenResult(ResultCode::Failed, "Failed to restore workspace file: " + error);
  }
  if (!was_there) journal.brought_in.push_back(file.WUID());
  // Brings the file's flags in line with the content just written.
  services_.engine.ReconcileQuietly(file);
  return VorlenResult(ResultCode::Ok);
}

// Syncs this one file at the given changelist into a new temporary folder and reports where it
// landed. On failure it returns false with the reason in error, and downloaded is not set.
bool RevisionUndo::TryDownloadRevisionToPath(RepositoryLink* link, WorkspaceFile* file,
                                             uint64_t cl_id, TemporaryFolder& folder,
                                             std::string& downloaded, std::string& error) {
  if (link == nullptr || file == nullptr || cl_id == 0) {
    error = "invalid download parameters";
    return false;
  }
  Result<TemporaryFolder> made =
      TemporaryFolder::Create(services_.engine.Paths().TempFolder, "undo-");
  if (!made.ok()) {
    error = made.status().message();
    return false;
  }
  // Handed to the caller before the sync runs. The path put in downloaded lies inside this folder,
  // so it is good only as long as the caller keeps the folder.
  folder = std::move(*made);
  RequestSyncToRevision sync;
  sync.Files = {file->WUID()};
  sync.ChangeListId = cl_id;
  sync.DestinationPath = folder.Path().string();
  sync.Force = true;
  sync.KeepModifiedFiles = false;
  sync.RemoveFilesNotInRevision = false;
  ResultPtr answer = services_.run_in_place(sync);
  if (!answer || !answer->IsOk()) {
    error = MessageOr(answer,
                      "Failed to download revision from changelist " + std::to_string(cl_id) + ".");
    return false;
  }
  const std::optional<std::string> path =
      ResolveDownloadedRevisionPath(folder.Path().string(), link, file);
  std::error_code ec;
  // An Ok answer from the sync does not prove that the file arrived, so the expected path is
  // checked on disk.
  if (!path || !fs::is_regular_file(*path, ec)) {
    error = "downloaded revision file was not found in temporary output.";
    return false;
  }
  downloaded = *path;
  return true;
}

// Rebuilds the place a sync gives the file under its destination: the folder, the link's workspace
// path, then the repository name. Folder "/tmp/undo-1", link "/Game" and name "/art/a.png" give
// "/tmp/undo-1/Game/art/a.png"; a link at the root adds no part.
std::optional<std::string> RevisionUndo::ResolveDownloadedRevisionPath(const std::string& folder,
                                                                       const RepositoryLink* link,
                                                                       const WorkspaceFile* file) {
  if (folder.empty() || link == nullptr || file == nullptr) return std::nullopt;
  const std::string repository_path = Trimmed(file->RepositoryFileName());
  if (IsBlankText(repository_path)) return std::nullopt;
  fs::path path(folder);
  if (const std::string link_path = Trimmed(link->WorkspacePath()); !IsBlankText(link_path)) {
    path /= link_path;
  }
  return (path / repository_path).string();
}

bool RevisionUndo::CopyDownloadedRevisionToWorkspace(const WorkspaceFile* file,
                                                     const std::string& downloaded,
                                                     std::string& error) {
  std::error_code ec;
  if (file == nullptr || downloaded.empty() || !fs::is_regular_file(downloaded, ec)) {
    error = "invalid source file for copy.";
    return false;
  }
  const fs::path target = services_.engine.Index().RootPath() + file->Name();
  // A deleted file may have lost its folder as well. Folders that already exist are not an error
  // here.
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  // Windows can refuse to replace a read-only file, which would make the rename below fail.
  Utils::RemoveReadOnlyFromFileIfPresent(target, services_.logger);
  // Whole or not at all: the old copy stays until the new one is complete beside it.
  const fs::path partial =
      target.parent_path() / ("." + target.filename().string() + "." + Guid::NewGuid().ToString());
  if (!fs::copy_file(downloaded, partial, fs::copy_options::overwrite_existing, ec) || ec) {
    Utils::RemoveFileIfPresent(partial);
    error = ec ? ec.message() : "the copy did not complete";
    return false;
  }
  // The partial copy lies in the target's own folder, so the rename stays within one file system
  // and can replace the old file in one step. On failure the partial copy is removed so that it
  // does not stay behind as a stray file.
  fs::rename(partial, target, ec);
  if (ec) {
    Utils::RemoveFileIfPresent(partial);
    error = ec.message();
    return false;
  }
  return true;
}

// --- Failure ----------------------------------------------------------------------------------

ResultPtr RevisionUndo::RollBack(VorlenResult failure, const Journal& journal,
                                 const WorkspaceCL& target, bool created_target) {
  // Stays true when the journal is empty, as after an undo that had only gathered merge entries:
  // there is nothing to revert.
  bool recovered = true;
  if (!journal.touched.empty()) {
    // The files had no pending operation before the undo: reverting them is their old state.
    RequestRevert revert;
    for (uint64_t wuid : journal.touched) {
      if (std::find(revert.Files.begin(), revert.Files.end(), wuid) == revert.Files.end()) {
        revert.Files.push_back(wuid);
      }
    }
    ResultPtr reverted = services_.run_in_place(revert);
    recovered = reverted && reverted->IsOk();
  }
  // A revert keeps an added file as an extra one; a restored file was not there before.
  for (uint64_t wuid : journal.brought_in) {
    WorkspaceFile* file = services_.engine.Index().GetWorkspaceFileByWUID(wuid);
    // This pass has to follow the revert: a file that still has a pending operation is left on
    // disk, since that operation may need its content.
    if (file == nullptr || !services_.engine.GetAllLocalFileOpsForWUID(wuid).empty()) continue;
    // The path is checked for links again before the removal. A refusal or a failed removal counts
    // as an incomplete recovery, but the remaining files are still handled.
    if (!Utils::LinkRefusal(services_.engine.Index().RootPath(), file->Name()).empty() ||
        !Utils::RemoveNoFollow(services_.engine.Index().RootPath(), file->Name()).ok()) {
      recovered = false;
    }
    services_.engine.ReconcileQuietly(*file);
  }
  // A changelist made for this undo is kept when recovery failed, because marks that could not be
  // reverted may still be filed in it.
  if (created_target && recovered) (void)services_.engine.DeleteWorkspaceCL(target.Id, false);
  // A named target gets back the description the undo replaced.
  if (!created_target)
    (void)services_.engine.WorkspaceCLs().SetDescription(target.Id, target.Description);
  (void)services_.engine.SaveWorkspaceChangeLists();
  // This answer takes the place of the original failure, so the caller learns that the workspace
  // may be left half undone.
  if (!recovered) {
    return Answer(VorlenResult(
        ResultCode::Failed, "Undo revision failed and its local recovery could not be restored."));
  }
  return Answer(std::move(failure));
}

}  // namespace vscm

namespace vscm {

// The answer is passed on as built, including the failure that a rollback returns.
std::shared_ptr<const VorlenResult> Workspace::UndoRevision(RequestUndoRevision& request) {
  return undo_->UndoRevision(request);
}

}  // namespace vscm
