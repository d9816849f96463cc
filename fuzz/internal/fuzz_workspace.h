// A workspace loaded for the fuzz targets that drive the workspace helper: once per process a
// workspace is loaded as "alice" against the server of fuzz/internal/fuzz_server.h, with a few
// files, two of them submitted (the changelist has an attachment), a numbered changelist, a
// local stash and a pending add; Restock puts back what inputs took away. With it come the
// guards that keep a command's parameters inside the process's folder, the tokens that let
// seeds name what exists as the state moves, and the checks made after each command.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/json/json_text.h"
#include "foundation/values/result_code.h"
#include "fuzz/internal/fuzz_input.h"
#include "fuzz/internal/fuzz_server.h"
#include "helper/core/command_table.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/attachment_records.h"
#include "helper/records/file_command_records.h"
#include "helper/records/load_workspace_records.h"
#include "helper/records/status_records.h"
#include "helper/records/workspace_selection_records.h"
#include "protocol/model/file_server_database.h"
#include "protocol/model/workspace_desc.h"
#include "protocol/records/access_admin_records.h"
#include "protocol/records/upload_records.h"
#include "protocol/records/user_admin_records.h"
#include "server/fileservers/in_process_file_server.h"
#include "workspace/index/workspace_file.h"

namespace vscm::fuzzing {

namespace fs = std::filesystem;
using ResultPtr = WorkspaceHelper::ResultPtr;

inline constexpr char kWorkspace[] = "fuzz-desk";
// How many inputs run between two looks at what the seeded state has lost.
inline constexpr uint64_t kRestockEvery = 16;

// The seeded files, relative to the workspace root.
inline const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"docs/readme.txt", "Read me.\n"},
    {"code/main.cpp", "int main() { return 0; }\n"},
    {"docs/notes.md", "# Notes\n"},
    {"art/logo.bin", std::string("\x89PNG\r\n\x1a\n", 8)},
};

// The loaded helper and what the guards and the tokens need; made once. The helper is the
// process's own, as the front ends use it; its workspace is unloaded at exit before the statics
// that the workspace's threads use are gone (all are made by then).
struct Session {
  fs::path folder;  // everything the commands may touch lies below it
  fs::path root;    // the workspace root, under `folder`
  vscm::WorkspaceHelper* helper = nullptr;
  std::string load;      // the load request's JSON
  std::string endpoint;  // FS-DEFAULT's data listener
  uint64_t submitted = 0;
  uint64_t inputs = 0;
};

[[noreturn]] inline void Fail(const std::string& what) {
  fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

inline ResultPtr Run(Session& s, std::string_view command, const std::string& json) {
  ResultPtr answer = s.helper->ProcessRequest(command, json);
  if (!answer) Fail(std::string(command) + " answered null");
  return answer;
}

// Runs a step of the seeding; with `must`, one that has to work.
inline ResultPtr Step(Session& s, bool must, std::string_view command, const std::string& json) {
  ResultPtr answer = Run(s, command, json);
  if (must && answer->Code != vscm::ResultCode::Ok) {
    Fail("seeding " + std::string(command) + " " + json + ": " + answer->ToString());
  }
  return answer;
}

inline std::string Path(const Session& s, const std::string& relative) {
  return (s.root / relative).string();
}

// What the server needs before anyone submits: the in-process "FS-DEFAULT" as the primary file
// server of "Proj" with its real data endpoint (the seeded storage names neither), and a change
// of the user database, whose push gives the branch (loaded before the server made the file
// server's account) that account.
inline void PrepareServer(FuzzServer& server, const std::string& endpoint) {
  vscm::FileServerInfo info;
  info.Name = "FS-DEFAULT";
  info.Endpoints = {endpoint};
  const vscm::UpdateFSInfoRequest update(info);
  const vscm::SetFSAccessToRepositoryRequest grant("FS-DEFAULT", "Proj",
                                                   vscm::FileServerAccess::Primary);
  const vscm::CreateUserGroupRequest group("Fuzzers");
  if (!server.SendAsAlice({&update, &grant, &group})) Fail("preparing the server");
}

inline vscm::InProcessFileServer& FileServerOf(FuzzServer& server) {
  auto* in_process =
      dynamic_cast<vscm::InProcessFileServer*>(server.server().default_file_server());
  if (!in_process) Fail("no in-process file server");
  return *in_process;
}

inline std::string FileServerEndpoint(FuzzServer& server) {
  return "127.0.0.1:" + std::to_string(FileServerOf(server).node().ListenerPort());
}

// A command's answer can come before the file server has ended the contract it served (the last
// block's job removes it after answering): the next input starts once none is left, so that no
// transfer of one input runs on into the next. A contract the workspace gave up on before
// connecting stays until it expires; the wait for it is bounded.
inline void WaitForTransfersToEnd(FuzzServer& server) {
  vscm::TransferContracts* transfer = FileServerOf(server).node().transfer();
  if (!transfer) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((transfer->PushContractCount() != 0 || transfer->PullContractCount() != 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline void WriteWorkspaceDescription(const Session& s, const FuzzServer& server) {
  vscm::WorkspaceDesc desc;
  desc.Name = kWorkspace;
  desc.Username = "alice";
  desc.ServerName = "Fuzz";
  desc.ServerGUID = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
  desc.WorkspacePath = s.root.string();
  vscm::RepositoryMap map("fuzz-map");
  vscm::RepositoryMap::Entry entry;
  entry.Repository = "Proj";
  entry.Branch = "main";
  entry.WorkspacePath = "/";
  map.Entries.push_back(entry);
  desc.RepositoryMap = map;
  auto text = vscm::Utils::SerializeJson(desc, true);
  if (!text.ok()) Fail("the workspace description: " + text.status().message());
  vscm::fuzzing::WriteFile(
      server.top() / "appdata/workspaces" / (std::string(kWorkspace) + ".json"), *text);
}

// The newest numbered workspace changelist; 0 when there is none.
inline uint64_t NumberedChangelist(const Session& s) {
  uint64_t newest = 0;
  for (const auto& cl : s.helper->LoadedWorkspace().GetAllWorkspaceCLs()) {
    newest = std::max<uint64_t>(newest, cl.Id);
  }
  return newest;
}

// A local stash (its id and GUID); none when there is none.
inline std::optional<std::pair<uint64_t, std::string>> LocalStash(const Session& s) {
  for (const auto& stash : s.helper->LoadedWorkspace().GetAllLocalStashes()) {
    if (!stash.IsChangeListRevision) return std::make_pair(stash.Id, stash.GUID.value_or(""));
  }
  return std::nullopt;
}

// Puts back what an input took away: the seeded files on disk, the file-server endpoint, a
// numbered changelist and a local stash of it. With `must` (the first time) every step has to
// work; later a step may fail where the inputs left the workspace otherwise.
inline void Restock(Session& s, bool must) {
  for (const auto& [relative, content] : kFiles) {
    if (!fs::exists(s.root / relative)) vscm::fuzzing::WriteFile(s.root / relative, content);
  }
  const auto& primary = s.helper->LoadedWorkspace().Description().PrimaryFS;
  if (!primary || primary->Endpoint != s.endpoint) {
    Step(s, must, "EditWorkspace",
         R"({"PrimaryFSName":"FS-DEFAULT","PrimaryFSEndpoint":")" + s.endpoint + "\"}");
  }
  if (NumberedChangelist(s) == 0) {
    Step(s, must, "CreateChangelist", R"({"Description":"Work in progress"})");
  }
  if (!LocalStash(s)) {
    const std::string cl = std::to_string(NumberedChangelist(s));
    Step(s, must, "MarkForEdit",
         R"({"CLID":")" + cl + R"(","Files":[")" + Path(s, "docs/readme.txt") + "\"]}");
    vscm::fuzzing::WriteFile(s.root / "docs/readme.txt", "Read me twice.\n");
    Step(s, must, "StashChangelist",
         R"({"CLID":")" + cl + R"(","Description":"Half done #fuzz","Scope":"local"})");
  }
}

// Two files submitted, with an attachment; one opened for edit in a numbered changelist that is
// stashed locally; one marked for add in the default changelist; one unknown to the depot.
inline void SeedWorkspace(Session& s) {
  for (const auto& [relative, content] : kFiles) {
    vscm::fuzzing::WriteFile(s.root / relative, content);
  }
  // Beside the root, with a longer path: a folder the commands may name but must not take for
  // one of the workspace's.
  const std::string shot = s.root.string() + "-attachments/shot.png";
  vscm::fuzzing::WriteFile(shot, "not really a picture");
  Step(s, true, "EditWorkspace",
       R"({"PrimaryFSName":"FS-DEFAULT","PrimaryFSEndpoint":")" + s.endpoint + "\"}");
  Step(s, true, "ReconcileStatus", "{}");
  const std::string both =
      R"(")" + Path(s, "docs/readme.txt") + R"(",")" + Path(s, "code/main.cpp") + "\"";
  Step(s, true, "MarkForAdd", R"({"Files":[)" + both + "]}");
  Step(s, true, "SubmitWorkspaceFiles",
       R"({"Files":[)" + both + R"(],"Description":"First files #fuzz"})");
  const ResultPtr polled = Step(s, true, "UpdateStatus", R"({"FileOpTS":"0","CLID":"0"})");
  const auto* status = dynamic_cast<const vscm::UpdateStatusResult*>(polled.get());
  if (!status || status->LatestCLID == 0) Fail("the submission made no changelist");
  s.submitted = status->LatestCLID;
  Step(s, true, "UploadChangeListAttachment",
       R"({"CLID":)" + std::to_string(s.submitted) + R"(,"SourcePath":")" + shot + "\"}");
  Restock(s, /*must=*/true);
  Step(s, true, "MarkForAdd", R"({"Files":[")" + Path(s, "docs/notes.md") + "\"]}");
}

inline Session& GetSession() {
  static Session* session = [] {
    FuzzServer& server = FuzzServer::Get();
    auto* s = new Session;
    s->folder = vscm::fuzzing::ProcessFolder("helper-commands");
    std::error_code ec;
    fs::remove_all(s->folder, ec);
    s->root = s->folder / "ws";
    fs::create_directories(s->root);
    s->endpoint = FileServerEndpoint(server);
    PrepareServer(server, s->endpoint);
    WriteWorkspaceDescription(*s, server);
    s->helper = &vscm::WorkspaceHelper::GetInstance();
    s->helper->Init();
    s->load = std::string(R"({"Workspace":")") + kWorkspace + R"(","ServerAddress":"127.0.0.1:)" +
              std::to_string(server.port()) +
              R"(","Username":"alice","Password":"alice-secret",)"
              R"("ServerCertificateSha256Thumbprint":")" +
              server.server().certificate()->Sha256Thumbprint() + R"("})";
    const vscm::LoadWorkspaceResult loaded = s->helper->LoadWorkspace(s->load);
    if (loaded.Code != vscm::ResultCode::Ok) Fail("load: " + loaded.ToString());
    SeedWorkspace(*s);
    // Every handler once, so that what they first touch exists before the unload below is
    // registered to run at exit.
    for (std::string_view name : vscm::AllHelperCommandNames()) (void)Run(*s, name, "{}");
    static struct Unload {
      // The main thread's thread-local caches (the JSON contracts' among them) are gone by the
      // time exit handlers run: the unload runs on a thread of its own.
      ~Unload() {
        std::thread([] { (void)session->helper->UnloadWorkspace(); }).join();
      }
    } unload;
    return s;
  }();
  return *session;
}

// The session for one input: it counts the input, and every kRestockEvery inputs puts back what
// earlier ones took away.
inline Session& StartInput() {
  Session& s = GetSession();
  if (++s.inputs % kRestockEvery == 0) Restock(s, /*must=*/false);
  return s;
}

// The record the input holds after its first byte; nothing when the rest does not read as one.
template <class T>
std::optional<T> RecordAfterFirstByte(const uint8_t* data, size_t size) {
  if (size < 1) return std::nullopt;
  auto read = vscm::Utils::DeserializeJson<T>(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!read.ok() || !read->has_value()) return std::nullopt;
  return std::move(**read);
}

// Loads the seeded workspace again when an input left another one loaded, or the seeded one
// with other sign-in settings, or none.
inline void EnsureLoaded(Session& s) {
  const auto request = vscm::Utils::DeserializeFromJsonString<vscm::LoadWorkspaceRequest>(s.load);
  if (!request) Fail("the load request does not read back");
  if (s.helper->CanReuseLoadedWorkspace(*request)) return;
  const vscm::LoadWorkspaceResult loaded = s.helper->LoadWorkspace(s.load);
  if (loaded.Code != vscm::ResultCode::Ok) Fail("reload: " + loaded.ToString());
}

inline std::string Trimmed(const std::optional<std::string>& text) {
  if (!text) return "";
  const size_t first = text->find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return "";
  return text->substr(first, text->find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// A path the command would read or write: absolute, without "..", "." or backslashes (which some
// handlers turn into "/" after resolving), and below the process's folder.
inline bool InsideFolder(const Session& s, const std::optional<std::string>& path) {
  const std::string text = Trimmed(path);
  if (text.empty()) return true;  // refused by the handler, or not used
  if (text.front() != '/' || text.find('\\') != std::string::npos) return false;
  for (const auto& segment : fs::path(text)) {
    if (segment == ".." || segment == ".") return false;
  }
  return text.starts_with(s.folder.string() + "/");
}

template <class Params, class Check>
bool Allowed(const std::string& json, Check check) {
  auto params = vscm::Utils::DeserializeFromJsonString<Params>(json);
  return !params || check(*params);  // unreadable parameters are refused by the handler
}

// False for parameters that would take the command beyond the process's folder.
inline bool StaysInside(const Session& s, std::string_view command, const std::string& json) {
  if (command == "Sync") {
    return Allowed<vscm::SyncToRevisionParams>(
        json, [&](const auto& p) { return InsideFolder(s, p.DestinationPath); });
  }
  if (command == "EditWorkspace") {
    return Allowed<vscm::EditWorkspaceParams>(json, [&](const auto& p) {
      for (const auto* endpoint : {&p.PrimaryFSEndpoint, &p.SecondaryFSEndpoint}) {
        const std::string text = Trimmed(*endpoint);
        if (!text.empty() && text != s.endpoint) return false;
      }
      return true;
    });
  }
  const auto output = [&](const auto& p) { return InsideFolder(s, p.OutputPath); };
  const auto source = [&](const auto& p) { return InsideFolder(s, p.SourcePath); };
  if (command == "DownloadChangeListAttachment") {
    return Allowed<vscm::DownloadChangeListAttachmentParams>(json, output);
  }
  if (command == "DownloadWorkspaceChangeListAttachment") {
    return Allowed<vscm::DownloadWorkspaceChangeListAttachmentParams>(json, output);
  }
  if (command == "DownloadStashAttachment") {
    return Allowed<vscm::DownloadStashAttachmentParams>(json, output);
  }
  if (command == "UploadChangeListAttachment") {
    return Allowed<vscm::UploadChangeListAttachmentParams>(json, source);
  }
  if (command == "UploadWorkspaceChangeListAttachment") {
    return Allowed<vscm::UploadWorkspaceChangeListAttachmentParams>(json, source);
  }
  if (command == "UploadStashAttachment") {
    return Allowed<vscm::UploadStashAttachmentParams>(json, source);
  }
  return true;
}

// A workspace name: "/" and segments, none of them empty, "." or "..".
inline bool IsWorkspaceName(std::string_view name) {
  if (!name.starts_with('/')) return false;
  for (size_t at = 1; at <= name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(at, end - at);
    if (segment.empty() || segment == "." || segment == "..") return false;
    at = end + 1;
  }
  return true;
}

// A file of the workspace's model whose name is no workspace name, as files read from a folder
// outside the root get; empty when there is none.
inline std::string NameOutsideTheWorkspace(Session& s) {
  std::string found;
  (void)s.helper->RunOnWorker([&](vscm::Workspace& ws) -> ResultPtr {
    for (uint64_t wuid : ws.Index().GetListOfWorkspaceFileWUIDS()) {
      const vscm::WorkspaceFile* file = ws.Index().GetWorkspaceFileByWUID(wuid);
      if (file && !IsWorkspaceName(file->Name())) {
        found = file->Name();
        break;
      }
    }
    return nullptr;
  });
  return found;
}

// The parameter text with its tokens replaced.
inline std::string WithTokens(const Session& s, std::string json) {
  const auto stash = LocalStash(s);
  const std::pair<std::string_view, std::string> tokens[] = {
      {"<root>", s.root.string()},
      {"<submitted>", std::to_string(s.submitted)},
      {"<cl>", std::to_string(NumberedChangelist(s))},
      {"<stash>", stash ? std::to_string(stash->first) : "0"},
      {"<stash-guid>", stash ? stash->second : ""},
  };
  for (const auto& [token, value] : tokens) {
    for (size_t at = json.find(token); at != std::string::npos;
         at = json.find(token, at + value.size())) {
      json.replace(at, token.size(), value);
    }
  }
  return json;
}

}  // namespace vscm::fuzzing
