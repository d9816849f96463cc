/*
 * Turns what callers send into changelists and UIDs, and turns the live model into the lists and
 * maps that answers carry. ResolveTargetChangelist and PathsToUIDs return null for success, so a
 * non-null result is the refusal to hand back. Caller paths pass through InsidePath before a UID
 * is made from them, which keeps the rule about the workspace's bounds in one place. The functions
 * that take a mutable Workspace read or reconcile live files and links.
 */
#include "helper/core/result_builders.h"

#include <algorithm>
#include <unordered_set>

#include "foundation/files/application_data_path.h"
#include "helper/core/helper_paths.h"
#include "workspace/index/workspace_file.h"

namespace vscm::HelperResults {

namespace {

// Also true for empty text, since all_of holds on an empty range.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.substr(0, 1))) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.substr(text.size() - 1))) text.remove_suffix(1);
  return std::string(text);
}

bool AllDigits(std::string_view text) {
  // The empty test is needed because all_of alone would accept empty text as a number.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Adds each UID once, keeping the order of first appearance.
class UidList {
 public:
  // Keeps a reference to the caller's list, which must outlive this object. UIDs already in that
  // list are not known to seen_, so they are not checked for duplicates.
  explicit UidList(WUIDList& out) : out_(out) {}
  void Add(uint64_t uid) {
    // insert reports false in `second` for a UID seen before, so adding 7, 9, 7 leaves 7, 9.
    if (seen_.insert(uid).second) out_.push_back(uid);
  }

 private:
  WUIDList& out_;
  std::unordered_set<uint64_t> seen_;
};

// The entry as an absolute path inside the workspace; none when it lies outside.
std::optional<std::string> InsidePath(std::string_view root, std::string_view entry) {
  std::string full = HelperPaths::NormalizeFullPath(root, entry);
  if (!HelperPaths::IsUnderWorkspace(root, full)) return std::nullopt;
  return full;
}

}  // namespace

ResultPtr WithCode(ResultCode code, std::optional<std::string> message) {
  // Filled in while still mutable; the return converts it to a pointer to const.
  auto result = std::make_shared<VorlenResult>(code);
  result->Msg = std::move(message);
  return result;
}

ResultPtr InvalidParameters(std::string message) {
  return WithCode(ResultCode::InvalidParameters, std::move(message));
}

ResultPtr InvalidRequestData() { return InvalidParameters("invalid request data."); }

ResultPtr Failed(std::optional<std::string> message) {
  return WithCode(ResultCode::Failed, std::move(message));
}

ResultPtr ResolveTargetChangelist(const Workspace& workspace,
                                  const std::optional<std::string>& clid,
                                  std::optional<WorkspaceCL>& target) {
  const std::string text = Trimmed(clid.value_or(""));
  uint64_t id = 0;
  // Blank text and "0" skip the parsing and keep id 0, the default changelist. Text such as "12"
  // must pass AllDigits and then TryParseId.
  if (!text.empty() && text != "0") {
    // Only plain digits: a sign, a "CL-" prefix or anything else is not an id.
    std::optional<uint64_t> parsed = AllDigits(text) ? WorkspaceCL::TryParseId(text) : std::nullopt;
    if (!parsed) return InvalidParameters("invalid clid (expected an integer >= 0).");
    id = *parsed;
  }
  target = workspace.GetWorkspaceCL(id);
  // Blank input is reported as "0", so the message names the id that was looked up.
  if (!target) return InvalidParameters("changelist not found: " + (text.empty() ? "0" : text));
  return nullptr;
}

ResultPtr PathsToUIDs(std::string_view root, const HelperPathList& files,
                      const HelperPathList& directories, FileSelection& out) {
  UidList file_uids(out.Files);
  // An absent list is treated as an empty one. value_or returns a temporary, which the loop keeps
  // alive until it ends.
  for (const std::string& entry : files.value_or(std::vector<std::string>())) {
    if (entry.empty()) continue;
    auto full = InsidePath(root, entry);
    // Returns at once, so UIDs added for earlier entries stay in `out`; a caller must not use it
    // after a refusal.
    if (!full) return InvalidParameters("path is outside the workspace: " + entry);
    file_uids.Add(HelperPaths::FileWUID(root, *full));
  }
  // Directories get their own list and their own set of seen UIDs, so a number that also occurs
  // among the files is still kept.
  UidList directory_uids(out.Directories);
  for (const std::string& entry : directories.value_or(std::vector<std::string>())) {
    if (entry.empty()) continue;
    auto full = InsidePath(root, entry);
    if (!full) return InvalidParameters("path is outside the workspace: " + entry);
    directory_uids.Add(HelperPaths::DirectoryUID(root, *full));
  }
  return nullptr;
}

int32_t EditorFileState(uint32_t flags) {
  // Tests one flag's bit in the engine's mask. The numbers below are the editor's own bits, not
  // the engine's.
  const auto has = [flags](WorkspaceFileFlag flag) { return (flags & FlagBit(flag)) != 0; };
  int32_t state = 0;
  if (has(WorkspaceFileFlag::Ignore)) state |= 1;
  // Either flag sets the same bit, and both together still give 2. A modified file that is present
  // on the workspace gives 2 + 16 = 18.
  if (has(WorkspaceFileFlag::Modified) || has(WorkspaceFileFlag::HintModified)) state |= 2;
  if (has(WorkspaceFileFlag::HintMissing)) state |= 4;
  if (has(WorkspaceFileFlag::HintExtra)) state |= 8;
  if (has(WorkspaceFileFlag::PresentOnWorkspace)) state |= 16;
  if (has(WorkspaceFileFlag::MarkedForAdd)) state |= 32;
  return state;
}

std::vector<UERepositoryFileOperations> FetchAllRepositoryFileOperations(Workspace& workspace) {
  std::vector<UERepositoryFileOperations> all;
  for (const RepositoryLink* link : workspace.Links().Links()) {
    UERepositoryFileOperations entry;
    entry.UID = std::to_string(link->UID());
    for (const auto& op : workspace.FileOps().OfLink(link->UID())) {
      // Null operations are skipped. The arrow relies on a fresh entry already holding an Ops
      // list.
      if (op) entry.Ops->emplace_back(*op);
    }
    all.push_back(std::move(entry));
  }
  return all;
}

void ListPendingOperationsIfShown(const WorkspaceHelper& helper, Workspace& workspace,
                                  std::optional<std::vector<UERepositoryFileOperations>>& into) {
  // When the answers do not list operations, the links are not walked at all.
  if (helper.AnswersListPendingOperations()) into = FetchAllRepositoryFileOperations(workspace);
}

std::vector<UEWorkspaceCL> FetchAllChangelists(const Workspace& workspace) {
  std::vector<UEWorkspaceCL> all;
  for (const WorkspaceCL& cl : workspace.GetAllWorkspaceCLs()) all.emplace_back(cl);
  return all;
}

FileStatesByWUID GenerateFileStatesForFiles(Workspace& workspace, std::string_view root,
                                            const HelperPathList& paths,
                                            const LogManager::AotLog& logger) {
  FileStatesByWUID states;
  for (const std::string& path : paths.value_or(std::vector<std::string>())) {
    if (path.empty()) continue;
    auto full = InsidePath(root, path);
    if (!full) continue;  // the commands refuse such paths before they get here
    const uint64_t wuid = HelperPaths::FileWUID(root, *full);
    // Tested before the lookup, so a file named twice is reconciled once. An unknown file never
    // enters the map, so naming it twice logs two warnings.
    if (states.contains(wuid)) continue;
    WorkspaceFile* file = workspace.Index().GetWorkspaceFileByWUID(wuid);
    if (!file) {
      // NormalizeWorkspacePath can be dereferenced here because InsidePath has already found the
      // path to be inside the workspace.
      logger.Warn("Workspace file was not found: " +
                  *HelperPaths::NormalizeWorkspacePath(root, *full));
      continue;
    }
    // Must come before Flags() is read; the other way round, the state would describe the file as
    // it was known before the reconcile.
    workspace.Reconciler().ReconcileWorkspaceFile(*file);
    states.insert_or_assign(wuid, EditorFileState(file->Flags()));
  }
  return states;
}

}  // namespace vscm::HelperResults
