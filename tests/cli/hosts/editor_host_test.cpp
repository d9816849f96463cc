// `vscm host-workspace` as an editor plug-in runs it: one JSON command per line on standard
// input, one JSON reply per line on standard output. The host's own commands and bad input
// without a server; then a load with a password, marks and a submission against a server
// hosted by `vscm host-server`, with the password in no log line; a line above the input bound
// for both line hosts; and the README's session as an integrator would write it.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console/line_reader.h"
#include "tests/cli/app/hosted_server_test_util.h"
#include "tests/support/npm_tool.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing_util::ProgramRun;

// One input line: the command with its parameter record as JSON text inside a string.
std::string CommandLine(const char* command, const json::object& payload) {
  return json::serialize(json::object{{"Command", command}, {"Payload", json::serialize(payload)}});
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Signs the administrator in to `host`, makes the repository "Game" and the workspace `name`
// of "Game-main" at `root`; true when every step worked.
bool CreateEditorWorkspace(testing_util::HostedServerForCommands& host, const std::string& name,
                           const fs::path& root) {
  fs::create_directories(root);
  return host.LogInWithRepository() && host.CreateWorkspace(name, root);
}

// Starts the server hosted by `vscm host-server`, signs in as its administrator and makes the
// repository "Game" and the workspace `name` at `root`, with two new files in it.
void PrepareWorkspace(testing_util::HostedServerForCommands& host, const std::string& name,
                      const fs::path& root) {
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(CreateEditorWorkspace(host, name, root));
  testing_util::WriteFile(root / "src/main.cpp", "int main() { return 0; }\n");
  testing_util::WriteFile(root / "docs/notes.txt", "Notes\n");
}

TEST(EditorHostTest, TheHostsOwnCommandsAndBadInput) {
  testing_util::TempDir dir;
  const std::string appdata = (dir / "appdata").string();
  struct Case {
    std::string in;
    const char* out;  // nullptr: no reply
  };
  const Case cases[] = {
      {R"({"Command":"hello"})", R"({"Msg":"Hello there!"})"},
      {"   \t", nullptr},
      {"{not json", R"({"Code":2214592512,"Msg":"Invalid command format."})"},
      {R"({"command":"version"})", R"({"ReleaseName":"Beta","Major":0,"Minor":8,"Patch":7})"},
      // Special names are exact: "Hello" is a helper command, and nothing is loaded.
      {R"({"Command":"Hello"})", R"({"Code":4294967295,"Msg":"Workspace not loaded."})"},
      {R"({"Command":"UnloadWorkspace"})", "{}"},
      {R"({"Payload":"{}"})", R"({"Code":4294967295,"Msg":"Workspace not loaded."})"},
      {R"({"Command":"exit"})", R"({"Code":4294967295,"Msg":"Workspace not loaded."})"},
      {CommandLine("GetAvailableWorkspacesByPath", {{"ProjectPath", dir.path().string()}}),
       R"({"WorkspaceDescriptions":[]})"},
      {R"({"Command":"GetAvailableWorkspacesByPath","Payload":"[1"})", R"({"Code":4294967295})"},
      // A workspace name from an editor becomes a file name: it is checked first.
      {CommandLine("LoadWorkspace", {{"Workspace", "../../etc"}, {"Password", "pw-in-line"}}),
       R"({"Description":{"RepositoryLinks":[]},"Code":2214592512,)"
       R"("Msg":"Invalid workspace name"})"},
      // Nothing pins the server, but the workspace does not exist: that is what the editor
      // hears, before any connection or certificate.
      {CommandLine(
           "Connect",
           {{"Workspace", "desk1"}, {"ServerAddress", "127.0.0.1:1"}, {"Password", "pw-in-line"}}),
       R"({"Description":{"RepositoryLinks":[]},"Code":2214592512,)"
       R"("Msg":"Failed to setup workspace: Failed to read workspace file \u0027desk1\u0027"})"},
      {"EXIT", nullptr},
      {R"({"Command":"hello"})", nullptr},  // after the end: never read
  };
  std::string input;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    input += c.in + "\n";
    if (c.out != nullptr) expected.push_back(c.out);
  }
  const ProgramRun run =
      testing_util::RunVscm({"host-workspace"}, {{"VORLEN_SCM_APPDATA", appdata}}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(LinesOf(run.out), expected);
  const std::string log = testing_util::ReadFileText(fs::path(appdata) / "logs/VSCM.log");
  for (const char* line :
       {"Entering Host-Workspace", "Ignored an empty line", "Failed to de-serialize command",
        "Command name: version", "Returning: {\"Msg\":\"Hello there!\"}",
        "Exiting Host-Workspace (exit called)"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("pw-in-line"), std::string::npos);

  // The end of input ends the host as "exit" does.
  const ProgramRun ended = testing_util::RunVscm(
      {"host-workspace"}, {{"VORLEN_SCM_APPDATA", appdata}}, R"({"Command":"hello"})");
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(ended.out, "{\"Msg\":\"Hello there!\"}\n");
}

TEST(EditorHostTest, LoadMarkAndSubmitWithAPasswordThatNoLogShows) {
  testing_util::TempDir dir;
  testing_util::HostedServerForCommands host(dir);
  const fs::path root = dir / "editor";
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(CreateEditorWorkspace(host, "editor1", root));
  testing_util::WriteFile(root / "src/main.cpp", "int main() { return 0; }\n");
  testing_util::WriteFile(root / "docs/notes.txt", "Notes\n");

  const std::string input =
      CommandLine("Connect", {{"Workspace", "editor1"},
                              {"Username", testing_util::HostedServerForCommands::kAdmin},
                              {"Password", testing_util::HostedServerForCommands::kAdminPassword},
                              {"RefreshAfterLoad", true}}) +
      "\n" + CommandLine("ReconcileStatus", {}) + "\n" +
      CommandLine("MarkForAdd", {{"CLID", "0"},
                                 {"Files", json::array{(root / "src/main.cpp").string()}},
                                 {"Directories", json::array{(root / "docs").string()}}}) +
      "\n" +
      CommandLine("SubmitWorkspaceChangelist",
                  {{"CLID", "0"}, {"Description", "From the editor"}}) +
      "\nUnloadWorkspace\n" + R"({"Command":"UnloadWorkspace"})" + "\nstop\n";
  const ProgramRun session = testing_util::RunVscm({"host-workspace"}, host.Environment(), input);
  EXPECT_EQ(session.exit_code, 0) << session.err;
  const std::vector<std::string> replies = LinesOf(session.out);
  ASSERT_EQ(replies.size(), 6u) << session.out;
  const json::object loaded = json::parse(replies[0]).as_object();
  EXPECT_FALSE(loaded.contains("Code")) << replies[0];
  EXPECT_EQ(loaded.at("Description").at("Name"), "editor1");
  EXPECT_EQ(loaded.at("Description").at("RepositoryLinks").at(0).at("Repository"), "Game");
  // The editor reconciles first, so that the new files are known to the workspace.
  EXPECT_FALSE(json::parse(replies[1]).as_object().contains("Code")) << replies[1];
  const json::object marked = json::parse(replies[2]).as_object();
  EXPECT_FALSE(marked.contains("Code")) << replies[2];
  const json::object submitted = json::parse(replies[3]).as_object();
  EXPECT_FALSE(submitted.contains("Code")) << replies[3];
  // "UnloadWorkspace" as a bare line is not a record; the record unloads.
  EXPECT_EQ(replies[4], R"({"Code":2214592512,"Msg":"Invalid command format."})");
  EXPECT_EQ(replies[5], "{}");

  const ProgramRun history = host.Run({"history", "--workspace:editor1"});
  EXPECT_EQ(history.exit_code, 0) << history.err;
  EXPECT_NE(history.out.find("From the editor"), std::string::npos) << history.out;
  const ProgramRun ops = host.Run({"list-ops", "--workspace:editor1"});
  EXPECT_EQ(ops.out.find("add  /"), std::string::npos) << ops.out;  // submitted, none pending

  const std::string log = host.Log();
  EXPECT_NE(log.find("Command name: Connect"), std::string::npos);
  EXPECT_NE(log.find("Command name: SubmitWorkspaceChangelist"), std::string::npos);
  EXPECT_EQ(log.find(testing_util::HostedServerForCommands::kAdminPassword), std::string::npos);
}

// A host whose workspace is still loaded when it ends, by "exit", "stop" or the end of its
// input, unloads it before the process ends and exits with 0 (the transport the workspace uses
// is gone once the process's static objects end).
TEST(EditorHostTest, EndsCleanlyWithAWorkspaceStillLoaded) {
  testing_util::TempDir dir;
  testing_util::HostedServerForCommands host(dir);
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(CreateEditorWorkspace(host, "editor2", dir / "editor"));
  const std::string connect =
      CommandLine("Connect", {{"Workspace", "editor2"},
                              {"Username", testing_util::HostedServerForCommands::kAdmin},
                              {"Password", testing_util::HostedServerForCommands::kAdminPassword}});
  for (const char* ending : {"exit\n", "stop\n", ""}) {
    SCOPED_TRACE(*ending ? ending : "end of input");
    const ProgramRun session =
        testing_util::RunVscm({"host-workspace"}, host.Environment(), connect + "\n" + ending);
    EXPECT_EQ(session.exit_code, 0) << session.err;
    const std::vector<std::string> replies = LinesOf(session.out);
    ASSERT_EQ(replies.size(), 1u) << session.out;
    EXPECT_FALSE(json::parse(replies[0]).as_object().contains("Code")) << replies[0];
  }
  const std::string log = host.Log();
  size_t unloads = 0;
  for (size_t at = 0; (at = log.find("Unloaded workspace 'editor2'", at)) != std::string::npos;
       ++at) {
    ++unloads;
  }
  EXPECT_EQ(unloads, 3u);
}

// An editor marks a file the workspace has not seen yet (made after the load, no reconcile run
// since): the host reconciles the named file first instead of refusing it.
TEST(EditorHostTest, AFileTheWorkspaceHasNotSeenIsMarkedWithoutAReconcileFirst) {
  testing_util::TempDir dir;
  testing_util::HostedServerForCommands host(dir);
  const fs::path root = dir / "editor";
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(CreateEditorWorkspace(host, "editor3", root));
  testing_util::WriteFile(root / "src/new.cpp", "int x;\n");
  const std::string input =
      CommandLine("Connect", {{"Workspace", "editor3"}}) + "\n" +
      CommandLine("MarkForAdd",
                  {{"CLID", "0"}, {"Files", json::array{(root / "src/new.cpp").string()}}}) +
      "\nstop\n";
  const ProgramRun session = testing_util::RunVscm({"host-workspace"}, host.Environment(), input);
  EXPECT_EQ(session.exit_code, 0) << session.err;
  const std::vector<std::string> replies = LinesOf(session.out);
  ASSERT_EQ(replies.size(), 2u) << session.out;
  EXPECT_FALSE(json::parse(replies[0]).as_object().contains("Code")) << replies[0];
  const json::object marked = json::parse(replies[1]).as_object();
  EXPECT_FALSE(marked.contains("Code")) << replies[1];
  EXPECT_EQ(marked.at("Msg"), "Marked 1 file for add") << replies[1];
  EXPECT_NE(host.Run({"list-ops", "--workspace:editor3"}).out.find("add  /src/new.cpp"),
            std::string::npos);
}

// Both line hosts, `vscm host-workspace` and `vscm mcp`, given a line above the input bound
// between two good ones: the long line is refused with a reply that names the bound, and the
// line after it is answered as usual.
TEST(HostInputTest, ALineAboveTheBoundIsRefusedAndTheNextOneAnswered) {
  testing_util::TempDir dir;
  const std::string bound = LineReader::TooLongText();
  struct Case {
    const char* host;
    std::string good;             // a line the host answers
    std::string answer;           // its answer
    std::string long_line_start;  // a good line but for its size
    std::string refusal;
  };
  const Case cases[] = {
      {"host-workspace", R"({"Command":"hello"})", R"({"Msg":"Hello there!"})",
       R"({"Command":"hello","Payload":")", R"({"Code":2214592512,"Msg":")" + bound + R"("})"},
      {"mcp", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})",
       R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request","data":")" +
           bound + R"("}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string long_line = c.long_line_start;
    long_line.append(LineReader::kMaxLineBytes, 'x');
    long_line += c.host == std::string("mcp") ? "\"}}" : "\"}";
    const std::string input = c.good + "\n" + long_line + "\n" + c.good + "\n";
    const testing_util::ProgramRun run = testing_util::RunVscm(
        {c.host}, {{"VORLEN_SCM_APPDATA", (dir / "appdata").string()}}, input);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(LinesOf(run.out), (std::vector<std::string>{c.answer, c.refusal, c.answer}));
  }
}

// The session the README shows an integrator, fed as it stands to a real host against a real
// server: every line is answered, and the submission is history.
TEST(EditorHostTest, TheReadmeSessionRunsAsWritten) {
  const fs::path readme =
      (testing::NpmTool::SourceFolder("mcp_client") / "../../../README.md").lexically_normal();
  const std::string text = testing_util::ReadFileText(readme);
  const size_t section = text.find("## The editor host's payloads");
  ASSERT_NE(section, std::string::npos);
  const size_t begin = text.find("```\n", section);
  ASSERT_NE(begin, std::string::npos);
  const size_t end = text.find("```", begin + 4);
  ASSERT_NE(end, std::string::npos);
  std::string session = text.substr(begin + 4, end - begin - 4);

  testing_util::TempDir dir;
  testing_util::HostedServerForCommands host(dir);
  const fs::path root = dir / "desk";
  PrepareWorkspace(host, "desk1", root);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::pair<std::string, std::string> fills[] = {
      {"<root>", root.string()},
      {"<password>", testing_util::HostedServerForCommands::kAdminPassword},
      {R"(\"alice\")",
       std::string(R"(\")") + testing_util::HostedServerForCommands::kAdmin + R"(\")"},
  };
  for (const auto& [from, to] : fills) {
    for (size_t at = session.find(from); at != std::string::npos; at = session.find(from, at)) {
      session.replace(at, from.size(), to);
      at += to.size();
    }
  }

  const ProgramRun run = testing_util::RunVscm({"host-workspace"}, host.Environment(), session);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> replies = LinesOf(run.out);
  ASSERT_EQ(replies.size(), 7u) << run.out;
  for (const std::string& reply : replies) {
    EXPECT_FALSE(json::parse(reply).as_object().contains("Code")) << reply;
  }
  EXPECT_EQ(json::parse(replies[0]).at("Description").at("Name"), "desk1");
  EXPECT_EQ(json::parse(replies[2]).at("RepositoryFileOps").as_array().size(), 1u) << replies[2];
  EXPECT_TRUE(json::parse(replies[3]).as_object().contains("FileOpTimeStampAsString"))
      << replies[3];
  EXPECT_EQ(replies[6], "{}");
  const ProgramRun history = host.Run({"history", "--workspace:desk1"});
  EXPECT_NE(history.out.find("From the editor"), std::string::npos) << history.out;
}

}  // namespace
}  // namespace vscm
