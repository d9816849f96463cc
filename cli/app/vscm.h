// VSCM: the front-end object, one per process. Execute runs the whole life of one command line:
// data directory, log, help, the command table and the interrupt handling; the command handlers
// are its methods.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/arg_text.h"
#include "cli/args/parsed_args.h"
#include "cli/console/interrupt_watcher.h"
#include "cli/hosts/hosted_servers.h"
#include "cli/mcp/mcp_server.h"
#include "foundation/text/log_manager.h"
#include "foundation/threading/event.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/repository_map.h"

namespace vscm {

class Record;
class VorlenResult;
class ServerHosts;
class WorkspaceHelper;
class VorlenClient;
class UserDatabase;
class User;
struct StashChangeList;
namespace attachment_commands {
enum class AttachmentOperation;
}

class VSCM {
 public:
  using Handler = int (VSCM::*)(const ParsedArgs& parsed);
  // One row of the command table. Hosts handle interrupts themselves.
  struct Command {
    std::string_view name;
    Handler handler;
    bool host = false;
  };
  using CommandMap = std::map<std::string, const Command*, ArgText::IgnoreCaseLess>;

  VSCM();
  ~VSCM();
  VSCM(const VSCM&) = delete;
  VSCM& operator=(const VSCM&) = delete;

  // Runs one command line (the words after the program name) and gives its exit code.
  int Execute(const std::vector<std::string>& arguments);

  // Every command, in table order; a name inserted twice aborts.
  static CommandMap BuildCommandMap();
  // 0 for Ok, else 1 (also without a result): the code of an answer from a server or the
  // workspace. Refusals of the command line itself exit 2 without one.
  static int ExitCodeFromResult(const VorlenResult* result);

  // "yyyy-MM-dd HH:mm:ss" in local time of UTC ticks; "<none>" for 0 or less, "<invalid>" when
  // out of range.
  static std::string TimeText(int64_t ticks);
  // Lines of indent + key padded to the longest key + ": " + value (line breaks as blanks).
  static void PrintKeyValues(std::string_view indent,
                             const std::vector<std::pair<std::string, std::string>>& pairs);
  // The user database from the server, indexed; 0, or the exit code after the printed failure.
  static int ReadUserDatabase(VorlenClient& client, UserDatabase* db);
  // The first user of that name ignoring case; null after printing "User not found: ".
  static const User* FindUserByName(const UserDatabase& db, std::string_view name);

  // "/" for a blank path; else trimmed, every backslash as '/', with a leading '/'.
  static std::string NormalizeRepositoryMapPath(std::string_view path);
  // The server's map of that name: the key itself when the table holds it, else the first entry
  // whose display name (its map's Name, or the key when that is blank) or key equals the name
  // ignoring case. False for a blank name or an empty table.
  static bool TryResolveRepositoryMapByName(const RepositoryMaps* maps, std::string_view name,
                                            std::string* key, const RepositoryMap** map);

  // --- Workspace sessions (cli/app/workspace_sessions.cpp) -----------------------------------
  // The road of a workspace command: EnsureWorkspaceLoaded, possibly preparatory commands
  // through WorkspaceHelper::ProcessRequest, ProcessWorkspaceRequestWithStatus for the main
  // command, the command's own output, UnloadWorkspaceUnlessKept, ExitCodeFromResult.

  // Loads the workspace named by --workspace (trimmed; else inferred from the current
  // directory) with the saved login and the sign-in options, or reuses the one kept loaded.
  // 0 when loaded; otherwise the exit code to end with (2 after the printed inference or name
  // error; after a refused load its "Result: " line and the code from its result). `helper` is
  // always set to the process's helper, `name` to the workspace's name once known. Callers
  // unload afterwards, also after a refused load (command_lines::UnloadAtExit).
  int EnsureWorkspaceLoaded(const ParsedArgs& parsed, WorkspaceHelper** helper, std::string* name,
                            bool refresh_after_load, bool auto_reconcile);
  // The saved workspace whose root holds `directory` (the deepest); false with the text for
  // standard error when there is none or two different ones at the same root.
  static bool TryInferWorkspaceFromPath(WorkspaceHelper& helper, std::string_view directory,
                                        std::string* name, std::string* error);
  // Runs one helper command (its parameter record as JSON) on a worker thread while standard
  // error shows its progress, then prints the "Result: " line. Never null; a null helper gives
  // Failed "Workspace helper not initialized." without output.
  std::shared_ptr<const VorlenResult> ProcessWorkspaceRequestWithStatus(WorkspaceHelper* helper,
                                                                        std::string_view command,
                                                                        std::string_view json);
  // The same with the parameter record, written as indented JSON.
  std::shared_ptr<const VorlenResult> ProcessWorkspaceRequestWithStatus(WorkspaceHelper* helper,
                                                                        std::string_view command,
                                                                        const Record& params);
  // Unloads the loaded workspace, except while the tool server keeps it between calls.
  void UnloadWorkspaceUnlessKept();
  // "Result: " + the result's text on standard error; nothing for null.
  static void PrintResult(const VorlenResult* result);
  // "0.000 B" ... "1024.000 TB": the count in the largest unit up to TB, three decimals.
  static std::string FormatBytes(uint64_t count);

  // The tool server keeps the workspace loaded between its calls.
  void set_keep_workspace_loaded(bool keep) { keep_workspace_loaded_ = keep; }
  bool keep_workspace_loaded() const { return keep_workspace_loaded_; }
  // The program's own process runs one command and ends: see
  // WorkspaceHelper::SetEndsAfterOneCommand. Callers that run many commands leave it unset.
  void set_ends_after_one_command(bool ends) { ends_after_one_command_ = ends; }
  // The process's workspace helper once a workspace command asked for it; may be null. Read
  // by the tool server's thread while a tool call's worker sets it.
  WorkspaceHelper* workspace_helper() const { return workspace_helper_.load(); }

  // Installs the Ctrl-C handler of user commands (once per object).
  void RegisterCancelHandler();
  // What a Ctrl-C cancels while a workspace request runs (set by the workspace commands);
  // answers whether a request was marked. Empty: nothing to cancel.
  void SetCancelCurrentRequest(std::function<bool()> cancel);
  bool cancel_requested() const { return cancel_requested_; }
  // Cancels the loaded workspace's running request through the hook the workspace commands
  // set; false when there is none to cancel.
  bool CancelCurrentWorkspaceRequest();

  // Runs one row's handler as the command being run (the tool server's calls).
  int RunCommand(const Command& command, const ParsedArgs& parsed);

  // The hosts: a handler for the watched signals while they run, and the orderly stop that a
  // termination signal runs after a host returned with redirected standard input.
  void SetHostSignalHandler(InterruptWatcher::Handler handler);
  void SetProcessExitHook(std::function<void()> hook);
  // A host whose server stopped on its own after the command returned: ends the wait for a
  // termination signal, and the process exits with `exit_code`.
  void EndHostedProcess(int exit_code);

  // Replaces how host-server and host-file-server create their servers.
  void SetServerFactories(ServerFactories factories);

  const std::string& data_path() const { return data_path_; }
  const LogManager::AotLog* logger() const { return logger_; }

  // The sign-in of commands that talk to the central server: a logged-in client, or null after
  // the failure lines were printed. `confirm` (login) lets the user accept an unknown server.
  std::unique_ptr<VorlenClient> CreateVorlenClientAndLogIn(const ParsedArgs& parsed, bool confirm);

  // --- Command handlers ------------------------------------------------------------------------
  int ExecuteLogin(const ParsedArgs& parsed);
  int ExecuteLogout(const ParsedArgs& parsed);
  int ExecuteHostServer(const ParsedArgs& parsed);
  int ExecuteHostFileServer(const ParsedArgs& parsed);
  // The editor host, the MCP tool server and the agent commands (cli/app/agent_hosts.cpp).
  int ExecuteHostWorkspace(const ParsedArgs& parsed);
  int ExecuteMcp(const ParsedArgs& parsed);
  // The tool server's tools over this object: the catalogue, the calls through the command
  // table, and the loaded workspace's status, progress and cancel.
  McpServer::Tools BuildMcpTools();
  int ExecuteHelloAgents(const ParsedArgs& parsed);
  int ExecuteExportSkills(const ParsedArgs& parsed);
  // The user-account and user-group commands (cli/app/user_commands.cpp).
  int ExecuteCreateUser(const ParsedArgs& parsed);
  int ExecuteEditUser(const ParsedArgs& parsed);
  int ExecuteDeleteUser(const ParsedArgs& parsed);
  int ExecuteListUsers(const ParsedArgs& parsed);
  int ExecuteShowUser(const ParsedArgs& parsed);
  int ExecuteCreateUserGroup(const ParsedArgs& parsed);
  int ExecuteEditUserGroups(const ParsedArgs& parsed);
  int ExecuteListUserGroups(const ParsedArgs& parsed);
  // The repository commands (cli/app/repository_commands.cpp).
  int ExecuteNewRepository(const ParsedArgs& parsed);
  int ExecuteDeleteBranch(const ParsedArgs& parsed);
  int ExecuteListRepositories(const ParsedArgs& parsed);
  // The repository-map commands (cli/app/repository_map_commands.cpp).
  int ExecuteCreateRepoMap(const ParsedArgs& parsed);
  int ExecuteEditRepoMap(const ParsedArgs& parsed);
  int ExecuteListRepoMaps(const ParsedArgs& parsed);
  // The identity-provider settings commands (cli/app/identity_commands.cpp).
  int ExecuteShowOidc(const ParsedArgs& parsed);
  int ExecuteEditOidc(const ParsedArgs& parsed);
  // The workspace management commands (cli/app/workspace_commands.cpp).
  int ExecuteCreateWorkspace(const ParsedArgs& parsed);
  int ExecuteListWorkspaces(const ParsedArgs& parsed);
  int ExecuteDeleteWorkspace(const ParsedArgs& parsed);
  int ExecuteEditWorkspace(const ParsedArgs& parsed);
  int ExecuteShowWorkspaceSettings(const ParsedArgs& parsed);
  int ExecuteStatus(const ParsedArgs& parsed);
  // Refresh, reconcile, clean and sync (cli/app/sync_commands.cpp).
  int ExecuteRefreshWorkspace(const ParsedArgs& parsed);
  int ExecuteReconcile(const ParsedArgs& parsed);
  int ExecuteCleanWorkspace(const ParsedArgs& parsed);
  int ExecuteSync(const ParsedArgs& parsed);
  // The file-operation commands (cli/app/file_commands.cpp).
  int ExecuteMarkForAdd(const ParsedArgs& parsed);
  int ExecuteMarkForEdit(const ParsedArgs& parsed);
  int ExecuteMarkForDelete(const ParsedArgs& parsed);
  int ExecuteMove(const ParsedArgs& parsed);
  int ExecuteRevert(const ParsedArgs& parsed);
  int ExecuteListOps(const ParsedArgs& parsed);
  // The workspace-changelist commands (cli/app/workspace_cl_commands.cpp).
  int ExecuteCreateChangelist(const ParsedArgs& parsed);
  int ExecuteListChangelists(const ParsedArgs& parsed);
  int ExecuteShowChangelist(const ParsedArgs& parsed);
  int ExecuteEditChangelist(const ParsedArgs& parsed);
  int ExecuteDeleteChangelist(const ParsedArgs& parsed);
  int ExecuteSubmitWorkspaceChangelist(const ParsedArgs& parsed);
  int ExecuteSubmitWorkspaceFiles(const ParsedArgs& parsed);
  // The history commands (cli/app/history_commands.cpp).
  int ExecuteHistory(const ParsedArgs& parsed);
  int ExecuteShowRevision(const ParsedArgs& parsed);
  int ExecuteUndoRevision(const ParsedArgs& parsed);
  // The stash commands (cli/app/stash_commands.cpp).
  int ExecuteListStashes(const ParsedArgs& parsed);
  int ExecuteShowStash(const ParsedArgs& parsed);
  int ExecuteStashChangelist(const ParsedArgs& parsed);
  int ExecuteEditStash(const ParsedArgs& parsed);
  int ExecuteDeleteStash(const ParsedArgs& parsed);
  int ExecuteRetrieveStash(const ParsedArgs& parsed);
  // On the loaded workspace: the stash revision that --scope, --id and --revision name, after
  // "ListStashes" ran with its progress and result line. 0 with `revision` set; otherwise the
  // printed refusal's exit code, `revision` empty. The workspace stays loaded.
  int ResolveStashRevisionFromArgs(const ParsedArgs& parsed, WorkspaceHelper* helper,
                                   std::optional<StashChangeList>* revision);
  // The attachment commands (cli/app/attachment_commands.cpp): each reads --target and runs
  // the operation on that target.
  int ExecuteListAttachments(const ParsedArgs& parsed);
  int ExecuteUploadAttachment(const ParsedArgs& parsed);
  int ExecuteDownloadAttachment(const ParsedArgs& parsed);
  int ExecuteDeleteAttachment(const ParsedArgs& parsed);

 private:
  int RunAttachmentCommand(const ParsedArgs& parsed,
                           attachment_commands::AttachmentOperation operation);
  InterruptWatcher::Action OnInterrupt(int signal);
  // After a host returned with redirected input: waits for a termination signal (or the host's
  // end), then runs the process-exit hook; the host's exit code when it ended by itself.
  std::optional<int> RunProcessExitHook();

  std::string data_path_;
  const LogManager::AotLog* logger_ = nullptr;

  Mutex cancel_mu_;  // the cancel lock
  std::function<bool()> cancel_current_request_ VSCM_GUARDED_BY(cancel_mu_);
  std::atomic<bool> cancel_requested_{false};
  bool cancel_handler_registered_ = false;
  std::string command_;  // the command word being run

  // The process-wide helper (owned by itself), set by EnsureWorkspaceLoaded; may be null.
  std::atomic<WorkspaceHelper*> workspace_helper_{nullptr};
  bool keep_workspace_loaded_ = false;
  bool ends_after_one_command_ = false;

  InterruptWatcher watcher_;
  Mutex hooks_mu_;
  InterruptWatcher::Handler host_signal_handler_ VSCM_GUARDED_BY(hooks_mu_);
  std::function<void()> process_exit_hook_ VSCM_GUARDED_BY(hooks_mu_);
  std::optional<int> host_exit_code_ VSCM_GUARDED_BY(hooks_mu_);
  Event terminated_{Event::Mode::kManualReset};

  std::unique_ptr<ServerHosts> hosts_;
};

}  // namespace vscm
