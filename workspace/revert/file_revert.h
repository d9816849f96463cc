// FileRevert: throws away this workspace's pending operations on the selected files and puts
// the files back as they were at their have-revision. The server is asked first, one "revert"
// per pending operation (both halves of a move together); only what it reports as removed is
// undone locally: edits are reconciled and pulled again when modified, deletes are pulled
// again, adds are forgotten (the file stays as an extra file), and a moved file goes back to
// its place, the folders its move left empty going with it. A file the request forces to a
// revision gets that revision instead of its have-revision (its local copy removed when that
// revision deletes it), and a file whose local content is kept is neither fetched nor removed.
// Runs on the workspace's worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/text/log_manager.h"
#include "protocol/records/file_op_records.h"
#include "protocol/records/pull_records.h"
#include "workspace/requests/workspace_requests.h"
#include "workspace/selection/workspace_selection.h"

namespace vscm {

class RepositoryLink;
class Workspace;

class FileRevert {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  // All borrowed; they outlive the revert. `logger` may be null.
  FileRevert(Workspace& workspace, const LogManager::AotLog* logger);
  FileRevert(const FileRevert&) = delete;
  FileRevert& operator=(const FileRevert&) = delete;

  // A FileOpResult with code Ok when every link was handled (also for an empty selection);
  // the server's failing answer, or the pull's failure, once a link failed (earlier links stay
  // reverted).
  ResultPtr Revert(RequestRevert& request);

 private:
  struct Counts {
    int64_t reverted = 0;
    int64_t unchanged = 0;
    int64_t retrieved = 0;
  };
  // The reverts of one link's selected files, partners of move pairs included.
  std::vector<FileOperation> GatherReverts(RepositoryLink& link, const WorkspaceFileMap& files,
                                           bool unchanged_only);
  struct LinkRevert;
  // Sends them and undoes locally what the server removed; null when the link went well.
  ResultPtr RevertLink(RepositoryLink& link, std::vector<FileOperation> reverts,
                       RequestRevert& request, Counts& counts);
  // The disk path of a name from the stored operations; none (logged) when it would leave the
  // link's folder.
  std::optional<std::string> DiskPath(const LinkRevert& work,
                                      const std::optional<std::string>& name) const;
  // Forgets one operation the server removed, shows `progress` for it, and puts its file back
  // or queues in `work` what is left to do for it.
  void UndoRemovedOperation(RepositoryLink& link, const FileOperation& op, RequestRevert& request,
                            const std::string& progress, LinkRevert& work, Counts& counts);
  // The file of an edit, delete, move or add put back to `have` (its disk path `at`): renamed
  // or moved back, or queued for a fetch, a delete or a reconcile.
  void PutBack(RepositoryLink& link, const FileOperation& op, uint64_t wuid, const std::string& at,
               uint32_t have, LinkRevert& work, Counts& counts);
  // Deletes the local copies the reverts leave behind, below the root only.
  void DeleteRevertedCopies(const std::vector<std::string>& to_delete, RequestRevert& request);
  // Fetches the reverted files again; the failure when not all of them came, else null.
  ResultPtr PullRevertedFiles(RepositoryLink& link,
                              std::vector<RequestPullFilesRequest::File>& pulls, int64_t sent,
                              RequestRevert& request, Counts& counts);
  // Forces the asked revisions, reconciles the reverted files and saves the revisions and the
  // workspace changelists.
  void SettleRevertedFiles(const LinkRevert& work, RequestRevert& request);

  Workspace& workspace_;
  const LogManager::AotLog* logger_;
};

}  // namespace vscm
