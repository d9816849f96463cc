// The file commands: marking files for add, delete and edit, reverting, saving, moving, and the
// two commands that bring the workspace's view up to date ("RefreshWorkspace",
// "ReconcileStatus"). Every parameter is checked before anything is queued.
#include <algorithm>
#include <filesystem>
#include <type_traits>

#include "foundation/text/unicode_text.h"
#include "helper/commands/reconcile_status.h"
#include "helper/core/command_table.h"
#include "helper/core/helper_paths.h"
#include "helper/core/result_builders.h"
#include "workspace/engine/workspace.h"
#include "workspace/index/workspace_file.h"

namespace vscm {

namespace {

using namespace HelperResults;

// The engine's bare refusal of a selection it found nothing in, with the named paths that are
// not on the disk (or, when all are, the paths it could not use).
ResultPtr NameUnusablePaths(const WorkspaceHelper& helper, const HelperPathList& files,
                            const HelperPathList& directories, ResultPtr refusal) {
  if (refusal->Code != ResultCode::InvalidFileOperation || !IsBlank(refusal->Msg)) return refusal;
  const std::string root = helper.WorkspaceRoot();
  std::string missing, named;
  for (const HelperPathList* list : {&files, &directories}) {
    for (const std::string& path : list->value_or(std::vector<std::string>())) {
      if (IsBlank(path)) continue;
      const std::string full = HelperPaths::NormalizeFullPath(root, path);
      std::error_code ec;
      if (!std::filesystem::exists(full, ec)) missing += (missing.empty() ? "" : ", ") + full;
      named += (named.empty() ? "" : ", ") + full;
    }
  }
  if (named.empty()) return refusal;
  return WithCode(refusal->Code, missing.empty()
                                     ? "No file to work on in the workspace under: " + named
                                     : "File not found: " + missing);
}

// The texts of one selection command.
struct SelectionTexts {
  std::string_view params_name;  // in the log line of unreadable parameters
  std::string_view missing_log;  // the log line when no file or directory is named
  // Marking: a named file that is a symbolic link (or below one) or the second spelling of a
  // case-only twin is refused, since marking it would act on something else.
  bool marks = true;
};

// The refusal of the first named file (or folder) the workspace cannot mark; null when there is
// none.
ResultPtr RefuseUnmarkableFiles(WorkspaceHelper& helper, const HelperPathList& files) {
  const std::string root = helper.WorkspaceRoot();
  std::vector<std::string> names;
  for (const std::string& entry : files.value_or(std::vector<std::string>())) {
    if (entry.empty()) continue;
    if (auto name = HelperPaths::NormalizeWorkspacePath(root, entry)) names.push_back(*name);
  }
  if (names.empty()) return nullptr;
  std::string refusal;
  ResultPtr ran = helper.RunOnWorker([&](Workspace& workspace) -> ResultPtr {
    for (const std::string& name : names) {
      refusal = workspace.Reconciler().RefusalToMark(name);
      if (!refusal.empty()) break;
    }
    return WithCode(ResultCode::Ok);
  });
  if (!ran || ran->Code != ResultCode::Ok) return ran ? ran : Failed();
  if (refusal.empty()) return nullptr;
  helper.Logger().Error(refusal);
  return WithCode(ResultCode::InvalidFileOperation, refusal);
}

// The shape of "MarkForAdd", "MarkForDelete", "MarkForEdit" and "Revert": the parameters, the
// target changelist where the request has one, the paths as UIDs, the request queued, and the
// file-operation result with the states of the named files.
template <class Params, class RequestT, class ResultT, class Configure>
ResultPtr RunSelectionCommand(WorkspaceHelper& helper, const std::string& json,
                              const SelectionTexts& texts, Configure configure) {
  auto params = ReadParams<Params>(helper, json, texts.params_name);
  if (!params) return InvalidRequestData();
  auto request = std::make_shared<RequestT>();
  if constexpr (requires { params->CLID; }) {
    if (auto refused =
            ResolveTargetChangelist(helper.LoadedWorkspace(), params->CLID, request->WorkspaceCL)) {
      return refused;
    }
  }
  if (auto refused =
          PathsToUIDs(helper.WorkspaceRoot(), params->Files, params->Directories, *request)) {
    return refused;
  }
  if (request->Files.empty() && request->Directories.empty()) {
    helper.Logger().Error(std::string(texts.missing_log));
    return InvalidParameters("no files or directories were specified.");
  }
  if (texts.marks) {
    if (auto refused = RefuseUnmarkableFiles(helper, params->Files)) return refused;
    if (auto refused = RefuseUnmarkableFiles(helper, params->Directories)) return refused;
  }
  configure(*request, *params);
  ResultPtr done = helper.QueueAndWait(request);
  if (!done) return Failed();
  if (done->Code != ResultCode::Ok) {
    return NameUnusablePaths(helper, params->Files, params->Directories, std::move(done));
  }
  // The request's own result holds every recorded operation: let it go before the answer takes
  // its copy of the pending operations.
  std::optional<std::string> message = std::move(done->Msg);
  done.reset();
  request.reset();
  return BuildFileOperationResult<ResultT>(helper, params->Files, std::move(message));
}

const auto kNothingMore = [](auto&, const auto&) {};

// A file made after the load is not in the model until a reconcile has seen it: the named files
// the model does not know are reconciled first, as the command line's reconcile pre-step would,
// so that an editor can mark a new file at once.
void ReconcileUnknownFiles(WorkspaceHelper& helper, const std::string& json) {
  const auto params = Utils::DeserializeFromJsonString<MarkForAddParams>(json);
  if (!params || !params->Files) return;
  const std::string root = helper.WorkspaceRoot();
  std::vector<std::string> unknown;
  (void)helper.RunOnWorker([&](Workspace& workspace) -> ResultPtr {
    for (const std::string& path : *params->Files) {
      if (IsBlank(path)) continue;
      const std::string full = HelperPaths::NormalizeFullPath(root, path);
      const std::optional<std::string> name = HelperPaths::NormalizeWorkspacePath(root, full);
      if (!name) continue;
      if (workspace.Index().GetWorkspaceFileByWUID(HelperPaths::FileWUID(root, full)) == nullptr) {
        unknown.push_back(*name);
      }
    }
    return nullptr;
  });
  for (std::string& name : unknown) {
    auto reconcile = std::make_shared<RequestReconcileFile>();
    reconcile->WorkspaceFileName = std::move(name);
    (void)helper.QueueAndWait(reconcile);
  }
}

ResultPtr ProcessMarkForAdd(WorkspaceHelper& helper, const std::string& json) {
  ReconcileUnknownFiles(helper, json);
  return RunSelectionCommand<MarkForAddParams, RequestMarkForAdd, MarkForAddResult>(
      helper, json, {"MarkForAddParams", "Add request missing files or directories."},
      kNothingMore);
}

ResultPtr ProcessMarkForDelete(WorkspaceHelper& helper, const std::string& json) {
  return RunSelectionCommand<MarkForDeleteParams, RequestMarkForDelete, MarkForDeleteResult>(
      helper, json, {"MarkForDelete", "Delete request missing files or directories."},
      kNothingMore);
}

ResultPtr ProcessMarkForEdit(WorkspaceHelper& helper, const std::string& json) {
  return RunSelectionCommand<MarkForEditParams, RequestMarkForEdit, MarkForEditResult>(
      helper, json, {"MarkForEditParams", "Edit request missing files or directories."},
      [](RequestMarkForEdit& request, const MarkForEditParams& params) {
        request.Lock = params.Lock;
      });
}

ResultPtr ProcessRevert(WorkspaceHelper& helper, const std::string& json) {
  return RunSelectionCommand<RevertParams, RequestRevert, RervertResult>(
      helper, json, {"RevertParams", "Revert request missing files or directories.", false},
      [](RequestRevert& request, const RevertParams& params) {
        request.UnchangedOnly = params.UnchangedOnly;
      });
}

// Each file is marked for add or for edit in the default changelist, as its state requires.
ResultPtr ProcessSave(WorkspaceHelper& helper, const std::string& json) {
  auto params = ReadParams<SaveParams>(helper, json, "SaveParams");
  if (!params) return InvalidRequestData();
  auto request = std::make_shared<RequestAddOrEdit>();
  request->WorkspaceCL = helper.LoadedWorkspace().GetWorkspaceCL(0);
  if (auto refused = PathsToUIDs(helper.WorkspaceRoot(), params->Files, std::nullopt, *request)) {
    return refused;
  }
  if (request->Files.empty()) {
    helper.Logger().Error("Edit request missing files.");
    return InvalidParameters("no files were specified.");
  }
  // A refusal (by the server or the engine) is the answer: the editor must not take the save
  // for a success.
  ResultPtr done = helper.QueueAndWait(request);
  if (done && done->Code != ResultCode::Ok) return done;
  return BuildFileOperationResult<SaveResult>(helper, params->Files, std::nullopt);
}

// The one source entry of a move as its workspace name, or the refusal.
ResultPtr MoveSource(std::string_view root, const std::string& entry, bool is_file,
                     RequestMove& request) {
  const std::string full = HelperPaths::NormalizeFullPath(root, entry);
  if (!HelperPaths::IsUnderWorkspace(root, full)) {
    return InvalidParameters(is_file ? "source file must be inside the workspace."
                                     : "source directory must be inside the workspace.");
  }
  request.Source = HelperPaths::NormalizeWorkspacePath(root, full);
  if (is_file) {
    request.Files.push_back(HelperPaths::FileWUID(root, full));
  } else {
    request.Directories.push_back(HelperPaths::DirectoryUID(root, full));
  }
  return nullptr;
}

ResultPtr ProcessMove(WorkspaceHelper& helper, const std::string& json) {
  auto params = ReadParams<MoveParams>(helper, json, "MoveParams");
  if (!params) return InvalidRequestData();
  const std::string root = helper.WorkspaceRoot();
  const std::string destination_text = params->Destination.value_or("");
  std::optional<std::string> destination;
  if (destination_text.find_first_not_of(" \t\r\n") != std::string::npos) {
    destination = HelperPaths::NormalizeWorkspacePath(root, destination_text);
  }
  if (!destination) return InvalidParameters("destination is required.");
  // The root itself has no workspace name to move to, in whatever letters it is spelled.
  if (Utils::ToLowerInvariant(HelperPaths::NormalizeFullPath(root, destination_text)) ==
      Utils::ToLowerInvariant(HelperPaths::NormalizeFullPath("/", root))) {
    return InvalidParameters("destination must be inside the workspace root.");
  }
  auto request = std::make_shared<RequestMove>();
  if (auto refused =
          ResolveTargetChangelist(helper.LoadedWorkspace(), params->CLID, request->WorkspaceCL)) {
    return refused;
  }
  const auto& files = params->Files.value_or(std::vector<std::string>());
  const auto& directories = params->Directories.value_or(std::vector<std::string>());
  if (files.size() + directories.size() != 1) {
    return InvalidParameters("exactly one source file or directory must be specified.");
  }
  const bool is_file = !files.empty();
  const std::string& entry = is_file ? files.front() : directories.front();
  if (entry.find_first_not_of(" \t\r\n") == std::string::npos) {
    return InvalidParameters("a source file or directory must be specified.");
  }
  if (auto refused = MoveSource(root, entry, is_file, *request)) return refused;
  request->Destination = destination;
  ResultPtr done = helper.QueueAndWait(request);
  return done ? done : Failed();
}

// The parameters are optional and their text is not looked at.
ResultPtr ProcessRefreshWorkspace(WorkspaceHelper& helper, const std::string&) {
  return helper.QueueAndWait(std::make_shared<RequestRefreshWorkspace>());
}

ResultPtr ProcessReconcileStatus(WorkspaceHelper& helper, const std::string&) {
  ResultPtr refreshed = helper.QueueAndWait(std::make_shared<RequestRefreshWorkspace>());
  if (!refreshed) return Failed("Failed to refresh workspace.");
  if (refreshed->Code != ResultCode::Ok) return refreshed;
  // The whole tree in this one request, so the report below follows all of it.
  auto reconcile = std::make_shared<RequestReconcileDirectory>();
  reconcile->Path = helper.WorkspaceRoot();
  reconcile->Recursive = true;
  reconcile->QueueSubdirectories = false;
  ResultPtr reconciled = helper.QueueAndWait(reconcile);
  if (reconciled && reconciled->Code == ResultCode::UserNotLoggedIn) return reconciled;
  std::vector<ReconcileFileFacts> facts;
  WorkspaceReconciler::SkippedEntries skipped;
  ResultPtr copied = helper.RunOnWorker([&facts, &skipped](Workspace& workspace) -> ResultPtr {
    skipped = workspace.Reconciler().Skipped();
    WorkspaceIndex& index = workspace.Index();
    // The summary names only files with one of these; the rest need no name nor revision.
    constexpr WorkspaceFileFlag kReportedFlags[] = {
        WorkspaceFileFlag::NewRevisionAvailable, WorkspaceFileFlag::HintModified,
        WorkspaceFileFlag::HintMissing, WorkspaceFileFlag::HintExtra};
    uint32_t reported = 0;
    for (WorkspaceFileFlag flag : kReportedFlags) reported |= FlagBit(flag);
    // The folders count these flags for every file below them: only a folder with a count
    // above 0 holds one, so an unchanged tree is not gone through file by file.
    const auto holds_reported = [&](const WorkspaceDirectory& directory) {
      return std::any_of(std::begin(kReportedFlags), std::end(kReportedFlags),
                         [&](WorkspaceFileFlag flag) { return directory.Counter(flag) > 0; });
    };
    std::vector<const WorkspaceDirectory*> pending{index.RootDirectory()};
    while (!pending.empty()) {
      const WorkspaceDirectory* directory = pending.back();
      pending.pop_back();
      if (!holds_reported(*directory)) continue;
      for (const WorkspaceFile* file : directory->GetFiles()) {
        if ((file->Flags() & reported) == 0) continue;
        facts.push_back({file->Name(), file->Flags(),
                         index.GetCurrentFileRevisionNumberByWUID(file->WUID()),
                         file->OperationCount()});
      }
      for (const WorkspaceDirectory* sub : directory->GetSubDirectories()) pending.push_back(sub);
    }
    return HelperResults::WithCode(ResultCode::Ok);
  });
  if (!copied || copied->Code != ResultCode::Ok) return copied ? copied : Failed();
  return std::make_shared<ReconcileStatusResult>(
      SummarizeReconcileStatus(std::move(facts), skipped));
}

constexpr HelperCommandRow kRows[] = {
    {"MarkForAdd", ProcessMarkForAdd},
    {"MarkForDelete", ProcessMarkForDelete},
    {"MarkForEdit", ProcessMarkForEdit},
    {"Move", ProcessMove},
    {"Revert", ProcessRevert},
    {"Save", ProcessSave},
    {"RefreshWorkspace", ProcessRefreshWorkspace},
    {"ReconcileStatus", ProcessReconcileStatus},
};

}  // namespace

std::span<const HelperCommandRow> FileCommandRows() { return kRows; }

}  // namespace vscm
