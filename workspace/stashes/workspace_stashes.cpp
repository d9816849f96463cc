#include "workspace/stashes/workspace_stashes.h"

#include "workspace/engine/workspace.h"

namespace vscm {

WorkspaceStashes::StashResultPtr WorkspaceStashes::StashChangeList(Request&,
                                                                   RequestStashChangeList&) {
  return std::make_shared<const StashChangeListResult>(ResultCode::NotImplemented);
}
WorkspaceStashes::StashResultPtr WorkspaceStashes::BackupFilesToStash(Request&,
                                                                      const std::vector<uint64_t>&,
                                                                      const std::string&) {
  return std::make_shared<const StashChangeListResult>(ResultCode::NotImplemented);
}
WorkspaceStashes::ResultPtr WorkspaceStashes::EditStashChangeList(RequestEditStashChangeList&) {
  return std::make_shared<const VorlenResult>(ResultCode::NotImplemented);
}
WorkspaceStashes::ResultPtr WorkspaceStashes::DeleteStash(RequestDeleteStash&) {
  return std::make_shared<const VorlenResult>(ResultCode::NotImplemented);
}
VorlenResult WorkspaceStashes::UpdateActiveRemoteStashes() {
  return VorlenResult(ResultCode::NotImplemented);
}
bool WorkspaceStashes::DeleteLocalStashFiles(const ::vscm::StashChangeList&, bool) { return false; }
bool WorkspaceStashes::ReloadLocalListIfChangedOnDisk() { return false; }

}  // namespace vscm
