// The command table: every command word with its handler, in the order the table is built.
// Help texts are found by the same name (cli/help/command_help_texts.cpp).
#include <iterator>

#include "cli/app/vscm.h"
#include "foundation/values/result.h"

namespace vscm {

namespace {

// A row joins a command word to a VSCM member function. The names often differ, so search here for
// the handler: "create-repo" runs ExecuteNewRepository, "add" runs ExecuteMarkForAdd and
// "edit-workspace-cl" runs ExecuteEditChangelist. The last field is true just for the three host
// commands and mcp. Each word may appear once, which BuildCommandMap checks. The map is filled
// with addresses of these rows, so the array must live as long as any map made from it; at
// namespace scope it lasts for the whole run.
const VSCM::Command kCommands[] = {
    {"login", &VSCM::ExecuteLogin, false},
    {"logout", &VSCM::ExecuteLogout, false},
    {"show-oidc", &VSCM::ExecuteShowOidc, false},
    {"edit-oidc", &VSCM::ExecuteEditOidc, false},
    {"create-user", &VSCM::ExecuteCreateUser, false},
    {"edit-user", &VSCM::ExecuteEditUser, false},
    {"create-user-group", &VSCM::ExecuteCreateUserGroup, false},
    {"edit-user-groups", &VSCM::ExecuteEditUserGroups, false},
    {"delete-user", &VSCM::ExecuteDeleteUser, false},
    {"list-users", &VSCM::ExecuteListUsers, false},
    {"list-user-groups", &VSCM::ExecuteListUserGroups, false},
    {"show-user", &VSCM::ExecuteShowUser, false},
    {"create-repo", &VSCM::ExecuteNewRepository, false},
    {"delete-branch", &VSCM::ExecuteDeleteBranch, false},
    {"create-repomap", &VSCM::ExecuteCreateRepoMap, false},
    {"edit-repomap", &VSCM::ExecuteEditRepoMap, false},
    {"list-repos", &VSCM::ExecuteListRepositories, false},
    {"list-repomaps", &VSCM::ExecuteListRepoMaps, false},
    {"create-workspace", &VSCM::ExecuteCreateWorkspace, false},
    {"edit-workspace-settings", &VSCM::ExecuteEditWorkspace, false},
    {"show-workspace-settings", &VSCM::ExecuteShowWorkspaceSettings, false},
    {"host-workspace", &VSCM::ExecuteHostWorkspace, true},
    {"host-server", &VSCM::ExecuteHostServer, true},
    {"host-file-server", &VSCM::ExecuteHostFileServer, true},
    {"mcp", &VSCM::ExecuteMcp, true},
    {"hello-agents", &VSCM::ExecuteHelloAgents, false},
    {"export-skills", &VSCM::ExecuteExportSkills, false},
    {"status", &VSCM::ExecuteStatus, false},
    {"delete-workspace", &VSCM::ExecuteDeleteWorkspace, false},
    {"list-workspaces", &VSCM::ExecuteListWorkspaces, false},
    {"refresh", &VSCM::ExecuteRefreshWorkspace, false},
    {"reconcile", &VSCM::ExecuteReconcile, false},
    {"sync", &VSCM::ExecuteSync, false},
    {"clean-workspace", &VSCM::ExecuteCleanWorkspace, false},
    {"history", &VSCM::ExecuteHistory, false},
    {"show-revision", &VSCM::ExecuteShowRevision, false},
    {"undo-revision", &VSCM::ExecuteUndoRevision, false},
    {"add", &VSCM::ExecuteMarkForAdd, false},
    {"edit", &VSCM::ExecuteMarkForEdit, false},
    {"delete", &VSCM::ExecuteMarkForDelete, false},
    {"move", &VSCM::ExecuteMove, false},
    {"revert", &VSCM::ExecuteRevert, false},
    {"list-ops", &VSCM::ExecuteListOps, false},
    {"create-workspace-cl", &VSCM::ExecuteCreateChangelist, false},
    {"list-workspace-cls", &VSCM::ExecuteListChangelists, false},
    {"list-stashes", &VSCM::ExecuteListStashes, false},
    {"stash-changelist", &VSCM::ExecuteStashChangelist, false},
    {"show-stash", &VSCM::ExecuteShowStash, false},
    {"edit-stash", &VSCM::ExecuteEditStash, false},
    {"delete-stash", &VSCM::ExecuteDeleteStash, false},
    {"retrieve-stash", &VSCM::ExecuteRetrieveStash, false},
    {"delete-workspace-cl", &VSCM::ExecuteDeleteChangelist, false},
    {"show-workspace-cl", &VSCM::ExecuteShowChangelist, false},
    {"list-attachments", &VSCM::ExecuteListAttachments, false},
    {"upload-attachment", &VSCM::ExecuteUploadAttachment, false},
    {"download-attachment", &VSCM::ExecuteDownloadAttachment, false},
    {"delete-attachment", &VSCM::ExecuteDeleteAttachment, false},
    {"edit-workspace-cl", &VSCM::ExecuteEditChangelist, false},
    {"submit-changelist", &VSCM::ExecuteSubmitWorkspaceChangelist, false},
    {"submit-files", &VSCM::ExecuteSubmitWorkspaceFiles, false},
};

}  // namespace

// Indexes the table by command word. A new command needs only its row and its handler; nothing in
// this function changes.
VSCM::CommandMap VSCM::BuildCommandMap() {
  CommandMap map;
  // The loop variable has to be a reference. With a copy, the address stored below would point at
  // a variable that ends with each pass instead of at the table row.
  for (const Command& command : kCommands) {
    // emplace does not replace an existing entry: if "add" stood in two rows, the second insertion
    // would change nothing and give false.
    const bool inserted = map.emplace(std::string(command.name), &command).second;
    // Turns a repeated word into a failed check instead of a handler that is quietly never
    // reached. The insertion is kept outside the macro, so it does not depend on how the macro
    // treats its argument.
    VSCM_CHECK(inserted);
  }
  return map;
}

}  // namespace vscm
