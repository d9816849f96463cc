// WorkspaceReconciler: compares the disk with the workspace's file model and brings the local
// flags up to date: whether a local copy exists, whether it differs from the have-revision,
// whether a newer revision exists, and the three hints of a "reconcile offline work" step
// (HintModified, HintMissing, HintExtra). Contents are read only when the size matches and the
// last-write time differs from the one recorded when the copy was last known unchanged.
//
// Runs on the worker thread inside the work mutex; the model is reached through the index's
// own locks and no lock is held across file-system calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/refresh_cache.h"
#include "workspace/ignore/ignore_rule_loader.h"
#include "workspace/index/workspace_index.h"
#include "workspace/reconcile/local_file_status.h"
#include "workspace/requests/workspace_requests.h"

namespace vscm {

class WorkspaceReconciler {
 public:
  // Queues a low-priority request on the workspace's worker.
  using QueueFn = std::function<void(std::shared_ptr<Request>)>;
  // True when the local user has a pending operation on the file other than "lock".
  using LocalOperationFn = std::function<bool(const WorkspaceFile&)>;

  // Threads of the parallel disk read of an inline whole-tree walk.
  static constexpr int kTreeReadThreads = 8;

  // Borrowed: they outlive the reconciler. `root_path` has no trailing "/".
  WorkspaceReconciler(std::string root_path, WorkspaceIndex& index, IgnoreRuleLoader& ignore,
                      QueueFn queue_low_priority);
  WorkspaceReconciler(const WorkspaceReconciler&) = delete;
  WorkspaceReconciler& operator=(const WorkspaceReconciler&) = delete;

  // Takes a file out of the model when nothing else keeps it there.
  using DropFileFn = std::function<void(WorkspaceFile&)>;

  // Unset: no file has local operations.
  void SetLocalOperationCheck(LocalOperationFn check) { local_operation_ = std::move(check); }
  // Files found nowhere (neither on the depot nor on disk, no local operation) are handed to
  // it once the reconcile that found them is done. Unset: every file stays.
  void SetDropFile(DropFileFn drop) { drop_file_ = std::move(drop); }
  // The cache left by a hard reset; null when none. Borrowed.
  void SetRefreshCache(const RefreshCache* cache) { refresh_cache_ = cache; }
  // May be null (nothing logged).
  void SetLogger(const LogManager::AotLog* logger) { logger_ = logger; }

  // Recomputes the local flags and the hints of one file. Throws when the copy's status or
  // content cannot be read.
  void ReconcileWorkspaceFile(WorkspaceFile& file);
  // Request kind 45.
  void ReconcileDirectory(RequestReconcileDirectory& request);
  // The files directly in one folder (absolute path), new ones added to the model.
  void ReconcileFilesUnderPath(const std::string& path);
  // Every file below a folder the model does not know, recorded as extra.
  void AddEntireDirectorySubtreeAsExtra(const std::string& path, const Request* request);
  // Request kind 46.
  void ReconcileFile(RequestReconcileFile& request);
  // The clean's step after its full reconcile: deletes every local copy flagged HintExtra and
  // reconciles the file again. Folders without an extra file below are not entered. A copy
  // that cannot be deleted is logged and keeps its flags. Returns how many could not be.
  int RemoveExtraFiles(const Request& request);

  // The workspace name ("/src/a.c") of an absolute path; "" for the root.
  std::string ConvertFullFilenameToDepotFilename(std::string_view path) const;
  static std::string EnsureTrailingSlash(std::string_view path);

  // What the walks left alone, by workspace name, sorted: symbolic links (never entered nor
  // read) and the second spellings of case-only twins with the first one's name. Each listing
  // of a folder replaces what an earlier one found there.
  struct SkippedEntries {
    std::vector<std::string> links;
    std::vector<std::pair<std::string, std::string>> twins;  // {second, first}
  };
  SkippedEntries Skipped() const;
  // Why the file a user named (a workspace name) cannot be marked: it is a symbolic link or
  // lies below one, or it is the second spelling of a case-only twin (the text names both).
  // Empty when it can be.
  std::string RefusalToMark(const std::string& name);

  // How many contents were read for an MD5; lets tests see the time and cache answers.
  int64_t Md5Computations() const { return md5_computations_; }
  // How many folders the fast check settled without a per-file reconcile.
  int64_t FastChecksPassed() const { return fast_checks_passed_; }

 private:
  void ReconcileWorkspaceFile(WorkspaceFile& file, const LocalFileStatus& local);
  void WalkDirectory(RequestReconcileDirectory& request, const std::string& path);
  void HandleSubDirectory(RequestReconcileDirectory& request, const std::string& path);
  bool FastCheck(const RequestReconcileDirectory& request, const std::string& path,
                 const WorkspaceDirectory* directory, const DirectoryListing& disk);
  DirectoryListing TakeListing(const std::string& path);
  DirectoryListing List(const std::string& path, bool with_status);
  // Records the links and twins of one listing (folder `base`, a workspace name) and names each
  // new one once in a WARN line. A twin whose spelling the model already holds becomes the
  // first, so the model's file keeps its own copy.
  void NoteSkipped(const std::string& base, DirectoryListing& listing);
  bool HasLocalOperation(const WorkspaceFile& file) const {
    return local_operation_ && local_operation_(file);
  }
  // The model file of a name, made (with its ignore flags) when new.
  WorkspaceFile* GetOrCreateFile(const std::string& name, WorkspaceDirectory* directory);
  // `recorded_ticks`: the file's recorded last-write time.
  bool IsUnchanged(const WorkspaceFile& file, const LocalFileStatus& local,
                   const WorkspaceFile::Operation& op, int64_t recorded_ticks);
  // Notes the file for dropping when it exists nowhere; FlushDrops drops the noted files that
  // still do, by WUID, after the walk no longer holds pointers into the model.
  void DropIfGone(const WorkspaceFile& file);
  void FlushDrops();

  const std::string root_path_;
  WorkspaceIndex& index_;
  IgnoreRuleLoader& ignore_;
  QueueFn queue_low_priority_;
  LocalOperationFn local_operation_;
  DropFileFn drop_file_;
  std::vector<uint64_t> drops_;  // WUIDs noted by DropIfGone
  bool walking_ = false;         // a directory walk runs: drops wait for its end
  const RefreshCache* refresh_cache_ = nullptr;
  const LogManager::AotLog* logger_ = nullptr;
  // A whole-tree walk done inline reads the disk first, in parallel; the walk takes each
  // folder's listing from here.
  std::unordered_map<std::string, DirectoryListing> prefetched_;
  // Per folder (workspace name): what its last listing left alone.
  std::map<std::string, SkippedEntries> skipped_;
  int64_t md5_computations_ = 0;
  int64_t fast_checks_passed_ = 0;
};

}  // namespace vscm
