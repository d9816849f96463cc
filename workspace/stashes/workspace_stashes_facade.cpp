// The Workspace methods of the stash layer: the lookups in the two stash maps, the stash
// folders, and the handlers that WorkspaceStashes and StashRetrieval run.
#include "foundation/values/guid.h"
#include "workspace/engine/workspace.h"

namespace vscm {
namespace {

// The folder of a stash below the stash root, or none when the GUID could name anything else.
std::optional<std::string> StashFolderOf(const WorkspacePaths& paths, std::string_view kind,
                                         const StashChangeList& stash) {
  // The GUID becomes the last part of a path, so it must have the form of a GUID; a stash without
  // one, or an empty stash root, gives no folder instead of a path that leads to the root itself.
  // With the root "/s" and the kind "Local" the answer is "/s/Local/" followed by the GUID. The
  // folder is not looked up on disk, so a path says nothing about its existence.
  if (paths.StashFolder.empty() || !stash.GUID || !IsGuidText(*stash.GUID)) return std::nullopt;
  return paths.StashFolder + "/" + std::string(kind) + "/" + *stash.GUID;
}

}  // namespace

std::shared_ptr<const StashChangeListResult> Workspace::StashChangeList(
    RequestStashChangeList& request) {
  return stashes_->StashChangeList(request);
}

std::shared_ptr<const StashChangeListResult> Workspace::BackupFilesToStash(
    Request& request, const std::vector<uint64_t>& wuids, const std::string& description) {
  return stashes_->BackupFilesToStash(request, wuids, description);
}

std::shared_ptr<const VorlenResult> Workspace::EditStashChangeList(
    RequestEditStashChangeList& request) {
  return stashes_->EditStashChangeList(request);
}

std::shared_ptr<const VorlenResult> Workspace::DeleteStash(RequestDeleteStash& request) {
  return stashes_->DeleteStash(request);
}

VorlenResult Workspace::UpdateActiveRemoteStashes() {
  return stashes_->UpdateActiveRemoteStashes();
}

bool Workspace::DeleteLocalStashFiles(const ::vscm::StashChangeList& stash,
                                      bool with_previous_revisions) {
  return stashes_->DeleteLocalStashFiles(stash, with_previous_revisions);
}

// Looks in the local map first, so a GUID found in both maps answers with the local stash. The
// stash is returned by value because the maps walked here live no longer than the loop, and a
// pointer into them would dangle.
std::optional<::vscm::StashChangeList> Workspace::GetStashItemByGuid(std::string_view guid) const {
  const std::string key(guid);
  for (const StashLists::Map& map : {stash_lists_->Local(), stash_lists_->Remote()}) {
    if (const ::vscm::StashChangeList* found = map.Find(key)) return *found;
  }
  return std::nullopt;
}

// The list holds the stashes of both maps, the local ones first and the remote ones after them.
// Nothing is merged: a GUID that stands in both maps appears twice.
std::vector<::vscm::StashChangeList> Workspace::GetAllLocalStashes() const {
  std::vector<::vscm::StashChangeList> all;
  for (const StashLists::Map& map : {stash_lists_->Local(), stash_lists_->Remote()}) {
    for (const auto& [guid, stash] : map) all.push_back(stash);
  }
  return all;
}

std::optional<std::string> Workspace::GetPathToLocalStash(
    const ::vscm::StashChangeList& stash) const {
  // The kind is a folder name on disk and its letter case counts: "Local" here, "remote" below. On
  // a case-sensitive file system another spelling would name a different folder, and stashes
  // already stored would not be found.
  return StashFolderOf(paths_, "Local", stash);
}

std::optional<std::string> Workspace::GetPathToRemoteStashOnLocalDisk(
    const ::vscm::StashChangeList& stash) const {
  return StashFolderOf(paths_, "remote", stash);
}

std::shared_ptr<const VorlenResult> Workspace::RetrieveStash(RequestRetrieveStash& request) {
  return retrieval_->RetrieveStash(request);
}

bool Workspace::CanSafelyRetrieveStashWithoutLosingWork(const ::vscm::StashChangeList& revision,
                                                        std::vector<uint64_t>& at_risk) const {
  return retrieval_->CanSafelyRetrieveStashWithoutLosingWork(revision, at_risk);
}

std::optional<FileOperation> Workspace::ProduceFileOperationFromStashItemOp(
    const ::vscm::StashChangeList& revision, const ::vscm::StashChangeList::Operation& op) {
  return retrieval_->ProduceFileOperationFromStashItemOp(revision, op);
}

bool Workspace::CopyStashedFilesToWorkspace(RequestRetrieveStash& request) {
  return retrieval_->CopyStashedFilesToWorkspace(request);
}

VorlenResult Workspace::PullStashFilesFromServer(RequestRetrieveStash& request) {
  return retrieval_->PullStashFilesFromServer(request);
}

}  // namespace vscm
