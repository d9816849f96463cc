// Untrusted JSON-RPC lines from an MCP client against the real tools: each line of the input is
// one message to the tool server of `vscm mcp`, whose "tools/call" runs the command through the
// command table of a front end set up as the program's start sets it up, with the process's
// workspace helper holding the workspace of fuzz/internal/fuzz_workspace.h and the saved login
// its load left (so a call reuses the loaded workspace as an agent's second call does). Each
// call runs to its end before the next line is read.
//
// Beyond no crash: every request with an id gets exactly one answer carrying that id, nothing
// else gets more than one; every line written is one valid JSON-RPC 2.0 message; a canary file
// and folder beside the workspace root stay whole; every file of the workspace's model keeps a
// workspace name; nothing is written beside the server's storage and data directory.
//
// The tokens of fuzz/internal/fuzz_workspace.h ("<root>", "<cl>", ...) are replaced in each
// line. A call that would reach beyond the sandbox is not run (kGuards): sign-in elsewhere or
// with other certificates, a file-server endpoint other than the real one, paths outside the
// workspace root, its attachments folder and "<root>-out", and the removal of what every
// later call needs (the seeded workspace, its user, its repository, the saved login).
#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/app/vscm.h"
#include "cli/console/console.h"
#include "cli/mcp/mcp_messages.h"
#include "cli/mcp/mcp_server.h"
#include "cli/mcp/mcp_tool_call.h"
#include "cli/mcp/mcp_tool_catalogue.h"
#include "fuzz/internal/fuzz_input.h"
#include "fuzz/internal/fuzz_server.h"
#include "fuzz/internal/fuzz_workspace.h"

namespace {

using namespace vscm::fuzzing;
namespace json = boost::json;
using vscm::ArgText::EqualsIgnoreCase;

// What an option's value must be for the call to run.
enum class Must {
  kNotRun,             // the tool is never run
  kBlank,              // not given, or blank
  kNotTrue,            // not given, blank or false
  kInsidePath,         // an absolute path in one of the folders a call may write
  kSessionServer,      // the server the session signed in to
  kSessionThumbprint,  // that server's certificate
  kSessionFileServer,  // FS-DEFAULT's data listener
  kSessionUser,        // "alice"
  kSessionPassword,    // alice's
  kSessionWorkspace,   // the seeded workspace
  kNotSessionWorkspace,
  kNotSessionUser,
  kNotSessionRepository,  // "Proj", whose branch the workspace maps
};

struct Guard {
  std::string_view tool;    // "" for every tool
  std::string_view option;  // "" for the tool itself
  Must must;
};

// One table for every call that could reach beyond the sandbox or take away the seeded state.
constexpr Guard kGuards[] = {
    // Sign-in elsewhere; logout removes the saved login every later call loads with.
    {"login", "", Must::kNotRun},
    {"logout", "", Must::kNotRun},
    // The sign-in set stays the session's: another server, user or certificate would sign in
    // elsewhere, replace the loaded workspace with one that never connects, or (a trusted chain
    // asked for once) keep every later load of the helper from connecting.
    {"", "server", Must::kSessionServer},
    {"", "user", Must::kSessionUser},
    {"", "pass", Must::kSessionPassword},
    {"", "trustedservercert", Must::kNotTrue},
    {"", "servercertthumbprint", Must::kSessionThumbprint},
    {"", "certthumbprint", Must::kBlank},
    {"", "certpfx", Must::kBlank},
    {"", "certpfxpwd", Must::kBlank},
    // Another workspace would unload the seeded one.
    {"", "workspace", Must::kSessionWorkspace},
    {"delete-workspace", "workspace", Must::kNotSessionWorkspace},
    {"create-workspace", "name", Must::kNotSessionWorkspace},
    {"create-workspace", "path", Must::kInsidePath},
    {"create-workspace", "primaryfsendpoint", Must::kSessionFileServer},
    {"create-workspace", "secondaryfsendpoint", Must::kSessionFileServer},
    {"create-workspace", "load", Must::kNotTrue},
    {"edit-workspace-settings", "primaryfsendpoint", Must::kSessionFileServer},
    {"edit-workspace-settings", "secondaryfsendpoint", Must::kSessionFileServer},
    // Paths read or written outside the workspace (a source such as /dev/zero would not end).
    {"sync", "destination", Must::kInsidePath},
    {"export-skills", "destination", Must::kInsidePath},
    {"upload-attachment", "file", Must::kInsidePath},
    {"download-attachment", "out", Must::kInsidePath},
    {"download-attachment", "output", Must::kInsidePath},
    // The session's user and repository.
    {"delete-user", "username", Must::kNotSessionUser},
    {"edit-user", "username", Must::kNotSessionUser},
    {"edit-user-groups", "username", Must::kNotSessionUser},
    {"delete-branch", "repository", Must::kNotSessionRepository},
    // Addresses the server or a later sign-in would be sent to.
    {"edit-oidc", "authority", Must::kBlank},
    {"edit-oidc", "authorizeendpoint", Must::kBlank},
    {"edit-oidc", "tokenendpoint", Must::kBlank},
    {"edit-oidc", "redirecturi", Must::kBlank},
    {"edit-oidc", "issuer", Must::kBlank},
};

// The front end of `vscm mcp` and what its guards and checks need; made once.
struct Front {
  std::unique_ptr<vscm::VSCM> vscm;
  std::string server;      // the session's server address
  std::string thumbprint;  // its certificate's
  std::vector<fs::path> writable;
};

// `path` is `folder` or below it, lexically: absolute, no "." or ".." segment, no backslash.
bool Below(const fs::path& folder, const std::string& path) {
  if (!path.starts_with('/') || path.find('\\') != std::string::npos) return false;
  for (const auto& segment : fs::path(path)) {
    if (segment == "." || segment == "..") return false;
  }
  const std::string top = folder.string();
  return path == top || path.starts_with(top + "/");
}

bool IsBlank(std::string_view text) { return Trimmed(std::string(text)).empty(); }

// Whether `given` may be run. A blank value counts as not given, as the commands read it, except
// for a path: a blank one might be taken for the current directory.
bool Holds(const Session& s, const Front& f, Must must, const std::string& given) {
  if (IsBlank(given)) return must != Must::kNotRun && must != Must::kInsidePath;
  const std::string value = Trimmed(given);
  switch (must) {
    case Must::kNotRun:
    case Must::kBlank:
      return false;
    case Must::kNotTrue:
      return EqualsIgnoreCase(value, "false") || value == "0";
    case Must::kInsidePath:
      return std::any_of(f.writable.begin(), f.writable.end(),
                         [&](const fs::path& folder) { return Below(folder, given); });
    // The sign-in options are read as given, the thumbprint trimmed.
    case Must::kSessionServer:
      return given == f.server;
    case Must::kSessionThumbprint:
      return EqualsIgnoreCase(value, f.thumbprint);
    case Must::kSessionFileServer:
      return value == s.endpoint;
    case Must::kSessionUser:
      return given == "alice";
    case Must::kSessionPassword:
      return given == "alice-secret";
    case Must::kSessionWorkspace:
      return EqualsIgnoreCase(value, kWorkspace);
    case Must::kNotSessionWorkspace:
      return !EqualsIgnoreCase(value, kWorkspace);
    case Must::kNotSessionUser:
      return !EqualsIgnoreCase(value, "alice");
    case Must::kNotSessionRepository:
      return !EqualsIgnoreCase(value, "Proj");
  }
  return false;
}

// False for a call that the guards keep from running.
bool CallStaysInside(const Session& s, const Front& f, const json::object& arguments,
                     const std::string& name) {
  const std::vector<vscm::McpToolSpec> specs = vscm::McpToolCatalogue::GetMcpToolSpecs();
  const vscm::McpToolSpec* spec = vscm::McpToolCatalogue::Find(specs, name);
  if (spec == nullptr) return true;  // refused by the server
  const std::optional<std::string> cwd =
      vscm::McpJson::TextForm(vscm::McpJson::Member(arguments, "cwd"));
  if (cwd && !Holds(s, f, Must::kInsidePath, *cwd)) return false;
  // The options as the call reads them: "options", then the top-level members over them.
  const vscm::ParsedArgs parsed =
      vscm::McpToolCall::BuildParsedArgsForMcpTool(spec->Name, &arguments);
  const auto own_row = [&](std::string_view option) {
    return std::any_of(std::begin(kGuards), std::end(kGuards), [&](const Guard& g) {
      return EqualsIgnoreCase(g.tool, spec->Name) && g.option == option;
    });
  };
  for (const Guard& guard : kGuards) {
    if (!guard.tool.empty() && !EqualsIgnoreCase(guard.tool, spec->Name)) continue;
    // The tool's own row for an option stands in for the row of every tool.
    if (guard.tool.empty() && own_row(guard.option)) continue;
    if (guard.option.empty()) {
      if (guard.must == Must::kNotRun) return false;
      continue;
    }
    std::string value;
    if (parsed.TryGetOption(guard.option, &value) && !Holds(s, f, guard.must, value)) return false;
  }
  return true;
}

// The line as the server gets it: a "tools/call" without a working directory runs in the
// workspace root (relative paths never resolve against the fuzzer's own directory); none when
// the guards keep the call from running.
std::optional<std::string> Prepared(const Session& s, const Front& f, const std::string& line) {
  boost::system::error_code ec;
  json::value message = json::parse(line, ec);
  if (ec || !message.is_object()) return line;
  const json::value* method = vscm::McpJson::Member(message.as_object(), "method");
  if (method == nullptr || *method != "tools/call") return line;
  json::value* params = message.as_object().if_contains("params");
  if (params == nullptr || !params->is_object()) return line;
  json::object& call = params->as_object();
  json::value& arguments = call["arguments"];
  if (arguments.is_null()) arguments = json::object();
  if (!arguments.is_object()) return line;  // read as no arguments
  const std::optional<std::string> cwd =
      vscm::McpJson::TextForm(vscm::McpJson::Member(arguments.as_object(), "cwd"));
  if (!cwd || IsBlank(*cwd)) arguments.as_object()["cwd"] = s.root.string();
  const std::optional<std::string> name =
      vscm::McpJson::TextForm(vscm::McpJson::Member(call, "name"));
  if (!CallStaysInside(s, f, arguments.as_object(), name.value_or(""))) return std::nullopt;
  return json::serialize(message);
}

Front& GetFront(Session& s) {
  static Front* front = [&s] {
    auto* f = new Front;
    FuzzServer& server = FuzzServer::Get();
    f->server = "127.0.0.1:" + std::to_string(server.port());
    f->thumbprint = server.server().certificate()->Sha256Thumbprint();
    f->writable = {s.root, s.root.string() + "-attachments", s.root.string() + "-out"};
    fs::create_directories(s.root.string() + "-out");
    PlantCanaries(s.folder);
    Restock(s, /*must=*/false);  // the seeding's last pass ran every helper command once
    f->vscm = std::make_unique<vscm::VSCM>();
    // One command line sets the front end up as the program's start does (data directory, log,
    // signal watcher) before its calls run.
    std::ostringstream out, err;
    {
      vscm::Console::ScopedRedirect quiet(out, err);
      if (f->vscm->Execute({"list-workspaces"}) != 0) Fail("list-workspaces: " + err.str());
    }
    static struct End {
      ~End() { front->vscm.reset(); }
    } end;
    return f;
  }();
  return *front;
}

// The answers of one line; an answer is a message with an "id" member (a notification has a
// "method" and no id). Fails on a line that is not one JSON-RPC 2.0 message.
std::vector<json::value> Answers(const std::string& out) {
  std::vector<json::value> ids;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    boost::system::error_code ec;
    const json::value v = json::parse(line, ec);
    if (ec || !v.is_object()) Fail("a line that is not a JSON object: " + line);
    const json::object& m = v.as_object();
    const json::value* version = m.if_contains("jsonrpc");
    if (version == nullptr || *version != "2.0")
      Fail("a line without \"jsonrpc\" \"2.0\": " + line);
    if (const json::value* method = m.if_contains("method")) {
      const json::value* params = m.if_contains("params");
      if (!method->is_string() || m.contains("id") || params == nullptr || !params->is_object()) {
        Fail("a notification that is not one: " + line);
      }
      continue;
    }
    const json::value* id = m.if_contains("id");
    const json::value* error = m.if_contains("error");
    if (id == nullptr || m.contains("result") == (error != nullptr)) {
      Fail("an answer without an id or with neither or both of result and error: " + line);
    }
    const json::object* fields = error != nullptr ? error->if_object() : nullptr;
    const json::value* code = fields != nullptr ? fields->if_contains("code") : nullptr;
    if (error != nullptr &&
        (code == nullptr || !code->is_int64() || !fields->contains("message"))) {
      Fail("an error without its code and message: " + line);
    }
    ids.push_back(*id);
  }
  return ids;
}

// The text form of a message's "method"; "" when it has none or is no JSON object.
std::string MethodOf(std::string_view line) {
  boost::system::error_code ec;
  const json::value v = json::parse(line, ec);
  if (ec || !v.is_object()) return "";
  return vscm::McpJson::TextForm(vscm::McpJson::Member(v.as_object(), "method")).value_or("");
}

// A line's answers: one with its id for a request that has one, at most one (id null) for a
// request without, none for a notification, one (id null) for a line that is no JSON object.
void CheckAnswers(std::string_view line, const std::vector<json::value>& ids) {
  boost::system::error_code ec;
  const json::value v = json::parse(line, ec);
  json::value id = nullptr;  // a missing id reads as null
  size_t expected = 1;
  if (!ec && v.is_object()) {
    if (const json::value* given = vscm::McpJson::Member(v.as_object(), "id")) id = *given;
    const std::string method = MethodOf(line);
    if (method == "notifications/cancelled" || method == "notifications/initialized" ||
        (IsBlank(method) && id.is_null())) {
      expected = 0;
    } else if (id.is_null()) {
      expected = std::min<size_t>(ids.size(), 1);  // answered or not as the method goes
    }
  }
  if (ids.size() != expected) {
    Fail(std::to_string(ids.size()) + " answers instead of " + std::to_string(expected) +
         " to: " + std::string(line));
  }
  for (const json::value& answered : ids) {
    if (answered != id) {
      Fail("an answer with id " + json::serialize(answered) + " to: " + std::string(line));
    }
  }
}

}  // namespace

// The seeding takes seconds: done here, outside the time limit of an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)GetFront(GetSession());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Session& s = StartInput();
  Front& f = GetFront(s);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vscm::McpToolCall::TryExtractJsonFromOutput(text);

  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line = WithTokens(s, std::string(text.substr(at, end - at)));
    at = end + 1;
    if (!IsBlank(line)) lines.push_back(std::move(line));
  }
  std::ostringstream out;
  vscm::McpServer server(out, f.vscm->BuildMcpTools(), "Fuzz.0.0.1");
  for (size_t i = 0; i < lines.size() && !server.shutdown_requested(); ++i) {
    const std::optional<std::string> prepared = Prepared(s, f, lines[i]);
    if (!prepared) continue;
    const size_t before = out.str().size();
    server.HandleMessage(*prepared);
    // A cancellation right after a call reaches it while it runs, as a client's would; it is
    // never answered itself.
    if (server.call_active() && i + 1 < lines.size() &&
        MethodOf(lines[i + 1]) == "notifications/cancelled") {
      server.HandleMessage(lines[++i]);
    }
    while (server.call_active()) {
      server.PollActiveCall();
      if (server.call_active()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WaitForTransfersToEnd(FuzzServer::Get());
    CheckAnswers(*prepared, Answers(out.str().substr(before)));
    EnsureLoaded(s);
  }
  if (!CanariesWhole(s.folder)) Fail("a call wrote over or removed the canaries beside the root");
  if (const std::string name = NameOutsideTheWorkspace(s); !name.empty()) {
    Fail("\"" + name + "\" came into the workspace's model");
  }
  if (!FuzzServer::Get().NothingWrittenOutsideTheStorage()) {
    Fail("a call wrote beside the server's storage and data directory");
  }
  return 0;
}
