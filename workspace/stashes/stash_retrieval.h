// StashRetrieval: bringing one revision of a stash back into the workspace. A remote revision
// is downloaded first, into its folder under the stash root, so that a failed download leaves
// the work as it was; then local work may be saved into a backup stash, the user's operations
// on the stash's files are reverted, the stashed contents are copied over the files and the
// stash's operations are declared again on the server, adjusted to each file's current state.
// Owned by the Workspace and reached through it; runs on the worker thread, except
// CanSafelyRetrieveStashWithoutLosingWork, which only reads file flags.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/model/file_operation.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/requests/workspace_requests.h"
#include "workspace/stashes/stash_services.h"

namespace vscm {

class Workspace;

class StashRetrieval {
 public:
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  explicit StashRetrieval(StashServices services) : services_(std::move(services)) {}
  StashRetrieval(const StashRetrieval&) = delete;
  StashRetrieval& operator=(const StashRetrieval&) = delete;

  // Kind 52. 0 on success; InvalidParameters for a revision that is not the stash's or a stash
  // with a name that may not reach the disk, FailedToBackupFilesToLocalStash, Failed (revert or
  // copy), ConnectionLost, the pull's code, or the server's FileOpResult.
  ResultPtr RetrieveStash(RequestRetrieveStash& request);
  // True when no file of the revision has local work; otherwise false, with the WUID of each
  // such file (once per stashed operation) appended to `at_risk`.
  bool CanSafelyRetrieveStashWithoutLosingWork(const StashChangeList& revision,
                                               std::vector<uint64_t>& at_risk) const;
  // The operation to declare for one stashed operation; none for a file the user may not write,
  // a "delete" of a file gone from the depot, or a kind that is not "add", "edit" or "delete".
  std::optional<FileOperation> ProduceFileOperationFromStashItemOp(
      const StashChangeList& revision, const StashChangeList::Operation& op);
  // Copies the revision's stashed "add" and "edit" contents over the workspace files; for a
  // remote stash it then deletes the downloaded folder. False on a copy or delete failure.
  bool CopyStashedFilesToWorkspace(RequestRetrieveStash& request);
  // Downloads the revision's "add" and "edit" files into its remote folder: 0 (also with
  // nothing to fetch), or the grant's or the transfer's code.
  VorlenResult PullStashFilesFromServer(RequestRetrieveStash& request);

 private:
  // Everything after the download: backup, revert, the target changelist, the copy and the
  // declaration of the operations.
  ResultPtr ApplyRevision(RequestRetrieveStash& request);
  // Sends the produced operations link by link and records what each link accepted in
  // changelist `target`; null when every link accepted, else the refusing answer.
  ResultPtr DeclareOperations(RequestRetrieveStash& request, std::vector<FileOperation> declared,
                              uint64_t target, int64_t& recorded);
  // Where the revision's contents are read from; none for a GUID that is not a GUID.
  std::optional<std::string> SourceFolder(const RequestRetrieveStash& request) const;
  // A remote revision's download, once it is of no more use.
  void RemoveDownloadedFolder(const RequestRetrieveStash& request);

  const StashServices services_;
};

}  // namespace vscm
