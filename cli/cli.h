// Requires: every library below cli (foundation, protocol, contracts, server, fileserver,
// workspace, helper). Provides: the command-line front end: the VSCM object with its command
// table and entry into each command, the command-line grammar and option readers, the console
// layer and interrupt handling, sign-in from the command line, the help texts, the two server
// hosts, the editor host, the MCP tool server and the agent commands. Used by: the vscm executable (cli/main.cpp) and the tests.
//
// Public headers, by folder:
//
// app/  the front-end object and its command table
//   vscm.h                 VSCM: Execute, the command table, exit codes, the command handlers
//   (user_commands.cpp, repository_commands.cpp, repository_map_commands.cpp and
//   identity_commands.cpp hold the user, repository, repository-map and identity-provider
//   settings commands; internal/command_lines.h what their handlers share)
//
//   (workspace_sessions.cpp holds the road of every workspace command: EnsureWorkspaceLoaded,
//   ProcessWorkspaceRequestWithStatus, PrintResult; workspace_commands.cpp and
//   sync_commands.cpp the workspace management, refresh, reconcile, clean and sync commands)
//
//   file_commands.h        the file-operation commands (add, edit, delete, move, revert,
//                          list-ops): the call each makes from its options, the list-ops listing
//   workspace_cl_commands.h  the workspace-changelist and submission commands, likewise
//   history_commands.h     history, show-revision and undo-revision, likewise
//   stash_commands.h       list-stashes, show-stash, stash-changelist, edit-stash,
//                          delete-stash, retrieve-stash, likewise, and the choice of one stash
//                          revision (VSCM::ResolveStashRevisionFromArgs)
//   attachment_commands.h  list-, upload-, download- and delete-attachment on their three
//                          targets: the target, the checks in each target's order, the listing
//   (internal/workspace_calls.h: the call a workspace command makes, the option readers those
//   three share, and workspace_calls::Run, the road from a read command line to its output)
//
// workspace/  what workspace commands share that needs no loaded workspace
//   workspace_session.h    WorkspaceSession: the name rule, inference from the current
//                          directory, the load request, the runner with its progress display
//   progress_display.h     ProgressDisplay: the two-line or one-line status on standard error
//
// args/  the command line
//   parsed_args.h          ParsedArgs: the `--key:value` grammar, Unquote, ParseFilesArg
//   list_readers.h         ArgLists: file, directory, tag, group, field and user lists, ids
//   option_table.h         OptionTable: the options each command knows, their types and help
//                          lines; the refusal of any other key before a command runs
//   arg_text.h             ArgText: blanks, trimming, comparison without regard to case
//
// console/  the thin console layer
//   console.h              Console: replaceable writers, redirection, width, masked input
//   interrupt_watcher.h    InterruptWatcher: Ctrl-C and termination signals on their own thread
//
// signin/  sign-in and sign-out
//   sign_in.h              SignIn: the login with the saved binding, the trust prompt, logout
//   oidc_sign_in.h         SignIn::AcquireOidcToken, the identity-provider session store
//
// help/  every help text
//   help_printer.h         Help: the global help and the command help printers
//   command_help_texts.h   CommandHelpTexts, the help text of each command
//
// hosts/  host-server, host-file-server and the editor host
//   host_options.h         HostServerSettings, HostFileServerSettings and their option checks
//   hosted_servers.h       HostedCentralServer, HostedFileServer: what the hosts use of them
//   admin_bootstrap.h      AdminBootstrap: the first administrator of a new server
//   server_hosts.h         ServerHosts: the two host commands
//   editor_host.h          EditorHost: host-workspace's line protocol for editor plug-ins
//
// mcp/  the MCP tool server (`vscm mcp`)
//   mcp_server.h           McpServer: JSON-RPC over standard input and output, one call at a
//                          time with progress and cancellation; McpToolResult, McpLineQueue
//   mcp_messages.h         McpWriter: the protocol's messages; McpJson: text forms, UTF-8
//   mcp_tool_catalogue.h   McpToolCatalogue: the command table's words as tools, their schemas
//   mcp_tool_call.h        McpToolCall: one call run in-process with the console captured
//
// agents/  the agent onboarding commands
//   agent_commands.h       AgentCommands: hello-agents, export-skills, the atomic write
//   embedded_skill_files.h EmbeddedSkillFiles: the skill files compiled in from resources/skills/
//
// (top)
//   startup.h              RegisterProcessComponents
#pragma once
