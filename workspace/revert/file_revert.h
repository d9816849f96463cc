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
#include <string>
#include <vector>

#include "foundation/text/log_manager.h"
#include "protocol/records/file_op_records.h"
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
  // Sends them and undoes locally what the server removed; null when the link went well.
  ResultPtr RevertLink(RepositoryLink& link, std::vector<FileOperation> reverts,
                       RequestRevert& request, Counts& counts);

  Workspace& workspace_;
  const LogManager::AotLog* logger_;
};

}  // namespace vscm
