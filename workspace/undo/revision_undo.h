// RevisionUndo: turns one submitted changelist back into pending work of the workspace, in a
// workspace changelist: a file it added is marked for delete, a file it deleted gets its
// previous content back and is marked for add, a file it edited gets its previous content back
// under an edit, a file it moved goes back. Where a file moved on since, it becomes an item of
// a reverse cherry-pick merge-resolution session instead. Nothing is submitted.
//
// Two checks come first and change nothing but the reconcile state: no file the changelist
// touched may hold local work, and every operation must be reversible from where its file is
// now. Then each operation is reversed in changelist order; a failure on any of them takes back
// what this undo did (its marks reverted, the files it brought onto the disk removed, a
// changelist it made deleted) before the failure is answered. Old revisions are downloaded into
// a private folder under the workspace's "Tmp" that is gone once the file is restored.
//
// Owned by the Workspace and reached through it; runs on the worker thread inside the work
// mutex, its marks, moves, syncs and reverts run in place as nested calls (UndoServices).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/files/temporary_folder.h"
#include "foundation/text/log_manager.h"
#include "protocol/model/change_list.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/engine/engine_services.h"
#include "workspace/undo/undo_revision_result.h"

namespace vscm {

class RepositoryLink;
class RequestUndoRevision;
class Request;
class Workspace;
class WorkspaceFile;

// What the engine gives the undo; everything it names outlives the undo.
struct UndoServices {
  // The engine's request-level entry points: the links, the model, the workspace changelists
  // and the merge-resolution sessions.
  Workspace& engine;
  const LogManager::AotLog* logger;
  InPlaceRun run_in_place;
};

class RevisionUndo {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;
  using Entry = Workspace::UndoRevisionResult::Entry;
  // Runs before each operation is reversed (its index in the changelist); a result other than
  // Ok fails that operation. For tests that need a failure part-way.
  using BeforeApplyHook = std::function<VorlenResult(size_t index, const ChangeList::Operation&)>;

  explicit RevisionUndo(UndoServices services) : services_(std::move(services)) {}
  RevisionUndo(const RevisionUndo&) = delete;
  RevisionUndo& operator=(const RevisionUndo&) = delete;

  // Kind 18. A Workspace::UndoRevisionResult with code Ok, or a plain result with the failing
  // code and message: InvalidParameters for a missing or unknown changelist, an unlinked
  // repository or an unknown target; the refusal of a check; ConnectionLost without a new
  // changelist id; a failure while reversing, after the roll-back.
  ResultPtr UndoRevision(RequestUndoRevision& request);

  // Ok, or FailedParameterValidation listing every file of the changelist that holds a pending
  // local operation or modified content, one per line in changelist order. Reconciles those
  // files. InvalidParameters without a link.
  VorlenResult ValidateUndoRevisionLocalState(const ChangeList& cl, RepositoryLink* link);
  // Ok, or the first FailedParameterValidation the plan rules give, in changelist order.
  static VorlenResult ValidateUndoRevisionPlan(const ChangeList& cl, RepositoryLink* link);

  // The file's content as of changelist `cl_id`, exported into a fresh folder under the
  // workspace's "Tmp": true with `folder` holding it at `downloaded`, else false with `error`.
  bool TryDownloadRevisionToPath(RepositoryLink* link, WorkspaceFile* file, uint64_t cl_id,
                                 TemporaryFolder& folder, std::string& downloaded,
                                 std::string& error);
  // Where an export into `folder` puts the file: the folder, the link's workspace path (when
  // not blank) and the repository path, each without leading separators and with '/' only.
  // None when an argument is missing or the repository path is blank.
  static std::optional<std::string> ResolveDownloadedRevisionPath(const std::string& folder,
                                                                  const RepositoryLink* link,
                                                                  const WorkspaceFile* file);
  // Puts the downloaded file in place of the workspace file (its folder made, its read-only
  // mark cleared), through a temporary name beside it; false with `error` when that failed.
  bool CopyDownloadedRevisionToWorkspace(const WorkspaceFile* file, const std::string& downloaded,
                                         std::string& error);

  static Entry BuildUndoEntry(const ChangeList::Operation& op, std::string action, bool applied,
                              std::optional<std::string> reason);

  void SetBeforeApplyHookForTesting(BeforeApplyHook hook) { before_apply_ = std::move(hook); }

 private:
  // What this undo changed so far, so that a failure can take it back.
  struct Journal {
    std::vector<uint64_t> touched;     // files marked or moved, by WUID
    std::vector<uint64_t> brought_in;  // restored files that were not on disk, by WUID
  };
  struct Outcome;

  // The first link of the changelist's repository and branch.
  RepositoryLink* FindLink(const ChangeList& cl) const;
  // Reverses one operation, adding its entry or its file to the session list.
  VorlenResult ApplyOperation(const ChangeList::Operation& op, RepositoryLink& link,
                              const WorkspaceCL& target, Outcome& outcome, Journal& journal);
  // Marks the file with the request kind R into the target; Failed with `fallback` when the
  // server recorded nothing for it.
  template <class R>
  VorlenResult MarkFile(WorkspaceFile& file, const WorkspaceCL& target, const char* fallback,
                        Journal& journal);
  VorlenResult MoveBack(const ChangeList::Operation& op, RepositoryLink& link, WorkspaceFile& file,
                        const WorkspaceCL& target, Journal& journal);
  // Opens the reverse cherry-pick session for the files left to it, into the result.
  VorlenResult OpenMergeSession(const ChangeList& cl, const WorkspaceCL& target, Outcome& outcome);
  // Downloads the file as of `cl_id`, copies it over the workspace file and reconciles it.
  VorlenResult RestoreContent(RepositoryLink& link, WorkspaceFile& file, uint64_t cl_id,
                              Journal& journal);
  // Takes back what the journal holds and, for a target that existed before (`target` as it
  // was then), its description; the failure, or the recovery failure when that did not work.
  ResultPtr RollBack(VorlenResult failure, const Journal& journal, const WorkspaceCL& target,
                     bool created_target);

  const UndoServices services_;
  BeforeApplyHook before_apply_;
};

}  // namespace vscm
