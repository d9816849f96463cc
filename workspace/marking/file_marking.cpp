/*
 * Opens selected files for add, edit, delete or add-or-edit by running one shared course, Mark,
 * over a constant Kind row for the operation. Mark groups the selection by repository link, lets
 * the row's build function turn a link's files into operations, sends them, and records what the
 * server returns before it goes on to the next link. The build functions read the file flags and
 * append to a BuildContext made anew for each link. Operations are thus recorded link by link, and
 * a refusal at the second link leaves those of the first in place.
 */
#include "workspace/marking/file_marking.h"

#include <filesystem>
#include <system_error>

#include "foundation/files/file_utils.h"
#include "foundation/text/text.h"
#include "workspace/engine/workspace.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using Flag = WorkspaceFileFlag;
using ResultPtr = FileMarking::ResultPtr;

ResultPtr Answer(ResultCode code) { return std::make_shared<const VorlenResult>(code); }

void Advance(Request& request, float steps) {
  request.Progress.Current = request.Progress.Current + steps;
}

// What a kind's rule sees of the link group it builds for.
struct BuildContext {
  // References into Mark's loop, valid for one link group. What a rule appends to ops becomes that
  // link's request.
  Workspace& workspace;
  const RepositoryLink& link;
  const std::string& workspace_name;
  // The changelist files already opened move to (add-or-edit only).
  const WorkspaceCL& target;
  bool lock;
  std::vector<FileOperation>& ops;

  void Add(const WorkspaceFile& file, std::string verb, uint32_t revision) {
    ops.push_back(
        FileMarking::MakeOperation(link, workspace_name, file, std::move(verb), revision));
  }
  // The revision the index records for this workspace, which may be behind the head. An edit
  // builds on it, so its number is this plus one.
  uint32_t Have(const WorkspaceFile& file) const {
    return workspace.Index().GetCurrentFileRevisionNumberByWUID(file.WUID());
  }
};

// Takes a file that is on disk and either unknown to the depot or deleted at head, unless it is
// already marked for add. The presence flag has to be fresh, which is why kAdd asks for a refresh
// from the disk.
void BuildAdd(BuildContext& c, WorkspaceFile& file) {
  if (!file.Has(Flag::PresentOnWorkspace) ||
      (file.Has(Flag::PresentOnDepot) && !file.Has(Flag::DeletedAtHead)) ||
      file.Has(Flag::MarkedForAdd)) {
    return;
  }
  // An add starts at revision 1, also for a path that had revisions before it was deleted at head.
  c.Add(file, "add", 1);
}

void BuildDelete(BuildContext& c, WorkspaceFile& file) {
  if (!file.Has(Flag::PresentOnDepot) || file.Has(Flag::DeletedAtHead) ||
      file.Has(Flag::MarkedForDelete)) {
    return;
  }
  // Numbered from the file's operation count, not from the revision held here: after 4 operations
  // the delete is revision 5.
  c.Add(file, "delete", file.OperationCount() + 1);
}

void BuildEdit(BuildContext& c, WorkspaceFile& file) {
  if (!file.Has(Flag::PresentOnDepot) || file.Has(Flag::CheckedOut) ||
      file.Has(Flag::MarkedForDelete) || file.Has(Flag::DeletedAtHead)) {
    return;
  }
  // The edit names the revision it will create, the lock the one it is based on: with revision 3
  // held, the edit carries 4 and the lock 3.
  const uint32_t have = c.Have(file);
  c.Add(file, "edit", have + 1);
  if (c.lock) c.Add(file, "lock", have);
}

// The cases are tried in order and the first that builds an operation returns. A depot file with
// no other flag and revision 6 held becomes an edit at 7. With CheckedOut set as well it matches
// no building case and falls through to the changelist move at the end.
void BuildAddOrEdit(BuildContext& c, WorkspaceFile& file) {
  if (file.Has(Flag::PresentOnDepot)) {
    if (!file.Has(Flag::CheckedOut) && !file.Has(Flag::MarkedForDelete) &&
        !file.Has(Flag::DeletedAtHead) && !file.Has(Flag::HintMissing)) {
      return c.Add(file, "edit", c.Have(file) + 1);
    }
    // Needs the file on disk and no newer revision waiting, otherwise the delete at head is not
    // answered with an add.
    if (file.Has(Flag::PresentOnWorkspace) && !file.Has(Flag::NewRevisionAvailable) &&
        file.Has(Flag::DeletedAtHead)) {
      return c.Add(file, "add", 1);  // back after a delete at head
    }
    if (file.Has(Flag::HintMissing)) return c.Add(file, "delete", 1);
  } else if (file.Has(Flag::PresentOnWorkspace) && !file.Has(Flag::MarkedForAdd)) {
    return c.Add(file, "add", 1);
  }
  // Already opened: its operations only change changelist.
  if (file.Has(Flag::MarkedForAdd) || file.Has(Flag::MarkedForDelete) ||
      file.Has(Flag::CheckedOut)) {
    // Happens while building and adds nothing to the list, so a link whose selected files are all
    // open already sends no request under kAddOrEdit.
    c.workspace.MoveFilesToWorkspaceCL(file.WUID(), c.target);
  }
}

}  // namespace

// One marking operation: the files it opens and what it tells the user.
struct FileMarking::Kind {
  // At least 2, because Mark spends one unit on starting a link, one on the server's answer and
  // the remainder on applying it.
  float progress_units;   // per link
  bool refresh_presence;  // from the disk, before the rule looks at the file
  // When set, Mark resolves the target changelist before it looks at the selection. When clear, a
  // request without a target goes on with changelist 0.
  bool creates_changelist;
  // When clear, a link with no operations is skipped and the next one is still handled.
  bool sends_empty_list;  // the server then refuses it, and that answer ends the operation
  UserTextId status_building;
  UserTextId status_sending;
  UserTextId status_applied;
  bool counts_applied;  // the applied status carries "[applied/accepted]"
  DiagTextId info_sending;
  DiagTextId info_done;
  // Selects the arguments of info_done: adds and edits as two numbers, or one number of accepted
  // operations. It has to agree with the placeholders of that text.
  bool done_counts_adds_and_edits;
  // Called once per file of a link. It may append no, one or two operations.
  void (*build)(BuildContext&, WorkspaceFile&);
  std::string_view marked_as;  // the answer's message: "Marked <n> file(s) " + this
};

namespace {

using K = FileMarking::Kind;
using U = UserTextId;
using D = DiagTextId;

// The one row that refreshes presence, since BuildAdd turns away a file whose PresentOnWorkspace
// flag is not set.
constexpr K kAdd{3,
                 true,
                 true,
                 false,
                 U::None,
                 U::Workspace_Status_SendingOperationsToTheServer,
                 U::Workspace_Status_UpdatingFileOperations,
                 false,
                 D::Workspace_Log_MarkingFileSForAddToTheRepositoryBranch,
                 D::Workspace_Log_OperationSuccessfulFilesMarkedForAdd,
                 false,
                 &BuildAdd,
                 "for add"};
constexpr K kDelete{3,
                    false,
                    true,
                    true,
                    U::None,
                    U::Workspace_Status_SendingOperationsToServer,
                    U::Workspace_Status_UpdatingFileOperations,
                    false,
                    D::Workspace_Log_MarkingFileSForRemoval,
                    D::Workspace_Log_OperationSuccessfulFilesMarkedForRemoval,
                    false,
                    &BuildDelete,
                    "for delete"};
constexpr K kEdit{4,
                  false,
                  true,
                  true,
                  U::None,
                  U::None,
                  U::None,
                  false,
                  D::Workspace_Log_MarkingFilesForEdit,
                  D::Workspace_Log_OperationSuccessfulFilesMarkedForEdit,
                  false,
                  &BuildEdit,
                  "for edit"};
// Has no description to give a new changelist, so it creates none, and it skips links with nothing
// to send. An editor's save of a file that is already open can therefore succeed without a
// request.
constexpr K kAddOrEdit{4,
                       false,
                       false,
                       false,
                       U::Workspace_Status_SortingOperationsToPerform,
                       U::Workspace_Status_SubmittingOperationsToServer,
                       U::Workspace_Status_AddingFileOperations,
                       true,
                       D::Workspace_Log_MarkingFileSForAddAndOrEdit,
                       D::Workspace_Log_OperationSuccessfulFileSMarkedForAddFileSMarkedForEdit,
                       true,
                       &BuildAddOrEdit,
                       "for add or edit"};

// None leaves the status as it is, so a row without a text for some stage keeps showing the
// previous one.
void ShowStatus(Request& request, UserTextId text, std::string more = "") {
  if (text != UserTextId::None)
    request.OverrideStatusMessage(true, Text::Get(text), std::move(more));
}

}  // namespace

FileMarking::FileMarking(Workspace& workspace, const LogManager::AotLog* logger)
    : workspace_(workspace), logger_(logger) {}

FileOperation FileMarking::MakeOperation(const RepositoryLink& link, const std::string& workspace,
                                         const WorkspaceFile& file, std::string verb,
                                         uint32_t revision) {
  return FileOperation(link.Repository(), link.Branch(), link.UID(), workspace,
                       file.RepositoryFileName(), file.RUID(), std::move(verb), revision);
}

// The return value tells which form the answer had, not whether logging worked. Mark uses it to
// decide whether to save the changelists after a refusal.
bool FileMarking::LogRefusal(const LogManager::AotLog* logger, const FileOpResult& answer) {
  if (answer.Errors && !answer.Errors->empty()) {
    for (const FileOperationError& e : *answer.Errors) {
      DiagLogExtensions::DiagError(logger, DiagTextId::Workspace_Log_FileOperationErrorCode,
                                   {e.File.value_or(""), ResultCodeToString(e.ErrorCode)});
    }
    DiagLogExtensions::DiagError(logger, DiagTextId::Workspace_Log_OperationFailedOnFiles,
                                 {static_cast<int64_t>(answer.Errors->size())});
    return true;
  }
  DiagLogExtensions::DiagError(logger, DiagTextId::Workspace_Log_RequestFailed,
                               {answer.ToString()});
  return false;
}

ResultPtr FileMarking::MarkForAdd(RequestMarkForAdd& request) {
  return Mark(kAdd, request, request, request.WorkspaceCL, request.Description, false);
}

ResultPtr FileMarking::MarkForEdit(RequestMarkForEdit& request) {
  return Mark(kEdit, request, request, request.WorkspaceCL, request.Description, request.Lock);
}

ResultPtr FileMarking::MarkForDelete(RequestMarkForDelete& request) {
  return Mark(kDelete, request, request, request.WorkspaceCL, request.Description, false);
}

ResultPtr FileMarking::MarkForAddOrEdit(RequestAddOrEdit& request) {
  // Shown before Mark, whose first lengthy step for this kind is walking the selection.
  ShowStatus(request, UserTextId::Workspace_Status_DiscoveringFiles);
  return Mark(kAddOrEdit, request, request, request.WorkspaceCL, std::nullopt, false);
}

// Runs the course for one kind. It returns early with a code when the changelist cannot be
// resolved or nothing is selected, and with the server's own answer when a link is refused.
// Otherwise it returns one result gathered over all links.
ResultPtr FileMarking::Mark(const Kind& kind, Request& request, const FileSelection& selection,
                            std::optional<WorkspaceCL>& target,
                            const std::optional<std::string>& description, bool lock) {
  if (kind.creates_changelist) {
    const ResultCode code = workspace_.ResolveTargetWorkspaceCL(target, description);
    if (code != ResultCode::Ok) return Answer(code);
  }
  request.Progress.Current = 0;
  const auto groups = workspace_.Selection().GetSelectedFilesPerRepositoryLink(
      selection.Directories, selection.Files, &request);
  if (groups.empty()) return Answer(ResultCode::InvalidFileOperation);
  // Two links at 3 units make a total of 6, and each link must advance by exactly its 3 on either
  // path through the loop for the bar to end full.
  request.Progress.Total = static_cast<float>(groups.size()) * kind.progress_units;

  // Without a target, add-or-edit works in the default changelist.
  const WorkspaceCL changelist =
      target ? *target : workspace_.GetWorkspaceCL(0).value_or(WorkspaceCL());
  const std::string root = workspace_.Index().RootPath();
  auto result = std::make_shared<FileOpResult>();
  // Four counts, because one file can yield two operations. Editing one file with a lock, when
  // both are returned, gives accepted 2, marked 1 and edits 1.
  int64_t accepted = 0, adds = 0, edits = 0, marked = 0;
  for (const auto& [uid, group] : groups) {
    RepositoryLink& link = *group.Link;
    Advance(request, 1);
    ShowStatus(request, kind.status_building);
    std::vector<FileOperation> ops;
    BuildContext context{workspace_, link, workspace_.Name(), changelist, lock, ops};
    for (const auto& [wuid, file] : group.Files) {
      if (kind.refresh_presence) {
        std::error_code ec;
        // The error_code overload does not throw, so a path that cannot be examined counts as not
        // present. The root and the name are joined as they stand, so one of them has to bring the
        // separator.
        file->SetPresentOnWorkspace(fs::is_regular_file(root + file->Name(), ec));
      }
      kind.build(context, *file);
    }
    DiagLogExtensions::DiagInfo(
        logger_, kind.info_sending,
        {static_cast<int64_t>(ops.size()), link.Repository(), link.Branch()});
    if (ops.empty() && !kind.sends_empty_list) {
      // The starting unit is already spent, so this brings a skipped link to its full share.
      Advance(request, kind.progress_units - 1);
      continue;
    }
    ShowStatus(request, kind.status_sending);
    // Gives the list away. From here on the operations come from the answer, so the server decides
    // what is recorded.
    std::shared_ptr<FileOpResult> answer = workspace_.SendFileOps(link, std::move(ops));
    Advance(request, 1);
    // Ends the whole operation: later links are not asked, and the caller gets this answer in
    // place of the gathered result.
    if (answer->Code != ResultCode::Ok) {
      if (LogRefusal(logger_, *answer)) (void)workspace_.SaveWorkspaceChangeLists();
      return answer;
    }
    for (uint64_t id : answer->FileOpIDsToRemove.value_or(std::vector<uint64_t>())) {
      result->FileOpIDsToRemove->push_back(id);
    }
    // The answer is ours alone: the workspace's copy keeps its list of operations as it is, so a
    // mark of many files holds each operation once (the result does not list them again).
    const PendingFileOperations::OperationList recorded = PendingFileOperations::Share(
        std::move(answer->FileOpsToAdd).value_or(std::vector<FileOperation>()));
    // Its operations have been moved into recorded, so nothing after this point may read the
    // answer.
    answer.reset();
    int64_t applied = 0;
    for (const Workspace::FileOpPtr& op : recorded) {
      (void)workspace_.AddFileOp(&link, op, target ? target->Id : 0);
      ++applied;
      ++accepted;
      // A lock accompanies an edit of the same file, so counting it would report that file twice.
      if (op->Op != "lock") ++marked;
      if (op->Op == "add") ++adds;
      if (op->Op == "edit") {
        ++edits;
        // Done after the server's acceptance, so a refused edit leaves the file read-only. An
        // operation whose RUID matches no file of the link is still recorded and counted.
        if (const WorkspaceFile* file = link.GetWorkspaceFileByRUID(op->RUID)) {
          Utils::RemoveReadOnlyFromFileIfPresent(root + file->Name(), logger_);
        }
      }
      // Repeated for each operation, so the text runs from 1/3 to 3/3 when three were returned.
      if (kind.counts_applied) {
        ShowStatus(request, kind.status_applied,
                   Text::Get(UserTextId::Workspace_Status_ProgressCountTotal,
                             {applied, static_cast<int64_t>(recorded.size())}));
      }
    }
    if (!kind.counts_applied) ShowStatus(request, kind.status_applied);
    // With the two units spent above this completes the link: 1 + 1 + 2 for a kind of 4.
    Advance(request, kind.progress_units - 2);
  }
  (void)workspace_.SaveWorkspaceChangeLists();
  if (kind.done_counts_adds_and_edits) {
    DiagLogExtensions::DiagInfo(logger_, kind.info_done, {adds, edits});
  } else {
    DiagLogExtensions::DiagInfo(logger_, kind.info_done, {accepted});
  }
  // Reads "Marked 1 file for edit" or "Marked 0 files for add". Zero is a success here, when no
  // link had anything to send.
  result->Msg = "Marked " + std::to_string(marked) + (marked == 1 ? " file " : " files ") +
                std::string(kind.marked_as);
  return result;
}

// The workspace's marking calls pass straight to marking_, which answers before they return.
ResultPtr Workspace::MarkForAdd(RequestMarkForAdd& request) {
  return marking_->MarkForAdd(request);
}
ResultPtr Workspace::MarkForEdit(RequestMarkForEdit& request) {
  return marking_->MarkForEdit(request);
}
ResultPtr Workspace::MarkForDelete(RequestMarkForDelete& request) {
  return marking_->MarkForDelete(request);
}
ResultPtr Workspace::MarkForAddOrEdit(RequestAddOrEdit& request) {
  return marking_->MarkForAddOrEdit(request);
}

}  // namespace vscm
