// The status and workspace-wide commands: the editor's status poll "UpdateStatus", "Sync" to a
// changelist, "CleanWorkspace" against a changelist and "EditWorkspace" for the preferred file
// servers. Every parameter is checked before the first request is queued, so a refused call
// changes nothing in the workspace or on the server.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "foundation/crypto/uid.h"
#include "foundation/files/application_data_path.h"
#include "helper/commands/internal/command_steps.h"
#include "helper/core/command_table.h"
#include "helper/core/helper_paths.h"
#include "helper/core/result_builders.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/file_command_records.h"
#include "helper/records/status_records.h"
#include "helper/records/workspace_selection_records.h"

namespace vscm {
namespace {

using ResultPtr = WorkspaceHelper::ResultPtr;

namespace fs = std::filesystem;
using command_steps::IsBlank;
using command_steps::ParseChangeListId;

// An unsigned 64-bit decimal number with optional blanks around it and an optional "+".
std::optional<uint64_t> ParseTimeStamp(const std::optional<std::string>& text) {
  std::string digits = command_steps::Trimmed(text);
  if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The folder that holds the file, as the reconciler takes it: absolute, spelled with the root's
// own letters; none when it is not the root or a folder below it. The reconciler maps a folder
// to workspace names by cutting the root's length off, so a folder elsewhere (another tree, a
// relative path read against the process's folder) would be read into the model.
std::optional<std::string> FolderInsideRoot(const std::string& root, const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string directory = path.substr(0, slash);
  for (char& c : directory) {
    if (c == '\\') c = '/';
  }
  while (!directory.empty() && directory.back() == '/') directory.pop_back();
  if (command_steps::Trimmed(directory).empty()) return std::nullopt;
  const std::string full = HelperPaths::NormalizeFullPath(root, directory);
  if (!HelperPaths::IsUnderWorkspace(root, full)) return std::nullopt;
  // IsUnderWorkspace ignores letter case; the disk does not.
  const std::string base = HelperPaths::NormalizeFullPath("/", root);
  if (base == "/") return full;
  return root + full.substr(base.size());
}

// Reconciles, once each and not recursively, the folders inside the workspace that hold the
// files, and waits until the last is done (the worker runs them in order).
void ReconcileDirectoriesFromFiles(WorkspaceHelper& helper, const std::vector<std::string>& paths) {
  const std::string root = helper.WorkspaceRoot();
  std::vector<std::string> directories;
  std::unordered_set<std::string> seen;
  for (const std::string& path : paths) {
    std::optional<std::string> directory = FolderInsideRoot(root, path);
    if (directory && seen.insert(*directory).second) directories.push_back(std::move(*directory));
  }
  std::vector<std::shared_ptr<RequestReconcileDirectory>> queued;
  queued.reserve(directories.size());
  for (const std::string& directory : directories) {
    auto request = std::make_shared<RequestReconcileDirectory>();
    request->Path = directory;
    request->Recursive = false;
    helper.LoadedWorkspace().AddRequest(request);
    queued.push_back(std::move(request));
  }
  if (queued.empty()) return;
  (void)WorkspaceHelper::WaitForRequestToProcess(helper.LoadedWorkspace(), *queued.back());
  // A wait that gave up on the last cancelled only that one; the earlier ones must not run
  // behind the caller's back either.
  if (!queued.back()->Completed()) {
    for (const auto& request : queued) request->RequestCancel();
  }
}

// What the status poll learns of the files it was given, on the workspace thread.
struct PolledFiles {
  StatesByWUIDText states;
  std::vector<uint64_t> requested;  // every WUID asked for, in order of first appearance
  std::vector<uint64_t> to_revert;  // added or opened for edit, but gone from disk
  RevisionsByWUIDText available;
  RevisionsByWUIDText not_at_latest;
};

// The editor state of each file (a file the model does not know yet is added to it), and the
// files whose pending add or edit has lost its file.
void PollFileStates(Workspace& ws, const std::vector<std::string>& paths, const std::string& root,
                    const LogManager::AotLog& log, PolledFiles& polled) {
  std::unordered_set<uint64_t> requested;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    // A path outside the root names no file of the workspace and is not added to the model.
    const std::optional<std::string> name = HelperPaths::NormalizeWorkspacePath(root, path);
    const uint64_t wuid = Utils::GenerateUID(name.value_or(path));
    if (requested.insert(wuid).second) polled.requested.push_back(wuid);
    const std::string key = std::to_string(wuid);
    if (polled.states.contains(key)) continue;
    WorkspaceFile* file = ws.Index().GetWorkspaceFileByWUID(wuid);
    if (!file && name) file = ws.Index().GetWorkspaceFile(*name, nullptr);
    if (!file) {
      log.Warn("Workspace file was not found: " + name.value_or(path));
      continue;
    }
    ws.Reconciler().ReconcileWorkspaceFile(*file);
    const bool opened =
        file->Has(WorkspaceFileFlag::MarkedForAdd) || file->Has(WorkspaceFileFlag::CheckedOut);
    if (opened && !file->Has(WorkspaceFileFlag::PresentOnWorkspace)) {
      polled.to_revert.push_back(wuid);
    }
    polled.states.insert_or_assign(key, HelperResults::EditorFileState(file->Flags()));
  }
}

// The latest revision of each file asked for, and the revision held of every file behind its
// latest.
void PollRevisions(Workspace& ws, PolledFiles& polled) {
  for (uint64_t wuid : polled.requested) {
    if (const WorkspaceFile* file = ws.Index().GetWorkspaceFileByWUID(wuid)) {
      polled.available.insert_or_assign(std::to_string(wuid), file->OperationCount());
    }
  }
  for (uint64_t wuid : ws.Revisions().GetFilesNotAtLatest()) {
    polled.not_at_latest.insert_or_assign(std::to_string(wuid),
                                          ws.Index().GetCurrentFileRevisionNumberByWUID(wuid));
  }
}

ResultPtr ProcessUpdateStatus(WorkspaceHelper& helper, const std::string& json) {
  auto params = Utils::DeserializeFromJsonString<UpdateStatusParams>(json);
  if (!params) {
    helper.Logger().Error("updateStatusParams == null");
    return HelperResults::InvalidParameters("Invalid request data.");
  }
  const std::optional<uint64_t> caller_stamp = ParseTimeStamp(params->FileOpTS);
  if (!caller_stamp) return HelperResults::InvalidParameters("invalid timestamp");
  if (!ParseChangeListId(params->CLID)) return HelperResults::InvalidParameters("Invalid CLID");
  const std::vector<std::string> paths = params->Files.value_or(std::vector<std::string>());

  Workspace& ws = helper.LoadedWorkspace();
  (void)helper.QueueAndWait(std::make_shared<RequestRefreshWorkspace>());
  ReconcileDirectoriesFromFiles(helper, paths);

  PolledFiles polled;
  const std::string root = helper.WorkspaceRoot();
  ResultPtr failed = helper.RunOnWorker([&](Workspace& on_worker) -> ResultPtr {
    PollFileStates(on_worker, paths, root, helper.Logger(), polled);
    return nullptr;
  });
  if (failed) return failed;

  const uint64_t before = ws.FileOpsTimeStamp();
  if (!polled.to_revert.empty()) {
    auto revert = std::make_shared<RequestRevert>();
    revert->Files = polled.to_revert;
    (void)helper.QueueAndWait(revert);
  }
  auto answer = std::make_shared<UpdateStatusResult>(ResultCode::Ok);
  answer->FileOpTimeStamp = ws.FileOpsTimeStamp();
  answer->FileOpTimeStampAsString = std::to_string(answer->FileOpTimeStamp);
  if (!polled.to_revert.empty()) {
    if (*caller_stamp == answer->FileOpTimeStamp) {
      helper.Logger().Warn("Found files ops to remove but timestamp remains...");
    }
    if (answer->FileOpTimeStamp == before) {
      helper.Logger().Warn("Found files ops to remove but timestamp remains...");
    }
  }
  answer->LatestCLID = ws.Description().MostRecentCLID;
  answer->LatestCLIDAsString = std::to_string(answer->LatestCLID);

  failed = helper.RunOnWorker([&](Workspace& on_worker) -> ResultPtr {
    PollRevisions(on_worker, polled);
    // The caller's copy of the pending operations is current unless the stamp moved.
    if (*caller_stamp != answer->FileOpTimeStamp) {
      HelperResults::ListPendingOperationsIfShown(helper, on_worker, answer->RepositoryFileOps);
    }
    return nullptr;
  });
  if (failed) return failed;
  answer->FileStatesPerWUID = std::move(polled.states);
  answer->AvailableRevisionsPerWUID = std::move(polled.available);
  answer->FilesNotAtLatestRevision = std::move(polled.not_at_latest);
  return answer;
}

// `path` made absolute with its "." and ".." segments resolved, "/" separators and no trailing
// "/"; none when it cannot be made absolute.
std::optional<std::string> AbsoluteFolder(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return std::nullopt;
  std::string text = absolute.lexically_normal().generic_string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The sync request "Sync" queues, or the refusal of its parameters.
struct SyncPlan {
  std::shared_ptr<RequestSyncToRevision> request = std::make_shared<RequestSyncToRevision>();
  uint64_t clid = 0;  // 0: the newest
  std::optional<std::string> destination;
  ResultPtr refusal;
};

SyncPlan PlanSync(const SyncToRevisionParams& params, const std::string& stored_root) {
  SyncPlan plan;
  if (!IsBlank(params.CLID)) {
    std::optional<uint64_t> clid = ParseChangeListId(params.CLID);
    if (!clid) {
      plan.refusal = HelperResults::InvalidRequestData();
      return plan;
    }
    plan.clid = *clid;
  }
  const std::string root = AbsoluteFolder(stored_root).value_or(stored_root);
  for (const std::string& entry : params.Directories.value_or(std::vector<std::string>())) {
    if (command_steps::Trimmed(entry).empty()) continue;
    const std::string joined = entry.starts_with('/') ? entry : stored_root + "/" + entry;
    const std::string folder = AbsoluteFolder(joined).value_or(joined);
    if (folder == root) {
      plan.request->Directories.push_back(0);
    } else if (folder.starts_with(root + "/")) {
      plan.request->Directories.push_back(HelperPaths::DirectoryUID(root, folder));
    } else {
      plan.refusal = HelperResults::InvalidParameters("Directory must be under workspace root");
      return plan;
    }
  }
  for (const std::string& entry : params.Files.value_or(std::vector<std::string>())) {
    if (command_steps::Trimmed(entry).empty()) continue;
    plan.request->Files.push_back(HelperPaths::FileWUID(stored_root, entry));
  }
  // Nothing named: the whole workspace.
  if (plan.request->Files.empty() && plan.request->Directories.empty()) {
    plan.request->Directories.push_back(0);
  }
  plan.request->Force = params.Force;
  plan.request->SyncOnlyFilesFromChangeList = params.SyncOnlyFilesFromChangeList;
  if (params.SyncOnlyFilesFromChangeList && plan.clid == 0) {
    plan.refusal = HelperResults::InvalidParameters(
        "clid is required when syncing only files from a changelist");
    return plan;
  }
  if (!IsBlank(params.DestinationPath)) {
    plan.destination = AbsoluteFolder(command_steps::Trimmed(params.DestinationPath));
    if (!plan.destination)
      plan.refusal = HelperResults::InvalidParameters("Invalid destination path");
  }
  return plan;
}

ResultPtr ProcessSyncToRevision(WorkspaceHelper& helper, const std::string& json) {
  auto params =
      HelperResults::ReadParams<SyncToRevisionParams>(helper, json, "SyncToRevisionParams");
  if (!params) return HelperResults::InvalidRequestData();
  SyncPlan plan = PlanSync(*params, helper.WorkspaceRoot());
  if (plan.refusal) return plan.refusal;

  (void)helper.QueueAndWait(std::make_shared<RequestRefreshWorkspace>());
  const uint64_t most_recent = helper.LoadedWorkspace().Description().MostRecentCLID;
  if (plan.clid != 0 && plan.clid > most_recent)
    return HelperResults::InvalidParameters("Invalid CLID");
  plan.request->ChangeListId = plan.clid != 0 ? plan.clid : most_recent;
  if (plan.destination) {
    std::error_code error;
    fs::create_directories(*plan.destination, error);
    if (error || !fs::is_directory(*plan.destination, error)) {
      return HelperResults::InvalidParameters("Invalid destination path");
    }
    plan.request->DestinationPath = plan.destination;
  }
  return helper.QueueAndWait(plan.request);
}

ResultPtr ProcessCleanWorkspace(WorkspaceHelper& helper, const std::string& json) {
  auto params =
      HelperResults::ReadParams<CleanWorkspaceParams>(helper, json, "CleanWorkspaceParams");
  if (!params) return HelperResults::InvalidRequestData();
  uint64_t clid = 0;
  if (!IsBlank(params->CLID)) {
    std::optional<uint64_t> parsed = ParseChangeListId(params->CLID);
    if (!parsed) return HelperResults::InvalidRequestData();
    clid = *parsed;
  }
  (void)helper.QueueAndWait(std::make_shared<RequestRefreshWorkspace>());
  if (clid != 0 && clid > helper.LoadedWorkspace().Description().MostRecentCLID) {
    return HelperResults::InvalidParameters("Invalid CLID");
  }
  auto request = std::make_shared<RequestCleanWorkspace>();
  request->ChangeListId = clid;
  return helper.QueueAndWait(request);
}

ResultPtr ProcessEditWorkspace(WorkspaceHelper& helper, const std::string& json) {
  auto params = HelperResults::ReadParams<EditWorkspaceParams>(helper, json, "EditWorkspaceParams");
  if (!params) return HelperResults::InvalidRequestData();
  if (IsBlank(params->PrimaryFSName) && IsBlank(params->PrimaryFSEndpoint) &&
      IsBlank(params->SecondaryFSName) && IsBlank(params->SecondaryFSEndpoint)) {
    return HelperResults::InvalidParameters("no edit options were specified.");
  }
  // Blank values go as they are: the settings operation decides what they mean.
  auto request = std::make_shared<RequestEditWorkspaceSettings>();
  request->PrimaryFSName = params->PrimaryFSName;
  request->PrimaryFSEndpoint = params->PrimaryFSEndpoint;
  request->SecondaryFSName = params->SecondaryFSName;
  request->SecondaryFSEndpoint = params->SecondaryFSEndpoint;
  return helper.QueueAndWait(request);
}

constexpr HelperCommandRow kRows[] = {
    {"UpdateStatus", ProcessUpdateStatus},
    {"Sync", ProcessSyncToRevision},
    {"CleanWorkspace", ProcessCleanWorkspace},
    {"EditWorkspace", ProcessEditWorkspace},
};

}  // namespace

std::span<const HelperCommandRow> StatusCommandRows() { return kRows; }

}  // namespace vscm
