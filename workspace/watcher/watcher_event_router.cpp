/*
 * Decides what the workspace looks at again when the file watcher reports a change. Each callback
 * does nothing while paused. Those for single paths then test for the .vscmignore at the root of a
 * repository link, which schedules a reload of the ignore rules; other paths are mostly queued for
 * reconciling, as a file or as a directory. An extension in the name serves as a hint that the
 * path is a file. Work is only handed to the sinks here, on the thread that raises the event.
 */
#include "workspace/watcher/watcher_event_router.h"

#include <filesystem>
#include <system_error>

#include "foundation/text/text.h"
#include "foundation/text/unicode_text.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {
namespace {

std::string_view LastSegment(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == path.npos ? path : path.substr(slash + 1);
}

// A "." followed by at least one character in the last segment.
bool HasExtension(std::string_view path) {
  // Only the last segment counts: "v1.2/readme" and "name." have no extension, ".vscmignore" has
  // one.
  const std::string_view last = LastSegment(path);
  const size_t dot = last.rfind('.');
  return dot != last.npos && dot + 1 < last.size();
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == path.npos ? std::string() : path.substr(0, slash);
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload answers false for a path that is already gone, where the other one
  // could throw.
  return std::filesystem::is_regular_file(path, ec);
}

std::string Slashed(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

}  // namespace

WatcherEventRouter::WatcherEventRouter(std::string root_path, const RepositoryLinkSet& links,
                                       Sinks sinks, const LogManager::AotLog* logger)
    : root_path_(std::move(root_path)), links_(links), sinks_(std::move(sinks)), logger_(logger) {}

FileWatcher::Handlers WatcherEventRouter::Handlers() {
  FileWatcher::Handlers handlers;
  // The lambdas keep `this`, so the router must outlive the watcher that holds them.
  handlers.created = [this](const std::string& path) { OnFileCreated(path); };
  handlers.changed = [this](const std::string& path) { OnFileChanged(path); };
  handlers.deleted = [this](const std::string& path) { OnFileDeleted(path); };
  handlers.renamed = [this](const std::string& from, const std::string& to) {
    OnFileRenamed(from, to);
  };
  handlers.overflow = [this] { OnOverflow(); };
  return handlers;
}

void WatcherEventRouter::OnFileCreated(const std::string& path) {
  if (Paused()) return;
  // The change event that follows the writing queues the file.
  TryHandleVscmIgnoreChangeFromFullPath(path, "created");
}

void WatcherEventRouter::OnFileChanged(const std::string& path) {
  if (Paused() || TryHandleVscmIgnoreChangeFromFullPath(path, "changed")) return;
  if (HasExtension(path) && IsRegularFile(path)) {
    AddFileToReconcileQueue(path);
  } else {
    // A folder, a file such as "/w/a/Makefile" or a path that has vanished is covered by looking
    // at its parent, here "/w/a".
    QueueDirectory(ParentOf(path), /*recursive=*/false);
  }
}

void WatcherEventRouter::OnFileDeleted(const std::string& path) {
  if (Paused() || TryHandleVscmIgnoreChangeFromFullPath(path, "deleted")) return;
  if (HasExtension(path)) {
    AddFileToReconcileQueue(path);
  } else {
    // The disk can no longer tell whether this was a file or a folder. Without an extension it may
    // have been a folder with content, hence the recursion.
    QueueDirectory(ParentOf(path), /*recursive=*/true);
  }
}

void WatcherEventRouter::OnFileRenamed(const std::string& old_path, const std::string& new_path) {
  if (Paused()) return;
  // The || stops at the first match, so one rename schedules at most one reload.
  if (TryHandleVscmIgnoreChangeFromFullPath(old_path, "renamed(old-path)") ||
      TryHandleVscmIgnoreChangeFromFullPath(new_path, "renamed(new-path)")) {
    return;
  }
  if (HasExtension(new_path) || IsRegularFile(new_path)) {
    AddFileToReconcileQueue(old_path);
    AddFileToReconcileQueue(new_path);
  }
}

void WatcherEventRouter::OnOverflow() {
  if (Paused()) return;
  DiagLogExtensions::DiagWarn(
      logger_, DiagTextId::Workspace_Log_Message,
      {"File watcher events were lost; reconciling the whole workspace '" + root_path_ + "'."});
  QueueDirectory(root_path_, /*recursive=*/true);
}

void WatcherEventRouter::QueueDirectory(const std::string& path, bool recursive) {
  // The root itself passes; a shorter path cannot lie inside it. The request gets the absolute
  // path, unlike the file queue, which gets one relative to the root.
  if (path.size() < root_path_.size()) return;
  auto request = std::make_shared<RequestReconcileDirectory>();
  request->Path = path;
  request->Recursive = recursive;
  request->QueueSubdirectories = true;
  sinks_.queue_low_priority(std::move(request));
}

void WatcherEventRouter::AddFileToReconcileQueue(const std::string& full_path) {
  std::string name = Slashed(full_path);
  // Only lengths are compared, so the caller must pass a path below the root. With the root "/w",
  // "/w/a/b.txt" is queued as "/a/b.txt".
  if (name.size() <= root_path_.size()) return;
  sinks_.queue_file(name.substr(root_path_.size()));
}

bool WatcherEventRouter::TryHandleVscmIgnoreChangeFromFullPath(const std::string& full_path,
                                                               const std::string& kind) {
  if (full_path.empty()) return false;
  if (Utils::ToLowerInvariant(LastSegment(full_path)) != ".vscmignore") return false;
  std::string workspace_path;
  const RepositoryLink* link = nullptr;
  if (!TryResolveRepositoryRootIgnorePathFromFullPath(full_path, workspace_path, link)) {
    // A .vscmignore below a link's root ends here and the caller goes on to treat it as an
    // ordinary file.
    return false;
  }
  ReportAndQueueIgnoreRulesReload(kind, workspace_path, *link);
  return true;
}

bool WatcherEventRouter::TryResolveRepositoryRootIgnorePathFromFullPath(
    const std::string& full_path, std::string& workspace_path, const RepositoryLink*& link) const {
  // The out parameters may be written even when the answer is false, so they count only when it is
  // true.
  if (full_path.empty()) return false;
  const std::string root = Utils::ToLowerInvariant(Slashed(root_path_));
  const std::string path = Slashed(full_path);
  if (path.size() < root.size() || Utils::ToLowerInvariant(path.substr(0, root.size())) != root) {
    return false;
  }
  workspace_path = path.substr(root.size());
  if (workspace_path.empty() || workspace_path.front() != '/') workspace_path.insert(0, "/");
  link = GetRepositoryLinkForWorkspacePath(workspace_path);
  if (link == nullptr) return false;
  return Utils::ToLowerInvariant(workspace_path) ==
         Utils::ToLowerInvariant(link->WorkspacePath() + "/.vscmignore");
}

const RepositoryLink* WatcherEventRouter::GetRepositoryLinkForWorkspacePath(
    const std::string& workspace_path) const {
  const std::string lower = Utils::ToLowerInvariant(workspace_path);
  const RepositoryLink* best = nullptr;
  for (const RepositoryLink* link : links_.Links()) {
    const std::string prefix = Utils::ToLowerInvariant(link->WorkspacePath());
    // A link with an empty path covers the whole workspace. The longest match wins: with links at
    // "" and "/a", "/a/.vscmignore" belongs to "/a".
    if (!prefix.empty() && !RepositoryLink::IsPathPrefix(prefix, lower)) continue;
    if (best == nullptr || link->WorkspacePath().size() > best->WorkspacePath().size()) best = link;
  }
  return best;
}

void WatcherEventRouter::ReportAndQueueIgnoreRulesReload(const std::string& kind,
                                                         const std::string& workspace_path,
                                                         const RepositoryLink& link) {
  // fetch_add returns the count before the addition, so the first reload is logged as 1.
  const int32_t n = ignore_rules_reload_count_.fetch_add(1) + 1;
  DiagLogExtensions::DiagInfo(
      logger_, DiagTextId::Workspace_Log_Message,
      {"Detected " + kind + " .vscmignore at '" + workspace_path + "' for repository '" +
       link.Repository() + "'. Scheduling ignore-rules reload. Count=" + std::to_string(n)});
  sinks_.queue_low_priority(std::make_shared<RequestReloadIgnoreRules>());
}

}  // namespace vscm
