// WatcherEventRouter: turns the file watcher's events into reconcile work for the workspace's
// worker. Changed, deleted and renamed files go to the batched reconcile queue (one
// single-file reconcile each, every 2 s); changes that do not name a plain file become
// low-priority reconciles of the parent folder; a lost-events overflow becomes a full
// reconcile; a change of a link's root ".vscmignore" schedules a reload of all ignore rules.
// Runs on the watcher's thread: it only queues, reads the links and logs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/text/log_manager.h"
#include "workspace/links/repository_link_set.h"
#include "workspace/requests/request.h"
#include "workspace/watcher/file_watcher.h"

namespace vscm {

class WatcherEventRouter {
 public:
  struct Sinks {
    // Takes a workspace name into the batched reconcile queue.
    std::function<void(const std::string& workspace_name)> queue_file;
    std::function<void(std::shared_ptr<Request>)> queue_low_priority;
    // True while the engine rewrites files itself; events are dropped then. May be unset.
    std::function<bool()> paused;
  };

  // `links` is borrowed and outlives the router. `root_path` has no trailing "/".
  WatcherEventRouter(std::string root_path, const RepositoryLinkSet& links, Sinks sinks,
                     const LogManager::AotLog* logger);

  // The watcher's handlers, bound to this router (which must outlive the watcher).
  FileWatcher::Handlers Handlers();

  void OnFileCreated(const std::string& path);
  void OnFileChanged(const std::string& path);
  void OnFileDeleted(const std::string& path);
  void OnFileRenamed(const std::string& old_path, const std::string& new_path);
  // Events were lost: the whole workspace is reconciled at low priority.
  void OnOverflow();

  void AddFileToReconcileQueue(const std::string& full_path);
  bool TryHandleVscmIgnoreChangeFromFullPath(const std::string& full_path, const std::string& kind);
  bool TryResolveRepositoryRootIgnorePathFromFullPath(const std::string& full_path,
                                                      std::string& workspace_path,
                                                      const RepositoryLink*& link) const;
  void ReportAndQueueIgnoreRulesReload(const std::string& kind, const std::string& workspace_path,
                                       const RepositoryLink& link);
  int32_t IgnoreRulesReloadCount() const { return ignore_rules_reload_count_.load(); }

  // The link whose folder holds the workspace name most closely; null when none does.
  const RepositoryLink* GetRepositoryLinkForWorkspacePath(const std::string& workspace_path) const;

 private:
  bool Paused() const { return sinks_.paused && sinks_.paused(); }
  void QueueDirectory(const std::string& path, bool recursive);

  const std::string root_path_;
  const RepositoryLinkSet& links_;
  const Sinks sinks_;
  const LogManager::AotLog* logger_;
  std::atomic<int32_t> ignore_rules_reload_count_{0};
};

}  // namespace vscm
