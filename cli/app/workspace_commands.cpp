// The workspace management commands: create-workspace signs in to check the repository map
// and the file servers and writes the description; list-workspaces, show-workspace-settings and
// delete-workspace read and remove the local files only; edit-workspace-settings and status load
// the workspace through the helper and unload it again.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/app/internal/command_lines.h"
#include "cli/app/vscm.h"
#include "cli/workspace/workspace_session.h"
#include "foundation/files/file_persistence.h"
#include "foundation/files/log_in_token.h"
#include "foundation/json/json_text.h"
#include "foundation/net/endpoint.h"
#include "foundation/values/date_time.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/workspace_selection_records.h"
#include "protocol/client/workspace_description_files.h"
#include "protocol/model/file_server_database.h"
#include "protocol/model/user_database.h"
#include "protocol/records/file_server_admin_records.h"
#include "protocol/records/user_admin_records.h"
#include "workspace/engine/workspace.h"

namespace vscm {

namespace {

namespace fs = std::filesystem;
using ArgText::EqualsIgnoreCase;

using command_lines::Fail;
using command_lines::Given;
using command_lines::PrintSkippedEntries;
using command_lines::ReadBool;
using command_lines::ReadServerInfo;
using command_lines::UnloadAtExit;
using command_lines::Usage;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kInUse =
    "Workspace appears to be in use. Close other clients and retry.";
// ExecuteEditWorkspace walks this table by index beside its own array of EditWorkspaceParams
// members, so the order here is part of the contract: name before endpoint, primary before
// secondary. Reordering or inserting an entry in one place only would store a value in the wrong
// member.
constexpr const char* kFileServerOptions[] = {"primaryfsname", "primaryfsendpoint",
                                              "secondaryfsname", "secondaryfsendpoint"};

// Replaces only a missing value; a text that is present but blank is printed as it stands.
// OrWhenBlank also replaces blank text.
std::string OrNone(const std::optional<std::string>& text) { return text.value_or("<none>"); }
std::string OrWhenBlank(const std::optional<std::string>& text, std::string_view placeholder) {
  return text && !ArgText::IsBlank(*text) ? *text : std::string(placeholder);
}
std::string YesNo(bool value) { return value ? "True" : "False"; }

// Title line and key/value block of a report.
void Section(std::string_view title, const Pairs& pairs) {
  Console::OutLine(std::string(title) + ":");
  VSCM::PrintKeyValues("  ", pairs);
}

// The same command line naming the workspace outright.
ParsedArgs WithWorkspace(const ParsedArgs& parsed, const std::string& name) {
  // Works on a copy, so the caller's options stay as typed. insert_or_assign overrides a workspace
  // option already present, where a plain insert would keep the old one.
  ParsedArgs named = parsed;
  named.Options.insert_or_assign("workspace", name);
  return named;
}

// --workspace, trimmed, passing the name rule; the exit code of a refusal.
std::optional<int> RequiredWorkspaceName(const ParsedArgs& parsed, std::string* name) {
  // The option helpers here return an empty optional to mean "go on" and a value to mean "stop
  // with this exit code", which is why callers write `if (auto code = ...) return *code;`. The
  // name rule is applied to the trimmed text, so " dev " is checked and handed back as "dev".
  const std::optional<std::string> given = parsed.GetNonBlank("workspace");
  if (!given) return Usage("Missing required option: workspace");
  *name = std::string(ArgText::Trim(*given));
  if (auto refused = WorkspaceSession::CheckWorkspaceName(*name)) return Usage(*refused);
  return std::nullopt;
}

// The description of a workspace that no process has loaded; the exit code of a refusal.
std::optional<int> IdleWorkspaceDescription(const std::string& name, WorkspaceDesc* desc) {
  // Fields missing from the description go into the in-use test as empty strings. The answer holds
  // only for the moment of the call, as nothing is locked here. `desc` is written only on success,
  // so a refused caller keeps what it had.
  std::optional<WorkspaceDesc> found = Utils::GetWorkspaceDescription(name);
  if (!found) return Usage("Workspace not found: " + name);
  if (Workspace::IsWorkspaceInUse(found->Username.value_or(""), found->ServerGUID.value_or(""),
                                  found->Name.value_or(""))) {
    return Usage(kInUse);
  }
  *desc = std::move(*found);
  return std::nullopt;
}

// A workspace root must be a folder this user can write, or one that can be made in such a
// folder; nothing is written for a root that fails.
std::optional<int> CheckWorkspaceRoot(const std::string& root) {
  std::error_code ec;
  // The error_code overloads report failure by returning false instead of throwing, so a path that
  // cannot be examined counts as not existing and the climb below goes on to its parent.
  fs::path probe(root);
  if (fs::exists(probe, ec) && !fs::is_directory(probe, ec)) {
    return Usage("Invalid value for: path (expected a folder, not a file: " + root + ")");
  }
  // Climbs to the nearest ancestor that exists. For /home/ann/a/b with only /home/ann present,
  // probe goes from b to a and stops at /home/ann, the folder in which the missing ones would have
  // to be made. The parent comparison ends the climb at "/", which is its own parent; the empty
  // test ends it for a relative path.
  while (!probe.empty() && !fs::exists(probe, ec)) {
    const fs::path parent = probe.parent_path();
    if (parent == probe) break;
    probe = parent;
  }
  // Catches a file in the middle of the path: for /home/ann/notes.txt/ws the climb stops at
  // notes.txt, and the message names that file rather than the root that was asked for.
  if (!fs::is_directory(probe, ec)) {
    return Usage("Invalid value for: path (expected a folder, not a file: " + probe.string() + ")");
  }
  // Making an entry in a folder takes both write and search permission on it, so both bits are
  // tested together.
  if (::access(probe.c_str(), W_OK | X_OK) != 0) {
    return Usage("Invalid value for: path (folder is not writable: " + probe.string() + ")");
  }
  return std::nullopt;
}

// The absolute root, "/" separators, no trailing "/".
std::string WorkspaceRoot(const std::string& path) {
  // fs::absolute does not need the path to exist, which matters because the root may be yet to be
  // made. If it fails, the path is used as typed.
  std::error_code ec;
  std::string root = fs::absolute(fs::path(path), ec).string();
  if (ec) root = path;
  // Backslashes are turned first so that a trailing one is stripped as well: "/work/ws\" becomes
  // "/work/ws/" and then "/work/ws". The size test keeps the root folder "/" from shrinking to an
  // empty string.
  std::replace(root.begin(), root.end(), '\\', '/');
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The file server a new workspace prefers, checked against the server's database.
struct FileServerChoice {
  // Used only to word the refusals, so that one function serves both servers.
  const char* role;                     // "primary" or "secondary"
  std::string name;                     // as given
  // When empty, ChooseFileServer derives the endpoint from the ones registered for the server.
  std::optional<std::string> endpoint;  // --<role>fsendpoint when given
};

// Settles on one endpoint for a named file server. An endpoint that was given must be registered
// or pass the host and port test; otherwise the first registered one is used. `chosen` is filled
// only on success, and an empty return means the choice was accepted.
std::optional<int> ChooseFileServer(const FileServerChoice& choice, const FileServerDatabase& db,
                                    const std::string& server_address,
                                    WorkspaceDesc::PreferredEndpoint* chosen) {
  const std::string role = choice.role;
  // Points into `db`, so the database has to outlive this call's use of it.
  const FileServerInfo* info = db.GetFileServerInfo(choice.name);
  if (info == nullptr) {
    return Usage("Unknown " + role + " file server: " + choice.name);
  }
  const std::string invalid = "Invalid " + role + " file server endpoint: ";
  std::string endpoint;
  if (choice.endpoint) {
    endpoint = *choice.endpoint;
    const bool registered =
        std::any_of(info->Endpoints.begin(), info->Endpoints.end(),
                    [&endpoint](const std::string& e) { return EqualsIgnoreCase(e, endpoint); });
    // An unregistered endpoint is still accepted when it uses the central server's host with a
    // port known for this file server. That covers a host name that differs from the registered
    // one because the client reaches the server by another route.
    if (!registered && !Utils::IsEndpointUsingServerHostAndKnownFsPort(server_address, endpoint,
                                                                       &info->Endpoints)) {
      return Usage(invalid + endpoint);
    }
  } else if (!info->Endpoints.empty()) {
    // Clients reach a file server through the host they reach the central server by.
    const std::string& first = info->Endpoints.front();
    // When no endpoint can be built on the central server's host, the registered one is used
    // unchanged.
    if (!Utils::TryBuildEndpointFromServerHost(server_address, first, &endpoint)) {
      endpoint = first;
    }
  }
  // Reached with an empty endpoint when the file server has none registered and none was given;
  // the message then ends after its colon.
  if (endpoint.empty()) return Usage(invalid + endpoint);
  chosen->FSName = choice.name;
  chosen->Endpoint = endpoint;
  return std::nullopt;
}

// The server user's name for the login name the workspace is made with; `user` when the user
// database cannot tell.
std::string ServerUserName(VorlenClient& client, const std::string& user) {
  // Each way this can fail, from no answer to text that does not parse or a user without a name,
  // falls back to the login name, so a missing user database never stops the creation of a
  // workspace.
  const std::shared_ptr<GetUserDatabaseResult> result = client.GetUserDatabase();
  if (result == nullptr || result->Code != ResultCode::Ok || !result->jsonUserDatabase) {
    return user;
  }
  std::optional<UserDatabase> db =
      Utils::DeserializeFromJsonString<UserDatabase>(*result->jsonUserDatabase);
  if (!db) return user;
  db->Initialize();
  // The login name is tried first and the display name second, so if one user's login equals
  // another user's name, the login wins.
  const User* found = db->FindUserByLoginName(user);
  if (found == nullptr) found = db->FindUserByName(user);
  return found != nullptr && found->Name ? *found->Name : user;
}

// "store:<thumbprint>", "file:<path>" or "<none>"; a file's password is never shown.
std::string DescribeCertRef(const std::optional<CertificateReference>& ref) {
  // A missing reference and one whose source is None read the same. A source outside the known
  // cases prints its number instead of being hidden, and a known source with a blank detail shows
  // "<unknown>".
  if (!ref || ref->CertificateSource == CertificateReference::Source::None) return "<none>";
  switch (ref->CertificateSource) {
    case CertificateReference::Source::Store:
      return "store:" + OrWhenBlank(ref->CertificateStoreThumbprint, "<unknown>");
    case CertificateReference::Source::File:
      return "file:" + OrWhenBlank(ref->CertificateFileLocation, "<unknown>");
    default:
      return std::to_string(static_cast<int32_t>(ref->CertificateSource));
  }
}

void PrintLoginStatus() {
  LogInTokenContents contents;
  const std::optional<LogInToken> token = Utils::LoadFromLogInToken(&contents);
  std::string server = "<none>";
  std::string expires = "<none>";
  if (token) {
    const std::string name = token->ServerName.value_or("");
    const std::string guid = token->ServerGUID.value_or("");
    if (!ArgText::IsBlank(name) || !ArgText::IsBlank(guid)) {
      server = (ArgText::IsBlank(name) ? "<unknown>" : name) + "  (" +
               (ArgText::IsBlank(guid) ? "<unknown>" : guid) + ")";
    }
    if (token->TimeStamp > 0) {
      expires = VSCM::TimeText(token->TimeStamp);
      if (expires == "<invalid>") {
        expires = "<unknown>";
      } else if (DateTime::UtcNow().ticks > token->TimeStamp) {
        expires += " (expired)";
      }
    }
  }
  Section("Login Status",
          {{"User", token ? OrWhenBlank(token->User, "<none>") : "<none>"},
           {"Server", server},
           {"Server address", token ? OrWhenBlank(token->Endpoint, "<none>") : "<none>"},
           {"Trusted server cert", YesNo(token && token->ServerMustProvideTrustedCertificate)},
           {"Client cert", DescribeCertRef(token ? contents.certificate : std::nullopt)},
           {"Expires (local)", expires}});
}

}  // namespace

// Works from cheap checks to costly ones: options and root first, then sign-in, user, map and file
// servers, and the description is written last. A refusal at any earlier step therefore leaves no
// description behind. Keep new checks above the save.
int VSCM::ExecuteCreateWorkspace(const ParsedArgs& parsed) {
  const std::optional<std::string> name = parsed.GetNonBlank("name");
  if (!name) return Usage("Missing required option: name");
  if (auto refused = WorkspaceSession::CheckWorkspaceName(*name)) return Usage(*refused);
  const std::optional<std::string> path = parsed.GetNonBlank("path");
  if (!path) return Usage("Missing required option: path");
  const std::optional<std::string> map_name = parsed.GetNonBlank("repomap");
  if (!map_name) return Usage("Missing required option: repomap");
  bool load = false;
  bool refresh = false;
  if (auto code = ReadBool(parsed, "load", false, &load)) return *code;
  if (auto code = ReadBool(parsed, "refresh", false, &refresh)) return *code;
  // Refreshing happens as part of loading, so refresh:true with load left at its default of false
  // has nothing to act on and is refused.
  if (refresh && !load) return Usage("Invalid options: refresh requires load:true");
  const std::string root = WorkspaceRoot(*path);
  if (auto code = CheckWorkspaceRoot(root)) return *code;

  std::unique_ptr<VorlenClient> client = CreateVorlenClientAndLogIn(parsed, false);
  if (client == nullptr) return 1;
  std::shared_ptr<GetServerInfoResult> info;
  if (auto code = ReadServerInfo(*client, &info)) return *code;

  LogInTokenContents binding;
  Utils::LoadFromLogInToken(&binding);
  // An option on the command line wins over the value stored in the login token. The address
  // matters later, when file server endpoints are matched to the host the client uses.
  const std::string server_address = parsed.GetNonBlank("server").value_or(binding.endpoint);
  const std::string user = parsed.GetNonBlank("user").value_or(binding.user);

  const std::string user_name = ServerUserName(*client, user);
  if (!info->RepositoryMaps || info->RepositoryMaps->size() == 0) {
    return Fail("No repository maps available on this server");
  }
  std::string map_key = *map_name;
  // An exact key wins, and only without one does the loop look for the first key that differs in
  // case alone. With "Main" on the server, "MAIN" finds it and map_key takes the server's
  // spelling. `map` points into `info`, which must stay alive until the map is copied into the
  // description.
  const RepositoryMap* map = info->RepositoryMaps->Find(map_key);
  for (auto it = info->RepositoryMaps->begin(); map == nullptr && it != info->RepositoryMaps->end();
       ++it) {
    if (EqualsIgnoreCase(it->first, *map_name)) {
      map_key = it->first;
      map = &it->second;
    }
  }
  if (map == nullptr || !map->IsValid()) {
    return Usage("Invalid or unknown repository map: " + map_key);
  }

  const std::shared_ptr<GetFSDatabaseResult> fs_result = client->GetFSDatabase();
  if (fs_result == nullptr || fs_result->Code != ResultCode::Ok) {
    Console::ErrLine("Failed to retrieve file server database");
    return ExitCodeFromResult(fs_result.get());
  }
  const std::optional<FileServerDatabase> fs_db =
      Utils::DeserializeFromJsonString<FileServerDatabase>(fs_result->jsonFSDatabase.value_or(""));
  if (!fs_db) return Fail("Failed to parse file server database");

  WorkspaceDesc desc;
  WorkspaceDesc::PreferredEndpoint primary;
  // Without primaryfsname the server named FS-DEFAULT is looked up, and creation is refused if the
  // database has no such entry.
  const FileServerChoice primary_choice{"primary",
                                        parsed.GetNonBlank("primaryfsname").value_or("FS-DEFAULT"),
                                        parsed.GetNonBlank("primaryfsendpoint")};
  if (auto code = ChooseFileServer(primary_choice, *fs_db, server_address, &primary)) return *code;
  desc.PrimaryFS = primary;
  const std::optional<std::string> secondary_name = parsed.GetNonBlank("secondaryfsname");
  // "none" in any case means the same as leaving the option out: SecondaryFS stays unset, and
  // secondaryfsendpoint is not looked at.
  if (secondary_name && !EqualsIgnoreCase(*secondary_name, "none")) {
    WorkspaceDesc::PreferredEndpoint secondary;
    const FileServerChoice choice{"secondary", *secondary_name,
                                  parsed.GetNonBlank("secondaryfsendpoint")};
    if (auto code = ChooseFileServer(choice, *fs_db, server_address, &secondary)) return *code;
    desc.SecondaryFS = secondary;
  }

  // Tested just before the save, after the slow server calls, to keep the gap short in which
  // another process could take the same name.
  if (!Utils::IsWorkspaceNameAvailable(*name)) return Usage("Workspace name is already in use.");
  desc.Name = *name;
  desc.Username = user_name;
  desc.ServerName = info->Name;
  desc.ServerGUID = info->GUID;
  desc.RepositoryMap = *map;
  desc.WorkspacePath = root;
  const fs::path file = fs::path(data_path()) / "workspaces" / (*name + ".json");
  const Status saved = Utils::SerializeAndSaveToFile(desc, file, nullptr, false);
  if (!saved.ok()) {
    return Fail("Failed to write workspace description: " + file.string() + ". " + saved.message());
  }
  // Without load:true the command ends here, with the description as its only result.
  if (!load) return 0;

  // The new workspace is loaded (and refreshed) once, so that its first use finds it set up.
  WorkspaceHelper* helper = nullptr;
  std::string loaded;
  // Declared before the load so that the unload also happens when loading fails. The exit code is
  // worked out first and the guard runs afterwards, on leaving the function.
  UnloadAtExit unload(*this);
  // The user gave the name as --name, while loading goes by --workspace, hence the rewritten
  // command line.
  return EnsureWorkspaceLoaded(WithWorkspace(parsed, *name), &helper, &loaded, refresh, false);
}

int VSCM::ExecuteListWorkspaces(const ParsedArgs& parsed) {
  std::vector<WorkspaceDesc> all = Utils::GetAllWorkspacesDescriptions();
  // Has to come before the sort and the listing, which both dereference Name without testing it.
  std::erase_if(all, [](const WorkspaceDesc& d) { return !d.Name || ArgText::IsBlank(*d.Name); });
  std::stable_sort(all.begin(), all.end(), [](const WorkspaceDesc& a, const WorkspaceDesc& b) {
    return ArgText::IgnoreCaseLess()(*a.Name, *b.Name);
  });
  if (all.empty()) {
    Console::OutLine("No workspaces found.");
    return 0;
  }
  Console::OutLine("Available workspaces:");
  for (const WorkspaceDesc& d : all) {
    Console::OutLine(" " + *d.Name + "  " + OrWhenBlank(d.WorkspacePath, "<no-path>") + "  (" +
                     OrWhenBlank(d.Username, "<no-user>") + ")");
  }
  return 0;
}

int VSCM::ExecuteDeleteWorkspace(const ParsedArgs& parsed) {
  std::string name;
  // The name must pass the name rule before it becomes part of a path, because remove_all below
  // deletes whatever folder that path leads to.
  if (auto code = RequiredWorkspaceName(parsed, &name)) return *code;
  WorkspaceDesc desc;
  if (auto code = IdleWorkspaceDescription(name, &desc)) return *code;
  // Both parts go even when the first cannot; the exit code tells that one failed.
  const fs::path workspaces = fs::path(data_path()) / "workspaces";
  // Both paths lie under the data folder. The workspace root with the user's own files,
  // desc.WorkspacePath, is not among them.
  const std::pair<fs::path, const char*> parts[] = {
      {workspaces / name, "Failed to delete workspace data folder: "},
      {workspaces / (name + ".json"), "Failed to delete workspace description file: "}};
  bool failed = false;
  for (const auto& [path, failure] : parts) {
    std::error_code ec;
    // A part that does not exist leaves `ec` clear and counts as done, so a workspace that never
    // got a data folder still deletes with exit code 0. `ec` is new for each part, so one failure
    // is not reported twice.
    if (fs::exists(path, ec)) fs::remove_all(path, ec);
    if (ec) {
      Console::ErrLine(failure + path.string() + ". " + ec.message());
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

int VSCM::ExecuteEditWorkspace(const ParsedArgs& parsed) {
  std::string name;
  if (auto code = RequiredWorkspaceName(parsed, &name)) return *code;
  WorkspaceDesc desc;
  // The in-use test and the option check come before the load, so a refused edit never brings the
  // workspace up.
  if (auto code = IdleWorkspaceDescription(name, &desc)) return *code;
  if (std::none_of(std::begin(kFileServerOptions), std::end(kFileServerOptions),
                   [&parsed](const char* key) { return Given(parsed, key); })) {
    return Usage(
        "No edit options specified (expected one of: primaryfsname, primaryfsendpoint, "
        "secondaryfsname, secondaryfsendpoint)");
  }
  WorkspaceHelper* helper = nullptr;
  std::string loaded;
  UnloadAtExit unload(*this);
  // Unlike the option helpers, this returns a plain int in which 0 means loaded, so the condition
  // is true only on failure.
  if (const int code = EnsureWorkspaceLoaded(parsed, &helper, &loaded, false, false)) return code;
  EditWorkspaceParams params;
  std::optional<std::string>* members[] = {&params.PrimaryFSName, &params.PrimaryFSEndpoint,
                                           &params.SecondaryFSName, &params.SecondaryFSEndpoint};
  // Only options that were given are set; the rest stay empty in the request. With just
  // secondaryfsname, index 2 fills SecondaryFSName and the other three members are left unset.
  for (size_t i = 0; i < std::size(kFileServerOptions); ++i) {
    std::string value;
    if (Given(parsed, kFileServerOptions[i], &value)) *members[i] = value;
  }
  const auto result = ProcessWorkspaceRequestWithStatus(helper, "EditWorkspace", params);
  if (result->Code != ResultCode::Ok && result->Msg && !ArgText::IsBlank(*result->Msg)) {
    Console::ErrLine(*result->Msg);
  }
  return ExitCodeFromResult(result.get());
}

int VSCM::ExecuteShowWorkspaceSettings(const ParsedArgs& parsed) {
  std::string name;
  if (const std::optional<std::string> given = parsed.GetNonBlank("workspace")) {
    name = std::string(ArgText::Trim(*given));
  } else {
    // Without --workspace the name comes from the current folder. The helper is initialised for
    // that lookup only; the workspace itself is not loaded, and the settings come from its
    // description.
    WorkspaceHelper& helper = WorkspaceHelper::GetInstance();
    helper.Init();
    std::string error;
    if (!TryInferWorkspaceFromPath(helper, WorkspaceSession::CurrentDirectory(), &name, &error)) {
      return Usage(error);
    }
  }
  if (auto refused = WorkspaceSession::CheckWorkspaceName(name)) return Usage(*refused);
  const std::optional<WorkspaceDesc> desc = Utils::GetWorkspaceDescription(name);
  if (!desc) return Usage("Workspace not found: " + name);

  Section("Workspace Settings", {{"Name", OrNone(desc->Name)},
                                 {"Path", OrNone(desc->WorkspacePath)},
                                 {"User", OrNone(desc->Username)},
                                 {"Server", OrNone(desc->ServerName)},
                                 {"Server GUID", OrNone(desc->ServerGUID)}});
  if (!desc->RepositoryMap) {
    Section("Repository Map", {{"Name", "<none>"}});
  } else {
    const RepositoryMap& map = *desc->RepositoryMap;
    Section("Repository Map",
            {{"Name", OrNone(map.Name)}, {"Entries", std::to_string(map.Entries.size())}});
    if (!map.Entries.empty()) {
      Console::OutLine("  Links:");
      for (const RepositoryMap::Entry& e : map.Entries) {
        // One link per line, such as "Game -> Assets@main"; a blank branch gives "Game ->
        // Assets@<no-branch>".
        Console::OutLine("    " + OrWhenBlank(e.WorkspacePath, "<no-path>") + " -> " +
                         OrWhenBlank(e.Repository, "<no-repository>") + "@" +
                         OrWhenBlank(e.Branch, "<no-branch>"));
      }
    }
  }
  const auto fs_name = [](const std::optional<WorkspaceDesc::PreferredEndpoint>& fs) {
    return fs ? OrWhenBlank(fs->FSName, "<none>") : "<none>";
  };
  const auto fs_endpoint = [](const std::optional<WorkspaceDesc::PreferredEndpoint>& fs) {
    return fs ? OrWhenBlank(fs->Endpoint, "<none>") : "<none>";
  };
  Section("File Servers", {{"Primary name", fs_name(desc->PrimaryFS)},
                           {"Primary endpoint", fs_endpoint(desc->PrimaryFS)},
                           {"Secondary name", fs_name(desc->SecondaryFS)},
                           {"Secondary endpoint", fs_endpoint(desc->SecondaryFS)}});
  Section("Display Options", {{"Show ignored files", YesNo(desc->ShowIgnoredFiles)},
                              {"Show only ignored files", YesNo(desc->ShowOnlyIgnoredFiles)},
                              {"Show deleted files", YesNo(desc->ShowDeletedFiles)},
                              {"Show access rights", YesNo(desc->ShowAccessRightsOnFiles)},
                              {"Show repository names", YesNo(desc->ShowRepositoryOnFiles)},
                              {"Hard reset requested", YesNo(desc->HardResetRequested)}});
  return 0;
}

int VSCM::ExecuteStatus(const ParsedArgs& parsed) {
  std::string name;
  const std::optional<std::string> given = parsed.GetNonBlank("workspace");
  if (given) {
    name = std::string(ArgText::Trim(*given));
    // A malformed name is refused before anything is printed. A well-formed but unknown one is
    // reported only after the login status.
    if (auto refused = WorkspaceSession::CheckWorkspaceName(name)) return Usage(*refused);
  }
  PrintLoginStatus();
  if (!given) {
    WorkspaceHelper& helper = WorkspaceHelper::GetInstance();
    helper.Init();
    std::string error;
    // Failing to infer a workspace is no error here. CheckWorkspaceName returns a value when it
    // refuses, so a refused name also lands in this branch and is cleared, which leads to the "No
    // workspace" note below.
    if (!TryInferWorkspaceFromPath(helper, WorkspaceSession::CurrentDirectory(), &name, &error) ||
        WorkspaceSession::CheckWorkspaceName(name)) {
      name.clear();
    }
  }
  const std::optional<WorkspaceDesc> desc =
      name.empty() ? std::nullopt : Utils::GetWorkspaceDescription(name);
  if (!desc) {
    // A workspace asked for by name and not found ends with exit code 2; one that merely could not
    // be inferred ends with 0, since the login status was still a full answer.
    if (given) {
      const VorlenResult missing(ResultCode::InvalidParameters, "Workspace not found: " + name);
      PrintResult(&missing);
      return 2;
    }
    Section("Workspace Status",
            {{"Workspace", "<none>"}, {"Note", "No workspace was specified or inferred."}});
    return 0;
  }
  // Asked before this command loads the workspace itself, so that the row speaks of other
  // processes.
  const bool in_use = Workspace::IsWorkspaceInUse(
      desc->Username.value_or(""), desc->ServerGUID.value_or(""), desc->Name.value_or(""));
  std::shared_ptr<const ReconcileStatusResult> reconciled;
  {
    // The inner block unloads the workspace before the report is printed. `reconciled` is declared
    // outside it because the skipped entries are printed last, after the unload.
    WorkspaceHelper* helper = nullptr;
    std::string loaded;
    UnloadAtExit unload(*this);
    // The load includes a refresh. If it fails, its exit code is returned and only the login
    // status has been shown.
    if (const int code =
            EnsureWorkspaceLoaded(WithWorkspace(parsed, name), &helper, &loaded, true, false)) {
      return code;
    }
    // The walk names what it leaves alone (links, case-only twins); a failed one shows nothing.
    reconciled = std::dynamic_pointer_cast<const ReconcileStatusResult>(
        helper->ProcessRequest("ReconcileStatus", "{}"));
  }
  const RepositoryMap* map = desc->RepositoryMap ? &*desc->RepositoryMap : nullptr;
  Section("Workspace Status",
          {{"Name", OrNone(desc->Name)},
           {"Path", OrNone(desc->WorkspacePath)},
           {"User", OrNone(desc->Username)},
           {"Server", OrNone(desc->ServerName) + "  (GUID: " + OrNone(desc->ServerGUID) + ")"},
           {"Repository map", map != nullptr ? OrWhenBlank(map->Name, "<none>") : "<none>"},
           {"Repo map entries", map != nullptr ? std::to_string(map->Entries.size()) : "<none>"},
           {"In use (other process)", YesNo(in_use)}});
  // The cast above gives null when the answer is of another type, so null is tested before the
  // code. Neither case changes the exit code.
  if (reconciled != nullptr && reconciled->Code == ResultCode::Ok) {
    PrintSkippedEntries(*reconciled);
  }
  return 0;
}

}  // namespace vscm
