// WorkspaceStashes: putting the pending work of a workspace changelist aside as a stash, locally
// (its files copied under the stash root) or on the server (its files pushed to the file
// server), editing and deleting stashes, and keeping the cached copy of the remote stashes the
// user may see. Owned by the Workspace and reached through it; every method that changes
// something runs on the worker thread inside the work mutex. The maps themselves live in
// StashLists, which other threads read through copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values/result.h"
#include "protocol/model/stash_change_list.h"
#include "protocol/records/file_op_records.h"
#include "protocol/records/stash_records.h"
#include "protocol/results/vorlen_result.h"
#include "workspace/requests/workspace_requests.h"
#include "workspace/stashes/stash_services.h"

namespace vscm {

class Workspace;

class WorkspaceStashes {
 public:
  using StashResultPtr = std::shared_ptr<const StashChangeListResult>;
  using ResultPtr = std::shared_ptr<const VorlenResult>;

  explicit WorkspaceStashes(StashServices services) : services_(std::move(services)) {}
  WorkspaceStashes(const WorkspaceStashes&) = delete;
  WorkspaceStashes& operator=(const WorkspaceStashes&) = delete;

  // Kind 49. Code 0 with the new stash; InvalidParameters for another user's changelist,
  // FileTransferCanceled, Failed when a file is missing or cannot be copied (nothing stored
  // then), ConnectionLost without an id, or the server's code for a remote stash.
  StashResultPtr StashChangeList(RequestStashChangeList& request) {
    return StashChangeList(request, request);
  }
  // Kind 49 with the parameters of `params`, showing progress on and cancelled by `request`
  // (the request of an operation that stashes as one of its steps).
  StashResultPtr StashChangeList(Request& request, RequestStashChangeList& params);
  // A local stash of the given files' pending operations, bound to no workspace changelist.
  StashResultPtr BackupFilesToStash(Request& request, const std::vector<uint64_t>& wuids,
                                    const std::string& description);
  // Kinds 50 and 51: InvalidParameters for a GUID in neither map; the server's answer for a
  // remote stash.
  ResultPtr EditStashChangeList(RequestEditStashChangeList& request);
  ResultPtr DeleteStash(RequestDeleteStash& request);
  // Brings the remote map up to the server's list: 0, or Failed when the server gave no answer
  // or refused (the map and its time stamp stay then).
  VorlenResult UpdateActiveRemoteStashes();

  // Deletes the Local folder of `stash` (and of its previous revisions when asked), then drops
  // it from the local map and deletes its attachment cache. A missing folder is logged and
  // counts as deleted; a folder that stays keeps the stash in the map and answers false.
  bool DeleteLocalStashFiles(const ::vscm::StashChangeList& stash, bool with_previous_revisions);

  // Reloads the local list when another process wrote it since this workspace last read or
  // wrote it; true when it was reloaded.
  bool ReloadLocalListIfChangedOnDisk();

 private:
  // The user's own pending operations on the changelist's files, in file order; errors for a
  // file the model lacks and for an "add" or "edit" whose file is missing or a symbolic link
  // (or below one; `refusal` then names the first). False when the request was cancelled.
  bool CollectStashOperations(Request& request, const WorkspaceCL& cl,
                              std::vector<::vscm::StashChangeList::Operation>& ops,
                              std::vector<FileOperationError>& errors, std::string& refusal);
  // The copy of the content, then the map: the stash becomes the head of its GUID's revisions
  // (or replaces them). Ok or Failed.
  ResultCode StoreLocalStash(Request& request, const RequestStashChangeList& params,
                             ::vscm::StashChangeList& stash);
  bool CopyWorkspaceFilesToLocalStash(Request& request, const ::vscm::StashChangeList& stash);
  // The record to the server, then the content the server asks for.
  VorlenResult SendWorkspaceFileToRemoteStash(Request& request, ::vscm::StashChangeList& stash,
                                              bool replace);
  void SaveLocalList();

  const StashServices services_;
};

// The path of a stashed file below `folder`: its workspace name (which begins with "/") must be
// a plain relative name, so that a stash from a peer or another process cannot reach outside.
Result<std::filesystem::path> StashedFilePath(const std::string& folder,
                                              const std::optional<std::string>& name);

}  // namespace vscm
