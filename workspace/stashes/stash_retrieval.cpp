#include "workspace/stashes/stash_retrieval.h"

#include "workspace/engine/workspace.h"

namespace vscm {

StashRetrieval::ResultPtr StashRetrieval::RetrieveStash(RequestRetrieveStash&) {
  return std::make_shared<const VorlenResult>(ResultCode::NotImplemented);
}
bool StashRetrieval::CanSafelyRetrieveStashWithoutLosingWork(const StashChangeList&,
                                                             std::vector<uint64_t>&) const {
  return true;
}
std::optional<FileOperation> StashRetrieval::ProduceFileOperationFromStashItemOp(
    const StashChangeList&, const StashChangeList::Operation&) {
  return std::nullopt;
}
bool StashRetrieval::CopyStashedFilesToWorkspace(RequestRetrieveStash&) { return false; }
VorlenResult StashRetrieval::PullStashFilesFromServer(RequestRetrieveStash&) {
  return VorlenResult(ResultCode::NotImplemented);
}

}  // namespace vscm
