// The commands that look back at submitted history and at the pending operations: the history
// of files or of a directory, one submitted changelist with its operations, everyone's pending
// operations filtered by user and file, and the undo of a submitted changelist.
#include "helper/commands/history_commands.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/crypto/uid.h"
#include "foundation/files/application_data_path.h"
#include "foundation/text/unicode_text.h"
#include "helper/commands/internal/command_steps.h"
#include "helper/core/command_table.h"
#include "helper/core/helper_paths.h"
#include "helper/core/result_builders.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/change_list_records.h"
#include "helper/records/undo_revision_records.h"
#include "helper/records/workspace_selection_records.h"
#include "workspace/undo/undo_revision_result.h"

namespace vscm {
namespace {

using ResultPtr = WorkspaceHelper::ResultPtr;

using command_steps::EqualsIgnoreCase;
using command_steps::IsBlank;
using command_steps::ParseChangeListId;
using command_steps::Trimmed;
using HistoryEntry = GetHistoryResult::HistoryEntry;

// An entry carrying what the changelist says of itself.
HistoryEntry EntryOf(const ChangeList& cl) {
  // Only what the changelist itself knows is set here. BuildFileHistory adds the operation,
  // revision and file size afterwards, while the entries of a directory history leave those three
  // at their defaults.
  HistoryEntry entry;
  entry.CLID = cl.Id;
  entry.TimeStamp = cl.T;
  entry.User = cl.U.ToOptional();
  entry.Workspace = cl.W.ToOptional();
  entry.Branch = cl.B.ToOptional();
  entry.Description = cl.D;
  return entry;
}

// Newest first: time stamp, then changelist id, then revision, each descending; equal entries
// keep their order. At most `count` stay.
void OrderNewestFirst(std::vector<HistoryEntry>& entries, int32_t count) {
  // The changelist id settles equal time stamps: with stamps 5, 5 and 8 on changelists 7, 9 and 3,
  // the order becomes 3, 9, 7. Sorting has to come before the cut below, or the entries dropped
  // would not be the oldest.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) {
                     if (a.TimeStamp != b.TimeStamp) return a.TimeStamp > b.TimeStamp;
                     if (a.CLID != b.CLID) return a.CLID > b.CLID;
                     return a.Revision > b.Revision;
                   });
  if (entries.size() > static_cast<size_t>(std::max(count, 0))) entries.resize(count);
}

// The paths "GetHistory" was asked for, trimmed, each once whatever its letter case; or the
// refusal of a blank one.
struct HistoryTargets {
  std::vector<std::string> paths;
  // Null when every path was acceptable. It has to be tested before `paths` is used, since a
  // refusal can leave that list empty, and an empty list otherwise means a directory request.
  ResultPtr refusal;
};

// `File` and `Files` may come together, with `File` placed first. The first spelling of a path
// wins: "a.txt" with the list "A.TXT ", "b.txt" gives "a.txt", "b.txt". Because duplicates are
// gone before ProcessGetHistory counts the paths, "a.txt" with only "A.TXT" is answered as a
// single file.
HistoryTargets GatherHistoryPaths(const GetHistoryParams& params) {
  HistoryTargets targets;
  std::vector<std::string> raw;
  if (params.File) {
    if (IsBlank(params.File)) {
      targets.refusal = HelperResults::InvalidParameters("Missing required option: file");
      return targets;
    }
    raw.push_back(*params.File);
  }
  if (params.Files) {
    for (const std::string& path : *params.Files) {
      if (Trimmed(path).empty()) {
        targets.refusal = HelperResults::InvalidParameters("Missing required option: files");
        return targets;
      }
      raw.push_back(path);
    }
  }
  std::unordered_set<std::string> seen;
  for (const std::string& path : raw) {
    std::string trimmed = Trimmed(path);
    if (seen.insert(Utils::ToLowerInvariant(trimmed)).second) {
      targets.paths.push_back(std::move(trimmed));
    }
  }
  // An empty list with no `File` beside it must be refused here. Otherwise the caller would see no
  // paths and answer with the history of the workspace root.
  if (params.Files && targets.paths.empty())
    targets.refusal = HelperResults::InvalidParameters("no files were specified.");
  return targets;
}

// True when a repository link maps the folder of that workspace name.
bool IsUnderSomeLink(Workspace& ws, const std::string& name) {
  // Both sides of the prefix test are lowered, so a path typed in another letter case than the
  // link's folder still counts as mapped.
  const std::string lowered = Utils::ToLowerInvariant(name);
  for (const RepositoryLink* link : ws.Links().Links()) {
    if (RepositoryLink::IsPathPrefix(Utils::ToLowerInvariant(link->WorkspacePath()), lowered)) {
      return true;
    }
  }
  return false;
}

// The file histories, on the workspace thread; the refusal of a path no link maps.
ResultPtr FillFileHistories(Workspace& ws, const std::vector<std::string>& paths,
                            const std::string& root, int32_t count, GetHistoryResult& answer) {
  // One bad path fails the whole request: the histories already pushed for earlier paths are
  // dropped, because the caller returns the refusal in place of `answer`.
  for (const std::string& path : paths) {
    // Only a path that a link maps gets a file record; one the workspace has not seen yet
    // then has an empty history.
    const std::optional<std::string> name = HelperPaths::NormalizeWorkspacePath(root, path);
    WorkspaceFile* file = nullptr;
    if (name && IsUnderSomeLink(ws, *name)) file = ws.Index().GetWorkspaceFile(*name, nullptr);
    if (!file) return HelperResults::InvalidParameters("File not found in workspace: " + path);
    answer.FileHistories->push_back(BuildFileHistory(*file, count));
  }
  // A single file's revisions also go into the flat `Entries` list, the one a directory history
  // fills. They are copied, so the file's own history keeps them too. With several files the
  // revisions appear only under each file.
  if (answer.FileHistories->size() == 1) {
    const auto& revisions = *answer.FileHistories->front().Revisions;
    answer.Entries->insert(answer.Entries->end(), revisions.begin(), revisions.end());
  }
  return nullptr;
}

// The UID the directory history keys a folder by: 0 for the workspace root, else that of "/"
// and the folder's path below the root.
uint64_t DirectoryHistoryUID(const std::string& directory, const std::string& root) {
  // `directory` must already lie within `root`, and both must be normalized the same way, because
  // the root is cut off by its length without comparing the text. For root "C:/ws" and directory
  // "C:/ws/Src/Art/", `below` goes from "/Src/Art/" to "Src/Art", and the UID is that of
  // "/Src/Art". Stripping the outer slashes and adding one back gives the same key whether or not
  // the root ends with a slash.
  if (EqualsIgnoreCase(directory, root)) return 0;
  std::string below = directory.size() > root.size() ? directory.substr(root.size()) : "";
  if (Trimmed(below).empty()) return 0;
  for (char& c : below) {
    if (c == '\\') c = '/';
  }
  const size_t first = below.find_first_not_of('/');
  const size_t last = below.find_last_not_of('/');
  below = first == std::string::npos ? "" : below.substr(first, last - first + 1);
  return Utils::GenerateUID("/" + below);
}

// The changelists that touched the folder, on the workspace thread.
void FillDirectoryHistory(Workspace& ws, uint64_t uid, int32_t count, GetHistoryResult& answer) {
  std::vector<HistoryEntry> entries;
  std::unordered_set<uint64_t> seen;
  for (uint64_t id : ws.DirectoryHistory().GetChangeListHistoryForDirectory(uid)) {
    // Repeated ids are dropped before the list is cut to `count`, so they take no places from
    // other changelists. An id for which the links hold no changelist is left out without an
    // error.
    if (id == 0 || !seen.insert(id).second) continue;
    if (const ChangeList* cl = ws.Links().GetChangeListById(id)) entries.push_back(EntryOf(*cl));
  }
  OrderNewestFirst(entries, count);
  answer.Entries->insert(answer.Entries->end(), entries.begin(), entries.end());
}

// Everything that can be judged from the request alone is checked before the refresh, so a bad
// request is refused without waiting for it. The history is read only after the refresh has
// succeeded, and on the worker, which owns the workspace model.
ResultPtr ProcessGetHistory(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<GetHistoryParams>(helper, json, "GetHistory");
  if (!params) return HelperResults::InvalidRequestData();
  if (params->Directory && (params->File || params->Files)) {
    return HelperResults::InvalidParameters("file and directory cannot both be specified.");
  }
  // Both kinds of history pass this number to OrderNewestFirst as the most entries to keep, per
  // file when there are several files.
  if (params->Count < 1)
    return HelperResults::InvalidParameters("Invalid value for: count (expected an integer > 0).");
  HistoryTargets targets = GatherHistoryPaths(*params);
  if (targets.refusal) return targets.refusal;

  const std::string root = helper.WorkspaceRoot();
  auto answer = std::make_shared<GetHistoryResult>(ResultCode::Ok);
  uint64_t directory_uid = 0;
  if (targets.paths.empty()) {
    // Neither files nor a directory: the workspace root.
    const std::string directory = params->Directory.value_or(root);
    if (Trimmed(directory).empty())
      return HelperResults::InvalidParameters("Missing required option: directory");
    // The containment test and the length-based cut in DirectoryHistoryUID need both paths in the
    // same form, so the root is normalized along with the directory. `TargetPath` below still
    // echoes the directory as it was given.
    const std::string normalized = Utils::NormalizePathForWorkspaceInference(directory);
    const std::string normalized_root = Utils::NormalizePathForWorkspaceInference(root);
    if (!Utils::IsPathWithinRootForWorkspaceInference(normalized, normalized_root)) {
      return HelperResults::InvalidParameters("Directory is not within this workspace.");
    }
    directory_uid = DirectoryHistoryUID(normalized, normalized_root);
    answer->TargetType = "directory";
    answer->TargetPath = directory;
  } else {
    answer->TargetType = targets.paths.size() == 1 ? "file" : "files";
    if (targets.paths.size() == 1) answer->TargetPath = targets.paths.front();
  }

  // A failed refresh ends the command here, unlike in ProcessShowRevision and ProcessListOps,
  // which go on with what the workspace already has.
  ResultPtr refreshed = helper.QueueAndWait(std::make_shared<RequestRefreshWorkspace>());
  if (!refreshed) return HelperResults::Failed();
  if (!refreshed->IsOk()) return refreshed;

  // The lambda captures locals by reference, so it relies on having finished by the time
  // RunOnWorker returns.
  return helper.RunOnWorker([&](Workspace& ws) -> ResultPtr {
    // A branch the server refuses has no history to show: its refusal is the answer, not an
    // empty list.
    if (const std::optional<ResultCode> refused = ws.Links().FirstRefusal()) {
      return HelperResults::WithCode(*refused);
    }
    if (!targets.paths.empty()) {
      if (ResultPtr refused = FillFileHistories(ws, targets.paths, root, params->Count, *answer)) {
        return refused;
      }
    } else {
      FillDirectoryHistory(ws, directory_uid, params->Count, *answer);
    }
    return answer;
  });
}

// A copy of the changelist with each operation's file named by its repository path, from the
// first link of the changelist's repository; none when the workspace maps no such link.
struct RevisionCopy {
  // Together the two fields tell three cases apart. Not known means the changelist has not been
  // received and a refresh may help; known without a copy means no link maps its repository; known
  // with a copy is success.
  bool known = false;
  std::optional<ChangeList> changelist;
};

// Called up to twice on the same `copy` by ProcessShowRevision. A miss leaves `changelist` empty,
// so the second look starts from the same state as the first.
void CopyRevision(Workspace& ws, uint64_t id, RevisionCopy& copy) {
  const ChangeList* live = ws.Links().GetChangeListById(id);
  copy.known = live != nullptr;
  if (!live) return;
  const RepositoryLink* link = nullptr;
  for (const RepositoryLink* candidate : ws.Links().Links()) {
    if (live->R == candidate->Repository()) {
      link = candidate;
      break;
    }
  }
  if (!link) return;
  // The workspace's own record stays as it is: the names go on a copy.
  ChangeList changelist = *live;
  if (changelist.O) {
    for (ChangeList::Operation& op : *changelist.O) {
      // The copy leaves the worker with the answer, so its operations must not keep pointers into
      // the workspace's live model.
      op.OwnerChangeList = nullptr;
      // An operation whose RUID has no file in this link keeps the name it came with.
      if (const WorkspaceFile* file = link->GetWorkspaceFileByRUID(op.RUID)) {
        op.F = file->RepositoryFileName();
      }
    }
  }
  copy.changelist = std::move(changelist);
}

// The local record is tried first, and a refresh is made only when the changelist is missing, so
// showing a known changelist does not wait for one. After the second look a changelist still
// missing is reported as unknown.
ResultPtr ProcessShowRevision(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<ShowRevisionParams>(helper, json, "ShowRevisionParams");
  if (!params) return HelperResults::InvalidRequestData();
  if (IsBlank(params->CLID)) return HelperResults::InvalidParameters("missing CLID");
  const std::optional<uint64_t> id = ParseChangeListId(params->CLID);
  if (!id) return HelperResults::InvalidParameters("invalid CLID");

  RevisionCopy copy;
  // `look` returns null on success and hands its finding over through `copy`. Any result that
  // RunOnWorker gives back is therefore a failure and is returned as it is.
  auto look = [&](Workspace& ws) -> ResultPtr {
    CopyRevision(ws, *id, copy);
    return nullptr;
  };
  if (ResultPtr failed = helper.RunOnWorker(look)) return failed;
  if (!copy.known) {
    // Not received yet: fetch what the server has, whatever that gives, and look again.
    (void)helper.QueueAndWait(std::make_shared<RequestRefreshWorkspace>());
    if (ResultPtr failed = helper.RunOnWorker(look)) return failed;
  }
  if (!copy.known) return HelperResults::InvalidParameters("unknown revision");
  if (!copy.changelist) {
    return HelperResults::InvalidParameters(
        "Workspace does not reference the repository associated with this changelist");
  }
  auto answer = std::make_shared<ShowRevisionResult>();
  // The operations have to be taken before the changelist is moved into `Revision` below. This is
  // a copy, so they appear in both places. A changelist without an operation list gives an empty
  // list, which keeps the size read on the next line valid.
  answer->Operations = copy.changelist->O.value_or(std::vector<ChangeList::Operation>());
  answer->OperationCount = static_cast<int32_t>(answer->Operations->size());
  answer->Revision = std::move(copy.changelist);
  return answer;
}

ResultPtr ProcessListOps(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<ListOpsParams>(helper, json, "ListOpsParams");
  if (!params) return HelperResults::InvalidRequestData();
  const PendingOperationFilter filter(params->Users, params->FileContains);
  // The outcome of the refresh is ignored on purpose: if it fails, the operations already known
  // are still listed.
  if (params->Refresh) {
    (void)helper.QueueAndWait(std::make_shared<RequestRefreshFileOperations>());
  }
  auto answer = std::make_shared<ListOpsResult>();
  return helper.RunOnWorker([&](Workspace& ws) -> ResultPtr {
    // Every link's operations, everyone's, in the links' order.
    for (const RepositoryLink* link : ws.Links().Links()) {
      for (const Workspace::FileOpPtr& op : ws.FileOps().OfLink(link->UID())) {
        // Null entries are skipped first, since the filter takes a reference. The count is set
        // after the loops and so covers only the operations kept.
        if (op && filter.Keeps(*op)) answer->Operations->emplace_back(*op);
      }
    }
    answer->OperationCount = static_cast<int32_t>(answer->Operations->size());
    return answer;
  });
}

// The helper's view of an engine entry.
UndoRevisionEntry EntryOf(const Workspace::UndoRevisionResult::Entry& entry) {
  UndoRevisionEntry out;
  out.RUID = entry.RUID;
  out.File = entry.File;
  out.Operation = entry.Operation;
  out.Applied = entry.Applied;
  out.RequiresMergeSession = entry.RequiresMergeSession;
  out.Action = entry.Action;
  out.Reason = entry.Reason;
  return out;
}

// The source and target are resolved first, then the undo is queued and awaited, and the lists for
// the answer are read last so that they show the workspace after the undo.
ResultPtr ProcessUndoRevision(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<UndoRevisionParams>(helper, json, "UndoRevisionParams");
  if (!params) return HelperResults::InvalidRequestData();
  if (IsBlank(params->CLID)) return HelperResults::InvalidParameters("missing clid");
  const std::optional<uint64_t> source = ParseChangeListId(params->CLID);
  // Zero is refused as a source, while a target of "0" below is accepted and means that no target
  // was chosen.
  if (!source || *source == 0) return HelperResults::InvalidParameters("invalid clid");
  std::optional<WorkspaceCL> target;
  // A blank target or "0" leaves `target` empty, and the request is queued that way. Other text
  // must both parse and name a changelist of the loaded workspace, so a well-formed id can still
  // be refused as unknown.
  if (!IsBlank(params->TargetCLID)) {
    const std::string text = Trimmed(params->TargetCLID);
    if (text != "0") {
      const std::optional<uint64_t> id = ParseChangeListId(text);
      if (!id) return HelperResults::InvalidParameters("invalid target clid");
      target = helper.LoadedWorkspace().GetWorkspaceCL(*id);
      if (!target) return HelperResults::InvalidParameters("unknown target changelist: " + text);
    }
  }
  auto request = std::make_shared<RequestUndoRevision>();
  request->SourceChangeListId = *source;
  request->TargetWorkspaceCL = target;
  request->Description = params->Description;
  ResultPtr done = helper.QueueAndWait(request);
  if (!done) return HelperResults::Failed();
  if (!done->IsOk()) return done;

  auto answer = std::make_shared<UndoRevisionResult>();
  answer->Code = done->Code;
  answer->Msg = done->Msg;
  // Two types share this name: the engine's is nested in Workspace, and the one built above is the
  // helper's answer. If the engine's result is of another type, the ids come from the request,
  // with 0 standing for no target, and the counts and entries keep their defaults.
  if (const auto* undo = dynamic_cast<const Workspace::UndoRevisionResult*>(done.get())) {
    answer->SourceCLID = undo->SourceCLID;
    answer->TargetCLID = undo->TargetCLID;
    answer->AppliedCount = undo->AppliedCount;
    answer->SkippedCount = undo->SkippedCount;
    answer->MergeSessionItemCount = undo->MergeSessionItemCount;
    for (const auto& entry : undo->Entries) answer->Entries->push_back(EntryOf(entry));
    if (undo->MergeSession) answer->MergeSession = undo->MergeSession->CloneMe();
  } else {
    answer->SourceCLID = *source;
    answer->TargetCLID = target ? target->Id : 0;
  }
  ResultPtr built = helper.RunOnWorker([&](Workspace& ws) -> ResultPtr {
    answer->ChangeLists = HelperResults::FetchAllChangelists(ws);
    HelperResults::ListPendingOperationsIfShown(helper, ws, answer->RepositoryFileOps);
    return answer;
  });
  // A null result means the lists could not be gathered. The command then reports failure even
  // though the undo itself has already succeeded.
  return built ? built : HelperResults::Failed();
}

constexpr HelperCommandRow kRows[] = {
    {"ListOps", ProcessListOps},
    {"GetHistory", ProcessGetHistory},
    {"ShowRevision", ProcessShowRevision},
    {"UndoRevision", ProcessUndoRevision},
};

}  // namespace

// All operations are collected before sorting and cutting, because the index order is not assumed
// to be the newest-first order. With 10 usable operations and a count of 3, all 10 are built and
// the 3 newest stay.
GetHistoryResult::FileHistory BuildFileHistory(const WorkspaceFile& file, int32_t count) {
  GetHistoryResult::FileHistory history;
  history.WUID = file.WUID();
  history.Name = file.Name();
  std::vector<HistoryEntry> entries;
  for (uint32_t index = 0; index < file.OperationCount(); ++index) {
    const ChangeList::Operation* op = file.GetOperationAtRevision(index);
    // The time stamp and changelist id that the sort needs come from the owning changelist, so an
    // operation without one cannot be placed and is left out.
    if (!op || !op->OwnerChangeList) continue;
    HistoryEntry entry = EntryOf(*op->OwnerChangeList);
    entry.Operation = op->Op.ToOptional();
    entry.Revision = op->R;
    entry.FileSize = op->FS;
    entries.push_back(std::move(entry));
  }
  OrderNewestFirst(entries, count);
  // Set even when there are no entries, because FillFileHistories dereferences `Revisions` without
  // testing it.
  history.Revisions = std::move(entries);
  return history;
}

PendingOperationFilter::PendingOperationFilter(const std::optional<std::string>& users,
                                               const std::optional<std::string>& file_contains)
    : file_part_(Trimmed(file_contains)) {
  const std::string text = Trimmed(users);
  std::unordered_set<std::string> seen;
  size_t start = 0;
  // The text "dev1, ,DEV1,art" yields "dev1" and "art": the blank piece is dropped and "DEV1" is
  // already in `seen`. After a trailing comma `start` equals the size, which substr still accepts
  // and which gives one empty piece; the step past it then ends the loop.
  while (!text.empty() && start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = Trimmed(text.substr(start, comma - start));
    if (!piece.empty() && seen.insert(Utils::ToLowerInvariant(piece)).second) {
      users_.push_back(std::move(piece));
    }
    start = comma + 1;
  }
}

// Users must match in full, but the file part may match anywhere in the name. With user "dev1" and
// part "tex", an operation by "DEV1" on "Art/Textures/a.png" is kept, while one by "dev12" is not.
bool PendingOperationFilter::Keeps(const FileOperation& op) const {
  if (!users_.empty()) {
    // An operation without a user is dropped only when users were asked for. The test also
    // protects the dereference in the comparison below, as the blank test on the file name does
    // further down.
    if (command_steps::IsBlank(op.U)) return false;
    const auto same = [&](const std::string& user) { return EqualsIgnoreCase(*op.U, user); };
    if (std::none_of(users_.begin(), users_.end(), same)) return false;
  }
  if (!file_part_.empty()) {
    if (command_steps::IsBlank(op.F) || !command_steps::ContainsIgnoreCase(*op.F, file_part_))
      return false;
  }
  return true;
}

// The rows have static storage, so the returned span stays valid for the whole run of the program.
std::span<const HelperCommandRow> HistoryCommandRows() { return kRows; }

}  // namespace vscm
