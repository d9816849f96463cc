// The help text of every command, as it is printed line by line; the printer adds the closing
// empty line. Kept apart from the printers so that a text change is a change of this file only.
#include "cli/help/command_help_texts.h"

namespace vscm {

namespace {

// Each entry pairs the command word with its text as a raw string, so quotes, brackets and
// backslashes need no escaping, and line breaks and leading spaces are printed as typed. A text
// ends at the first )help" sequence, so that sequence must not occur inside one. In
// "list-repomaps" the ending "(default: false))help" yields one printed parenthesis; the second
// closes the literal. Start the text right after the opening parenthesis and end it without a line
// break, or extra blank lines appear. The login options are repeated in many entries, so a change
// to one of them has to be made in each.
constexpr CommandHelpText kTexts[] = {
    {"login", R"help(Usage:
  VSCM login [options]

Options:
  --server:<host:port>            Server address
  --user:<username>               Username
  --pass:<password>               Password
  --trustedservercert:true|false  Require server to provide a trusted certificate chain
  --servercertthumbprint:<sha256|accept> Server certificate SHA-256 thumbprint
                                      Prompts if no thumbprint is saved
                                      Use 'accept' to trust without prompting
  Trusted-chain validation and thumbprint checks cannot be combined.
  --certthumbprint:<thumbprint>   Client certificate thumbprint
  --certpfx:<path>                Client certificate PFX path
  --certpfxpwd:<password>         Client certificate PFX password)help"},
    {"logout", R"help(Usage:
  VSCM logout

Notes:
  - Removes the saved login (if present).)help"},
    {"show-oidc", R"help(Usage:
  VSCM show-oidc [options]

Options:
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>

Notes:
  - Requires server admin privileges.
  - Prints the current OIDC configuration.)help"},
    {"edit-oidc", R"help(Usage:
  VSCM edit-oidc [oidc-options] [--clear:<csv-or-json>] [options]

OIDC options (patch mode):
  --authority:<url>
  --clientid:<id>
  --audience:<value>
  --scopes:<space-delimited-scopes>
  --authorizeendpoint:<url>
  --tokenendpoint:<url>
  --redirecturi:<url>
  --requirepkce:true|false
  --usernameclaim:<claim-name>
  --issuer:<issuer>
  --clockskewseconds:<non-negative-int>
  --clear:<csv-or-json>  Clear one or more fields (for example authority,clientid)

Auth options:
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>

Notes:
  - Requires server admin privileges.
  - Applies a patch to the existing OIDC configuration.
  - At least one OIDC option or --clear field is required.
  - --clear accepts CSV (a,b) or JSON list (["a","b"]).)help"},
    {"status", R"help(Usage:
  VSCM status [options]

Options:
  --workspace:<name>              Workspace name (optional)

Notes:
  - If --workspace is provided (or can be inferred from the current directory), refreshes the workspace and prints workspace status.
  - If no workspace is specified or inferred, prints login status only.
  - Prints login details (user/server/cert) when available.)help"},
    {"host-server", R"help(Usage:
  VSCM host-server [options]

Options:
  --servername:<name>             Server name (default: VORLEN)
  --serverport:<port>             Server TCP port (default: 8666)
  --defaultfsport:<port>          Default file server TCP port (default: 8667)
  --serverlocation:<path>         Server storage path (default: appdata/Servers)
  --defaultfslocation:<path>      Default file server storage path (default: appdata/FileServers)

Notes:
  - Runs as a long-lived process until Ctrl-C or process termination.
  - If no admin users exist, prompts for admin creation on interactive terminals.
  - If stdin is redirected, auto-creates a temporary admin and prints credentials.)help"},
    {"host-file-server", R"help(Usage:
  VSCM host-file-server --server:<host:port> --fsname:<name> --fspass:<password> [options]

Required options:
  --server:<host:port>            Vorlen server endpoint
  --fsname:<name>                 File server login name
  --fspass:<password>             File server login password

Options:
  --port:<port>                   File server TCP port (default: 8669)
  --path:<path>                   File server storage path (default: appdata/FileServers)
  --trustedservercert:true|false  Require trusted server certificate (default: false)
  --servercertthumbprint:<sha256> Server certificate SHA-256 thumbprint
  --certthumbprint:<thumbprint>   Client certificate thumbprint
  --certpfx:<path>                Client certificate PFX path
  --certpfxpwd:<password>         Client certificate PFX password

Notes:
  - Hosted endpoint is always localhost:<port>.
  - If no client certificate is provided, a self-signed certificate is generated.
  - Runs as a long-lived process until Ctrl-C or process termination.
  - Stops with non-zero exit code on failed initialization or failed connection.)help"},
    {"mcp", R"help(Usage:
  VSCM mcp

Notes:
  - Preferred long-lived integration mode for MCP-compatible clients.
  - Runs VSCM as a stdio MCP server (JSON-RPC over stdin/stdout).
  - Exposes VSCM commands as MCP tools using command names.
  - Processes one tool call at a time.
  - Loads a workspace on first workspace-scoped tool call.
  - Keeps only one workspace loaded; switches by unloading and reloading.
  - Reuses the loaded workspace for repeated compatible calls.
  - Runs until stdin closes, or after MCP shutdown and client exit.)help"},
    {"list-users", R"help(Usage:
  VSCM list-users [options]

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"show-user", R"help(Usage:
  VSCM show-user --username:<name> [options]

Required options:
  --username:<name>               User name

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"create-user", R"help(Usage:
  VSCM create-user --username:<name> --loginname:<name> --auth:password|sso --group:<name> [options]

Required options:
  --username:<name>               User name
  --loginname:<name>              Login name
  --auth:password|sso             Authentication method
  --group:<name>                  Primary group

Options:
  --password:<value>              Password (required when --auth:password)
  --groups:<csv-or-json>          Additional groups (CSV or JSON list)
  --requirecert:true|false        Require a trusted client certificate chain (default: false)
  --usercertthumbprint:<sha256>   Require an exact SHA-256 client certificate match; independent of chain trust

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"edit-user", R"help(Usage:
  VSCM edit-user --username:<name> [edit options] [options]

Required options:
  --username:<name>               User name

Edit options (at least one required):
  --loginname:<name>              New login name
  --auth:password|sso             Authentication method
  --password:<password>           New password
  --requirecert:true|false        Set trusted-chain validation; omitted settings remain unchanged
  --usercertthumbprint:<sha256>    Set a matching SHA-256 pin; independent of chain validation
  --usercertthumbprint:            Clear the configured SHA-256 pin

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"edit-user-groups", R"help(Usage:
  VSCM edit-user-groups --username:<name> [--add-groups:<csv-or-json>] [--remove-groups:<csv-or-json>] [options]

Required options:
  --username:<name>               User name
  --add-groups:<csv-or-json>      Groups to add (at least one of add/remove is required)
  --remove-groups:<csv-or-json>   Groups to remove (at least one of add/remove is required)

Notes:
  - Strict behavior: command fails if any group is unknown, already assigned, or not assigned.
  - Group list supports CSV (dev,artists) or JSON (["dev","artists"]).

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"delete-user", R"help(Usage:
  VSCM delete-user --username:<name> [options]

Required options:
  --username:<name>               User name

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"list-user-groups", R"help(Usage:
  VSCM list-user-groups [options]

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"create-user-group", R"help(Usage:
  VSCM create-user-group --group:<name> [options]

Required options:
  --group:<name>                  Group name

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"create-repo", R"help(Usage:
  VSCM create-repo --repository:<name> [options]

Required options:
  --repository:<name>             Repository name

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"delete-branch", R"help(Usage:
  VSCM delete-branch --repository:<repo-name> --branch:<branch-name> [options]

Required options:
  --repository:<repo-name>        Repository name
  --branch:<branch-name>          Branch name

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>

Notes:
  - Requires server admin privileges.
  - Deleting 'main' is not allowed.
  - Deleting a branch with child branches is not allowed.)help"},
    {"list-repos", R"help(Usage:
  VSCM list-repos

Notes:
  - Lists all repositories and their branches.)help"},
    {"create-repomap", R"help(Usage:
  VSCM create-repomap --name:<map-name> --path:<workspace-path> --repository:<repo-name> --branch:<branch-name> [options]

Required options:
  --name:<map-name>               Repository map name
  --path:<workspace-path>         Workspace path to map (for example /)
  --repository:<repo-name>        Repository name
  --branch:<branch-name>          Branch name

Options:
  --overwrite:true|false          Overwrite existing map if it already exists (default: false)

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"edit-repomap", R"help(Usage:
  VSCM edit-repomap --name:<map-name> [--path:<workspace-path> --repository:<repo-name> --branch:<branch-name>] [--delete-path:<workspace-path>] [options]

Required options:
  --name:<map-name>               Repository map name

Edit options:
  --path:<workspace-path>         Workspace path to set/update (requires --repository and --branch)
  --repository:<repo-name>        Repository name for --path
  --branch:<branch-name>          Branch name for --path
  --delete-path:<workspace-path>  Delete an existing path mapping (repeatable)

Notes:
  - At least one edit option is required.
  - Root path '/' cannot be deleted.

Auth options (if no saved binding exists):
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"list-repomaps", R"help(Usage:
  VSCM list-repomaps [options]

Options:
  --mappings:true|false          Print repo map entries (path, repository, branch) (default: false))help"},
    {"create-workspace", R"help(Usage:
  VSCM create-workspace --name:<workspace-name> --path:<workspace-path> --repomap:<map-name> [options]

Required options:
  --name:<workspace-name>         Workspace name
  --path:<workspace-path>         Workspace root folder path
  --repomap:<map-name>            Repository map name (validated from server info)

Options:
  --primaryfsname:<name>          Primary file server name (default: FS-DEFAULT)
  --primaryfsendpoint:<endpoint>  Primary file server endpoint (default: first endpoint)
  --secondaryfsname:<name>        Secondary file server name (default: none)
  --secondaryfsendpoint:<endpoint> Secondary file server endpoint (default: first endpoint)
  --load:true|false               Load the workspace after creating it (default: false)
  --refresh:true|false            Refresh after load (only if --load:true) (default: false)

Auth options:
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>)help"},
    {"delete-workspace", R"help(Usage:
  VSCM delete-workspace --workspace:<name>

Required options:
  --workspace:<name>              Workspace name

Notes:
  - Deletes local Vorlen workspace metadata under app data (does not delete workspace files on disk).
  - Refuses to delete if another client has the workspace loaded.)help"},
    {"list-workspaces", R"help(Usage:
  VSCM list-workspaces

Notes:
  - Lists all available local workspaces.
  - Attempts to infer the current workspace from the current folder.)help"},
    {"edit-workspace-settings", R"help(Usage:
  VSCM edit-workspace-settings --workspace:<name> [options]

Required options:
  --workspace:<name>              Workspace name

Options:
  --primaryfsname:<name>          Primary file server name (default: existing value)
  --primaryfsendpoint:<endpoint>  Primary file server endpoint (default: existing value)
  --secondaryfsname:<name|none>   Secondary file server name (default: existing value; use 'none' to clear)
  --secondaryfsendpoint:<endpoint> Secondary file server endpoint (default: existing value)

Auth options:
  --server:<host:port>
  --user:<username>
  --pass:<password>
  --trustedservercert:true|false
  --certthumbprint:<thumbprint>
  --certpfx:<path>
  --certpfxpwd:<password>

Notes:
  - Updates local workspace metadata (does not modify the server).
  - Refuses to edit while another client has the workspace loaded.)help"},
    {"show-workspace-settings", R"help(Usage:
  VSCM show-workspace-settings [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)

Notes:
  - Displays local workspace metadata (does not query the server).)help"},
    {"refresh", R"help(Usage:
  VSCM refresh [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred))help"},
    {"reconcile", R"help(Usage:
  VSCM reconcile [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --modified:true|false           Show modified files
  --missing:true|false            Show missing files
  --extra:true|false              Show extra files
  --notlatest:true|false          Show files not at latest revision
  --summary:true|false            Print summary counts (default: true)

Notes:
  - If no category filter is specified, all categories are shown.
  - A file may appear in multiple categories.)help"},
    {"sync", R"help(Usage:
  VSCM sync [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --clid:<id>                     Revision changelist id (default: 0 = latest)
  --force:true|false              Force sync (default: false)
  --clfiles:true|false            Sync only files that are part of --clid (default: false)
  --file:<path>                   Single file path (optional)
  --files:<list>                  File list: JSON (["a","b"]) or CSV (a,b) (optional)
  --directory:<path>              Directory path (optional; may also be a JSON list)
  --destination:<path>            Download destination path (optional)

Notes:
  - If neither file/files nor directory is specified, syncs the entire workspace.
  - When clfiles is true, clid must be set to a changelist id > 0.
  - If destination is set, files are downloaded there and workspace revision state is not updated.)help"},
    {"clean-workspace", R"help(Usage:
  VSCM clean-workspace [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --clid:<id>                     Revision changelist id (default: 0 = latest)

Notes:
  - Reverts local file operations, deletes extra files, and force-syncs to the target revision.
  - This is destructive; local changes will be lost.)help"},
    {"host-workspace", R"help(Usage:
  VSCM host-workspace

Notes:
  - Legacy long-lived JSONL protocol kept for existing integrations.
  - Reads JSONL requests from stdin and writes JSONL responses to stdout.
  - Runs until a request with command 'exit' or 'stop' is received.
  - For new long-lived integrations, prefer 'mcp'.)help"},
    {"hello-agents", R"help(Usage:
  VSCM hello-agents

Notes:
  - Prints onboarding guidance for AI agents using VSCM.
  - Does not require authentication or a workspace.
  - Does not change local or server state.)help"},
    {"export-skills", R"help(Usage:
  VSCM export-skills --destination:<directory>

Required options:
  --destination:<directory>      Export root directory

Notes:
  - Files are written below <destination>/<skill-name>/.
  - Existing skill files are replaced with the version embedded in this executable.
  - Does not require authentication or a workspace.)help"},
    {"history", R"help(Usage:
  VSCM history --file:<path> [options]
  VSCM history --files:<list> [options]
  VSCM history --directory:<path> [options]
  VSCM history [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --file:<path>                  Single file path
  --files:<list>                 File list: JSON (["a","b"]) or CSV (a,b)
  --directory:<path>             Single directory path
  --count:<n>                    Number of revisions to show (default: 50)

Notes:
  - --directory cannot be combined with --file or --files.
  - If neither --file, --files, nor --directory is specified, shows workspace root history.)help"},
    {"show-revision", R"help(Usage:
  VSCM show-revision --clid:<id> [options]

Required options:
  --clid:<id>                     Revision changelist id

Options:
  --workspace:<name>              Workspace name (optional if inferred))help"},
    {"undo-revision", R"help(Usage:
  VSCM undo-revision --clid:<id> [options]

Required options:
  --clid:<id>                     Revision changelist id to invert

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --target-clid:<id>              Target workspace changelist id for generated ops (default: create new)
  --description:<text>            Description to use when creating/updating target workspace changelist

Notes:
  - Inversion is conservative: unsupported or unsafe entries are skipped with reasons.
  - Non-head edit inversions intentionally set an older base revision to force merge before submit.)help"},
    {"add", R"help(Usage:
  VSCM add --file:<path> [options]
  VSCM add --files:<list> [options]
  VSCM add --directory:<path-or-list> [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --clid:<id>                    Target workspace changelist id (default: 0)
  --file:<path>                  Single file path
  --files:<list>                File list: JSON (["a","b"]) or CSV (a,b)
  --directory:<path-or-list>     Directory path, or JSON list of directory paths)help"},
    {"edit", R"help(Usage:
  VSCM edit --file:<path> [options]
  VSCM edit --files:<list> [options]
  VSCM edit --directory:<path-or-list> [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --clid:<id>                    Target workspace changelist id (default: 0)
  --file:<path>                  Single file path
  --files:<list>                File list: JSON (["a","b"]) or CSV (a,b)
  --directory:<path-or-list>     Directory path, or JSON list of directory paths
  --lock:true|false              Lock files)help"},
    {"delete", R"help(Usage:
  VSCM delete --file:<path> [options]
  VSCM delete --files:<list> [options]
  VSCM delete --directory:<path-or-list> [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --clid:<id>                    Target workspace changelist id (default: 0)
  --file:<path>                  Single file path
  --files:<list>                File list: JSON (["a","b"]) or CSV (a,b)
  --directory:<path-or-list>     Directory path, or JSON list of directory paths)help"},
    {"move", R"help(Usage:
  VSCM move --file:<source> --destination:<path> [options]
  VSCM move --directory:<source> --destination:<path> [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --clid:<id>                    Target workspace changelist id (default: 0)
  --file:<path>                  Source file
  --directory:<path>             Source directory
  --destination:<path>           Destination file or directory path

Notes:
  - Specify exactly one source file or directory.
  - Source and destination must be inside the same repository.
  - The move is recorded as a paired source delete and destination add.)help"},
    {"revert", R"help(Usage:
  VSCM revert --file:<path> [options]
  VSCM revert --files:<list> [options]
  VSCM revert --directory:<path-or-list> [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --file:<path>                  Single file path
  --files:<list>                File list: JSON (["a","b"]) or CSV (a,b)
  --directory:<path-or-list>     Directory path, or JSON list of directory paths
  --unchanged:true|false         Revert only unchanged local edit files (default: false))help"},
    {"list-ops", R"help(Usage:
  VSCM list-ops [options]

Options:
  --workspace:<name>             Workspace name (optional if inferred)
  --user:<name>                  Filter by a single user
  --users:<csv>                  Filter by a comma-separated list of users
  --contains:<text>              Filter by filename substring
  --refresh:true|false           Refresh file operations before listing (default: true))help"},
    {"create-workspace-cl", R"help(Usage:
  VSCM create-workspace-cl --description:<text> [options]

Required options:
  --description:<text>            Description

Options:
  --workspace:<name>              Workspace name (optional if inferred))help"},
    {"list-workspace-cls", R"help(Usage:
  VSCM list-workspace-cls [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --tags:<csv-or-json>            Filter by tags extracted from description (match any tag)
                                 Examples: --tags:review,urgent  OR  --tags:["review","urgent"]

Output:
  Prints changelist id, name, operation count, and a short description.
  The default changelist is marked with '*'.)help"},
    {"show-workspace-cl", R"help(Usage:
  VSCM show-workspace-cl --clid:<id> [options]

Required options:
  --clid:<id>                     Workspace changelist id (or name like 'default')

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --ops:true|false                Print all operations in the changelist (default: false))help"},
    {"edit-workspace-cl", R"help(Usage:
  VSCM edit-workspace-cl --clid:<id> --description:<text> [options]

Required options:
  --clid:<id>                     Workspace changelist id (or name like 'default')
  --description:<text>            Description

Options:
  --workspace:<name>              Workspace name (optional if inferred)

Notes:
  - The default changelist cannot be modified.)help"},
    {"delete-workspace-cl", R"help(Usage:
  VSCM delete-workspace-cl --clid:<id> [options]

Required options:
  --clid:<id>                     Workspace changelist id

Options:
  --workspace:<name>              Workspace name (optional if inferred))help"},
    {"list-stashes", R"help(Usage:
  VSCM list-stashes [options]

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --scope:all|local|remote        Filter by stash scope (default: all)
  --createdby:<text>              Filter by stash author (substring match)
  --repomap:<name>                Filter by repository map name
  --tags:<csv-or-json>            Filter by tags extracted from description (match any tag)
                                 Examples: --tags:review,urgent  OR  --tags:["review","urgent"]

Notes:
  - Always refreshes remote stashes from the server before listing.
  - Output does not include stash GUIDs or branches.)help"},
    {"stash-changelist", R"help(Usage:
  VSCM stash-changelist --clid:<id> --description:<text> [options]

Required options:
  --clid:<id>                     Workspace changelist id (or name like 'default')
  --description:<text>            Stash description

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --scope:local|remote            Stash scope (default: local)
  --id:<number>                   Update an existing stash by numeric ID
  --replace:true|false            Replace an existing stash when using --id (default: false)
  --owners:<csv>                  Owners (usernames, CSV or JSON list)
  --viewers:<csv>                 Viewers (usernames, CSV or JSON list)
  --updatecldesc:true|false       Update changelist description (default: false)

Notes:
  - Stash IDs are server-assigned; --id selects an existing stash to replace or revise.
  - Always refreshes remote stashes from the server before stashing remotely.)help"},
    {"show-stash", R"help(Usage:
  VSCM show-stash --id:<number> [options]

Required options:
  --id:<number>                 Numeric stash ID

Options:
  --workspace:<name>            Workspace name (optional if inferred)
  --scope:all|local|remote      Restrict search to a stash scope (default: all)
  --revision:<n>                Show a specific stash revision (0 = latest, otherwise 1..N)

Notes:
  - Always refreshes remote stashes from the server before showing.
  - Prints all operations for the selected stash (or revision).)help"},
    {"edit-stash", R"help(Usage:
  VSCM edit-stash --id:<number> --description:<text> [options]
  VSCM edit-stash --id:<number> --replace-tag:<tag> [--tag-value:<value>] [options]

Required options:
  --id:<number>                 Numeric stash ID
  --description:<text>          New description
  --replace-tag:<tag>           Replace a tag in the existing description (use without --description)

Options:
  --workspace:<name>            Workspace name (optional if inferred)
  --scope:local|remote          Restrict search to a stash scope (default: local)
  --owners:<csv>                Owners (usernames, CSV or JSON list)
  --viewers:<csv>               Viewers (usernames, CSV or JSON list)
  --tag-value:<value>           Tag value (omit or empty to remove the tag)

Notes:
  - Omitting --owners or --viewers preserves the existing list.
  - Use --owners:[] or --viewers:[] to clear a list.
  - Always refreshes remote stashes from the server before editing remotely.)help"},
    {"delete-stash", R"help(Usage:
  VSCM delete-stash --id:<number> [options]

Required options:
  --id:<number>                 Numeric stash ID

Options:
  --workspace:<name>            Workspace name (optional if inferred)
  --scope:local|remote          Restrict search to a stash scope (default: local)

Notes:
  - Always refreshes remote stashes from the server before deleting remotely.)help"},
    {"retrieve-stash", R"help(Usage:
  VSCM retrieve-stash --id:<number> --boundcl:replace|new --conflicts:backup|overwrite [options]

Required options:
  --id:<number>                 Numeric stash ID
  --boundcl:replace|new          How to handle a stash bound to a local changelist
  --conflicts:backup|overwrite   How to handle local conflicts

Options:
  --workspace:<name>             Workspace name (optional if inferred)
  --scope:all|local|remote       Restrict search to a stash scope (default: all)
  --revision:<guid>              Retrieve a specific stash revision by GUID

Notes:
  - Always refreshes remote stashes from the server before retrieving.
  - If the stash is bound to a local changelist, --boundcl:replace uses it; --boundcl:new creates a new changelist.
  - If conflicts exist, --conflicts:backup creates a local backup stash; --conflicts:overwrite discards local changes.)help"},
    {"list-attachments", R"help(Usage:
  VSCM list-attachments --target:repo|workspace-cl|stash [options]

Required options:
  --target:repo|workspace-cl|stash  Attachment target
  --clid:<id>                              Changelist id (repo/workspace-cl scopes)
  --id:<number>                              Numeric stash ID (stash scope)

Options:
  --workspace:<name>                       Workspace name (optional if inferred)
  --stash-scope:all|local|remote           Restrict stash search to a scope (default: all)
  --revision:<n>                           Select a stash revision (0 = latest, otherwise 1..N)

Notes:
  - Workspace changelist ids can be names like 'default'.
  - Repo changelist ids must be positive integers.)help"},
    {"upload-attachment", R"help(Usage:
  VSCM upload-attachment --target:repo|workspace-cl|stash --file:<path> [options]

Required options:
  --target:repo|workspace-cl|stash  Attachment target
  --file:<path>                            File to upload
  --clid:<id>                              Changelist id (repo/workspace-cl scopes)
  --id:<number>                              Numeric stash ID (stash scope)

Options:
  --workspace:<name>                       Workspace name (optional if inferred)
  --stash-scope:all|local|remote           Restrict stash search to a scope (default: all)
  --revision:<n>                           Select a stash revision (0 = latest, otherwise 1..N)

Notes:
  - The attachment key is always the file name.
  - Workspace changelist ids can be names like 'default'.
  - Repo changelist ids must be positive integers.)help"},
    {"download-attachment", R"help(Usage:
  VSCM download-attachment --target:repo|workspace-cl|stash --key:<key> --out:<path> [options]

Required options:
  --target:repo|workspace-cl|stash  Attachment target
  --key:<key>                              Attachment key
  --out:<path>                             Output file or directory
  --clid:<id>                              Changelist id (repo/workspace-cl scopes)
  --id:<number>                              Numeric stash ID (stash scope)

Options:
  --workspace:<name>                       Workspace name (optional if inferred)
  --stash-scope:all|local|remote           Restrict stash search to a scope (default: all)
  --revision:<n>                           Select a stash revision (0 = latest, otherwise 1..N)

Notes:
  - If --out is a directory (or ends with a slash), the attachment is saved as <key> inside it.
  - Workspace changelist ids can be names like 'default'.
  - Repo changelist ids must be positive integers.)help"},
    {"delete-attachment", R"help(Usage:
  VSCM delete-attachment --target:repo|workspace-cl|stash --key:<key> [options]

Required options:
  --target:repo|workspace-cl|stash  Attachment target
  --key:<key>                              Attachment key
  --clid:<id>                              Changelist id (repo/workspace-cl scopes)
  --id:<number>                              Numeric stash ID (stash scope)

Options:
  --workspace:<name>                       Workspace name (optional if inferred)
  --stash-scope:all|local|remote           Restrict stash search to a scope (default: all)
  --revision:<n>                           Select a stash revision (0 = latest, otherwise 1..N)

Notes:
  - Workspace changelist ids can be names like 'default'.
  - Repo changelist ids must be positive integers.)help"},
    {"submit-changelist", R"help(Usage:
  VSCM submit-changelist --clid:<id> --description:<text> [options]

Required options:
  --clid:<id>                     Workspace changelist id
  --description:<text>            Description

Options:
  --workspace:<name>              Workspace name (optional if inferred))help"},
    {"submit-files", R"help(Usage:
  VSCM submit-files --file:<path> --description:<text> [options]
  VSCM submit-files --files:<list> --description:<text> [options]

Required options:
  --description:<text>            Description

Options:
  --workspace:<name>              Workspace name (optional if inferred)
  --file:<path>                  Single file path
  --files:<list>                File list: JSON (["a","b"]) or CSV (a,b))help"},
};

}  // namespace

// The span takes its length from the array type, so a new entry in the table is picked up without
// a count to maintain. Nothing is copied: the view points at the constant array, which has static
// storage duration, so callers may keep it for the life of the program but cannot modify entries
// through it. Entries come in table order, and neither this function nor the table checks for
// duplicate command names, so keep each name unique when adding one. The array itself has internal
// linkage, which makes this function the way for other source files to reach the texts.
std::span<const CommandHelpText> CommandHelpTexts() { return kTexts; }

}  // namespace vscm
