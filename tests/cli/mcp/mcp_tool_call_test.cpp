// The tool catalogue and tool calls: the schemas the catalogue gives, the arguments turned into
// a command line, the JSON result found in a command's output, calls run in-process with the
// console captured, and the `vscm mcp` process itself.
#include "cli/mcp/mcp_tool_call.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/app/vscm.h"
#include "cli/mcp/mcp_tool_catalogue.h"
#include "foundation/files/application_data_path.h"
#include "tests/cli/cli_test_util.h"
#include "tests/support/child_process_test_util.h"
#include "tests/support/temp_dir_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Checks the tool path from the catalogue down to the running program. The schemas are compared as
// serialized JSON, so the order of members counts as well as their values. The helpers that build
// the arguments and find the result are tested on plain values, and then whole calls go through
// ExecuteMcpToolCall in this process, where the current directory is shared state that a call must
// put back. The last tests start the real program and talk to it over its standard streams. Parse
// turns the JSON literals of these tests into objects.
json::object Parse(std::string_view text) { return json::parse(text).as_object(); }

TEST(McpToolCatalogueTest, EveryCommandButTheFourHostsIsATool) {
  const json::object list = McpToolCatalogue::BuildMcpToolsListResult();
  const json::array& tools = list.at("tools").as_array();
  // 60 commands less the four hosts. Adding a command changes this number and the count of 60
  // below.
  ASSERT_EQ(tools.size(), 56u);
  std::vector<std::string> names;
  for (const json::value& tool : tools) names.emplace_back(tool.at("name").as_string());
  // The list is compared in plain string order, so a client sees the same sequence each time.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  size_t commands = 0;
  for (const auto& [word, command] : VSCM::BuildCommandMap()) {
    const bool host = word == "host-server" || word == "host-file-server" || word == "mcp" ||
                      word == "host-workspace";
    // The two flags must differ: a host word must not be found among the names, and any other word
    // must be. Together with the two counts this leaves no room for a duplicate or an extra tool.
    EXPECT_NE(std::find(names.begin(), names.end(), word) != names.end(), host) << word;
    ++commands;
  }
  EXPECT_EQ(commands, 60u);

  std::map<std::string, json::object> by_name;
  for (const json::value& tool : tools) {
    by_name[std::string(tool.at("name").as_string())] = tool.as_object();
    // Boost.JSON objects keep their insertion order, so this checks that the name is written
    // first.
    EXPECT_EQ(tool.as_object().begin()->key(), "name");
  }
  // Returns a reference into by_name, which is not changed after this point. An unknown tool name
  // makes at() throw, and the test fails.
  const auto schema = [&](const char* tool) -> const json::object& {
    return by_name.at(tool).at("inputSchema").as_object();
  };
  // Every option is typed as its command reads it, described by its help line, and nothing
  // else is allowed.
  const json::object& delete_branch = schema("delete-branch");
  EXPECT_EQ(json::serialize(delete_branch.at("properties").at("cwd")),
            R"({"type":"string","description":"Optional working directory for the command."})");
  EXPECT_EQ(json::serialize(delete_branch.at("properties").at("options")),
            R"({"type":"object","description":)"
            R"("Optional option map using command option names as keys."})");
  EXPECT_EQ(delete_branch.at("additionalProperties"), false);
  EXPECT_EQ(by_name.at("delete-branch").at("description"), "Run 'delete-branch'.");

  struct Case {
    const char* tool;
    std::vector<std::string> properties;  // after the three fixed ones
    std::vector<std::string> required;    // none: no "required" member
  };
  // The sign-in options in the order the schemas list them, before a command's own options.
  const std::vector<std::string> sign_in = {
      "server",         "user",    "pass",      "trustedservercert", "servercertthumbprint",
      "certthumbprint", "certpfx", "certpfxpwd"};
  // Appends a command's own options to a copy of sign_in, so the shared list stays as it is for
  // the next row.
  const auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = sign_in;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // Both lists are compared in order. Where a command has an option that is also a sign-in option,
  // as `user` in list-ops, it appears once, at the sign-in position, and so is not repeated in the
  // tail.
  const Case cases[] = {
      {"login", sign_in, {"server", "user"}},
      {"list-ops", with({"workspace", "users", "contains", "refresh"}), {}},  // `user` once
      // Commands that only read local files take no sign-in options.
      {"delete-workspace", {"workspace"}, {"workspace"}},
      {"show-workspace-settings", {"workspace"}, {}},
      {"list-workspaces", {}, {}},
      {"hello-agents", {}, {}},
      {"logout", {}, {}},
      {"export-skills", {"destination"}, {"destination"}},
      {"status", with({"workspace"}), {}},
      {"delete-branch", with({"repository", "branch"}), {"repository", "branch"}},
      {"submit-changelist", with({"workspace", "clid", "description"}), {"clid", "description"}},
      {"sync",
       with({"workspace", "clid", "clfiles", "directory", "destination", "force", "file", "files"}),
       {}},
      {"create-user",
       with({"username", "loginname", "auth", "group", "groups", "password", "requirecert",
             "usercertthumbprint"}),
       {"username", "loginname", "auth", "group"}},
      {"upload-attachment",
       with({"workspace", "target", "clid", "id", "stash-scope", "file", "key", "scope",
             "revision"}),
       {"target", "file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const json::object& properties = schema(c.tool).at("properties").as_object();
    std::vector<std::string> got;
    for (const auto& member : properties) got.emplace_back(member.key());
    // Must be fatal: the ranges below step three places from begin(), which is not allowed on a
    // shorter vector.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 3),
              (std::vector<std::string>{"cwd", "_meta", "options"}));
    EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()), c.properties);
    EXPECT_EQ(schema(c.tool).at("additionalProperties"), false);
    // A tool without required options must leave the member out; an empty array would fail here.
    if (c.required.empty()) {
      EXPECT_FALSE(schema(c.tool).contains("required"));
    } else {
      std::vector<std::string> required;
      for (const json::value& r : schema(c.tool).at("required").as_array()) {
        required.emplace_back(r.as_string());
      }
      EXPECT_EQ(required, c.required);
    }
  }

  struct Property {
    const char* tool;
    const char* option;
    const char* schema;
  };
  // The raw strings use the delimiter j because many of the texts contain a closing parenthesis
  // followed by a quote, as in "(default: false)", which would end a plain raw string too early.
  const Property typed[] = {
      {"sync", "force", R"j({"type":"boolean","description":"Force sync (default: false)"})j"},
      {"sync", "clid",
       R"j({"type":"integer","description":"Revision changelist id (default: 0 = latest)"})j"},
      {"sync", "destination",
       R"j({"type":"string","description":"Download destination path (optional)"})j"},
      {"sync", "files",
       R"j({"type":["array","string"],"items":{"type":"string"},"description":)j"
       R"j("File list: JSON ([\"a\",\"b\"]) or CSV (a,b) (optional)"})j"},
      // Options that the command's help lists bare keep that form; the sign-in options
      // take login's lines.
      {"edit-oidc", "clientid", R"j({"type":"string","description":"--clientid:<id>"})j"},
      {"list-users", "trustedservercert",
       R"j({"type":"boolean","description":"Require server to provide a trusted certificate chain"})j"},
      {"list-ops", "user", R"j({"type":"string","description":"Filter by a single user"})j"},
      // The other spelling of an option shares its line.
      {"list-attachments", "scope",
       R"j({"type":"string","description":"Restrict stash search to a scope (default: all)"})j"},
  };
  // Each row compares one whole property, so the type, the description and their order are all
  // fixed.
  for (const Property& p : typed) {
    SCOPED_TRACE(std::string(p.tool) + " " + p.option);
    EXPECT_EQ(json::serialize(schema(p.tool).at("properties").at(p.option)), p.schema);
  }
}

// Covers the merging rules in one object. A top-level value wins over the same key in "options",
// so clid is 4 and not 3. Null values vanish, and "CWD" and "_Meta" are left out whatever their
// case. Lists and objects become JSON text.
TEST(McpToolCallTest, ArgumentsBecomeACommandLine) {
  const json::object args = Parse(
      R"({"options":{"clid":"3","Extra":true,"skip":null},"clid":4,"workspace":null,)"
      R"("files":["a b.txt","c.txt"],"CWD":"/x","_Meta":{},"positionals":["p",""," ",null,5],)"
      R"("help":"yes","nested":{"k":[1,2]}})");
  const ParsedArgs parsed = McpToolCall::BuildParsedArgsForMcpTool("ADD", &args);
  // The command word keeps the spelling of the caller.
  EXPECT_EQ(parsed.Command, "ADD");
  // "help" passes through at this step. It is the schema check in ExecuteMcpToolCall that turns it
  // down, as the hello-agents row further below shows.
  const ParsedArgs::OptionMap expected = {{"clid", "4"},
                                          {"Extra", "true"},
                                          {"files", R"(["a b.txt","c.txt"])"},
                                          {"help", "yes"},
                                          {"nested", R"({"k":[1,2]})"}};
  EXPECT_EQ(parsed.Options, expected);
  // The empty string, the blank and the null are dropped, and the number 5 becomes text, so two of
  // the five entries remain.
  EXPECT_EQ(parsed.Positionals, (std::vector<std::string>{"p", "5"}));
  // A true value such as "Extra" becomes an option with the text "true", not a flag.
  EXPECT_TRUE(parsed.Flags.empty());
  // A null pointer stands for a call without arguments and gives no options.
  EXPECT_TRUE(McpToolCall::BuildParsedArgsForMcpTool("x", nullptr).Options.empty());
}

TEST(McpToolCallTest, TheLastJsonLineOfTheOutputIsTheResult) {
  struct Case {
    const char* output;
    const char* result;  // "" for none
  };
  // Lines are trimmed before they are tried, and a line that does not parse is passed over: with
  // a, b and a broken line the result is b. Ordinary text after the JSON does not hide it. An
  // array is wrapped as {"value": ...} because the result has to be an object.
  const Case cases[] = {
      {"", ""},
      {"  \n\r\n", ""},
      {"Workspace: w\nResult: Ok\n", ""},
      {"{\"a\":1}\r\n  {\"b\":2}  \r\n{broken\n", R"({"b":2})"},
      {"{\"a\":1}\n[1,\"x\"]\ntext after\n", R"({"value":[1,"x"]})"},
      {"[not json\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::optional<json::object> got = McpToolCall::TryExtractJsonFromOutput(c.output);
    if (std::string_view(c.result).empty()) {
      // The optional is dereferenced only when the check fails, and that is when it holds a value.
      EXPECT_FALSE(got.has_value()) << json::serialize(*got);
    } else {
      // Fatal, since the next line dereferences the optional.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(json::serialize(*got), c.result);
    }
  }
}

TEST(McpToolCallTest, CallsRunTheCommandWithTheConsoleCaptured) {
  testing_util::TempDir dir;
  VSCM vscm;
  // One source serves all the calls of this test. A stop request cannot be taken back, so the
  // cancelled call has to come last.
  std::stop_source source;
  // The current directory belongs to the whole process. It is kept here to compare with after the
  // calls that set "cwd".
  const fs::path before = fs::current_path();
  struct Case {
    const char* name;
    std::string arguments;
    const char* text;
    const char* content;  // exact structured content; "" to check below
  };
  // Every row ends in an error. A name that cannot be run gives only "ok" and "error"; once the
  // arguments are looked at, the content also has the tool, exit code 2 and both captured streams.
  // Names match without regard to case, but the messages repeat the caller's spelling. Bad
  // arguments are reported together in the order they were given, so the add row has three
  // messages from one call.
  const Case cases[] = {
      {"host-server", "{}", "Unknown tool: host-server",
       R"({"ok":false,"error":"Unknown tool: host-server"})"},
      {"no-such-tool", "{}", "Unknown tool: no-such-tool",
       R"({"ok":false,"error":"Unknown tool: no-such-tool"})"},
      {"MCP", "{}", "Tool 'MCP' is not invokable in MCP mode.",
       R"({"ok":false,"error":"Tool 'MCP' is not invokable in MCP mode."})"},
      {"host-workspace", "{}", "Tool 'host-workspace' is not invokable in MCP mode.",
       R"({"ok":false,"error":"Tool 'host-workspace' is not invokable in MCP mode."})"},
      // The text content carries what the command said, then how it ended.
      {"Export-Skills", "{}", "Missing required option: destination\nExport-Skills failed (exit 2)",
       R"({"ok":false,"tool":"Export-Skills","exitCode":2,"cancelled":false,"stdout":"",)"
       R"("stderr":"Missing required option: destination\n"})"},
      // An agent cannot accept an unknown server certificate for a person.
      {"status", R"({"options":{"servercertthumbprint":" Accept "}})",
       "Invalid value for: servercertthumbprint (accept is refused in MCP mode; give the server "
       "certificate's SHA-256 thumbprint or --trustedservercert:true)\nstatus failed (exit 2)",
       R"({"ok":false,"tool":"status","exitCode":2,"cancelled":false,"stdout":"",)"
       R"("stderr":"Invalid value for: servercertthumbprint (accept is refused in MCP mode; give )"
       R"(the server certificate's SHA-256 thumbprint or --trustedservercert:true)\n"})"},
      // Arguments are checked against the tool's schema before the command runs: keys it does
      // not list (in "options" too) and values of another type.
      {"add", R"({"options":{"clid":"x"},"fiel":"a.txt","files":["a",1]})",
       "Invalid value for: clid (expected an integer, not a string)\nUnknown option: --fiel\n"
       "Invalid value for: files (expected a list of strings, not an array)\nadd failed (exit 2)",
       R"({"ok":false,"tool":"add","exitCode":2,"cancelled":false,"stdout":"",)"
       R"("stderr":"Invalid value for: clid (expected an integer, not a string)\n)"
       R"(Unknown option: --fiel\nInvalid value for: files (expected a list of strings, not an )"
       R"(array)\n"})"},
      {"sync", R"({"force":"yes","clid":1.5})",
       "Invalid value for: force (expected true or false, not a string)\n"
       "Invalid value for: clid (expected an integer, not a number)\nsync failed (exit 2)",
       R"({"ok":false,"tool":"sync","exitCode":2,"cancelled":false,"stdout":"",)"
       R"("stderr":"Invalid value for: force (expected true or false, not a string)\n)"
       R"(Invalid value for: clid (expected an integer, not a number)\n"})"},
      // A number with an exponent is no integer, however large.
      {"history", R"({"count":1e300})",
       "Invalid value for: count (expected an integer, not a number)\nhistory failed (exit 2)",
       R"({"ok":false,"tool":"history","exitCode":2,"cancelled":false,"stdout":"",)"
       R"("stderr":"Invalid value for: count (expected an integer, not a number)\n"})"},
      // A call cannot ask for help, and only a command line names the data directory.
      {"hello-agents", R"({"help":true,"appdata":"/tmp"})",
       "Unknown option: --help\nUnknown option: --appdata\nhello-agents failed (exit 2)",
       R"({"ok":false,"tool":"hello-agents","exitCode":2,"cancelled":false,"stdout":"",)"
       R"("stderr":"Unknown option: --help\nUnknown option: --appdata\n"})"},
      {"download-attachment", R"({"target":"repo","clid":1,"key":"k","out":"a","output":"b"})",
       "Conflicting options: --output and --out\ndownload-attachment failed (exit 2)",
       R"({"ok":false,"tool":"download-attachment","exitCode":2,"cancelled":false,"stdout":"",)"
       R"("stderr":"Conflicting options: --output and --out\n"})"},
      // A workspace name from an agent becomes a file name: it is checked before any load.
      {"refresh", R"({"workspace":"../x"})",
       "Invalid workspace name: ../x (4 to 64 characters: letters, digits, blanks and . _ -, not "
       "ending in a dot or blank)\nrefresh failed (exit 2)",
       R"({"ok":false,"tool":"refresh","exitCode":2,"cancelled":false,"stdout":"",)"
       R"("stderr":"Invalid workspace name: ../x )"
       R"((4 to 64 characters: letters, digits, blanks and . _ -, not ending in a dot or blank)\n"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same VSCM object is used for all rows, so a refused call must not disturb the next one.
    const McpToolResult r =
        McpToolCall::ExecuteMcpToolCall(vscm, c.name, Parse(c.arguments), source.get_token());
    EXPECT_TRUE(r.IsError);
    // For a failed command this is its standard error followed by the closing line. For
    // Export-Skills that is "Missing required option: destination", a line break, and
    // "Export-Skills failed (exit 2)".
    EXPECT_EQ(r.ResultText, c.text);
    EXPECT_EQ(json::serialize(r.StructuredContent), c.content);
  }

  // Relative paths resolve against "cwd"; the directory is current again afterwards.
  McpToolResult r = McpToolCall::ExecuteMcpToolCall(
      vscm, "export-skills",
      Parse(R"({"cwd":")" + dir.path().string() + R"(","destination":"out"})"), source.get_token());
  // The destination is the relative "out", so the paths expected below, which lie under the
  // temporary directory, show that "cwd" was in force while the command ran.
  EXPECT_FALSE(r.IsError) << json::serialize(r.StructuredContent);
  // A call that went well shows its output alone.
  EXPECT_EQ(r.StructuredContent.at("stdout").as_string(),
            "Exported " + (dir / "out/vscm-cli/SKILL.md").string() + "\nExported " +
                (dir / "out/vscm-cl-compare/SKILL.md").string() + "\n");
  // No closing line is added on success, unlike the failed rows above.
  EXPECT_EQ(r.ResultText, r.StructuredContent.at("stdout").as_string());
  // The output has only "Exported" lines and no JSON line, so there is nothing to put under
  // "result".
  EXPECT_FALSE(r.StructuredContent.contains("result"));
  // If the directory were not put back, later relative paths in this process would resolve in a
  // temporary directory.
  EXPECT_EQ(fs::current_path(), before);

  // A working directory that cannot be entered: exit code 1 and the reason in "stderr".
  r = McpToolCall::ExecuteMcpToolCall(vscm, "hello-agents",
                                      Parse(R"({"cwd":")" + (dir / "missing").string() + R"("})"),
                                      source.get_token());
  EXPECT_TRUE(r.IsError);
  // The expected text is built from the captured standard error, so the test does not depend on
  // the exact wording of the reason.
  EXPECT_EQ(r.ResultText, std::string(r.StructuredContent.at("stderr").as_string()) +
                              "hello-agents failed (exit 1)");
  // Exit code 1 here, against 2 for the argument errors in the table.
  EXPECT_EQ(r.StructuredContent.at("exitCode"), 1);
  EXPECT_EQ(r.StructuredContent.at("stdout"), "");
  // Only the name of the directory is looked for, since the rest of the message is not fixed by
  // this test.
  EXPECT_NE(std::string(r.StructuredContent.at("stderr").as_string()).find("missing"),
            std::string::npos);
  // A failed attempt to enter a directory must leave the current one alone too.
  EXPECT_EQ(fs::current_path(), before);

  // Upper case finds the command, and "tool" gives the name back as it was sent. The arguments are
  // an empty object.
  r = McpToolCall::ExecuteMcpToolCall(vscm, "HELLO-AGENTS", {}, source.get_token());
  EXPECT_EQ(r.ResultText, r.StructuredContent.at("stdout").as_string());
  EXPECT_EQ(r.StructuredContent.at("tool"), "HELLO-AGENTS");
  EXPECT_EQ(
      std::string(r.StructuredContent.at("stdout").as_string()).rfind("Hello, AI agent.\n\n", 0),
      0u);

  // The stop is requested before the call starts, so the command leaves no trace: the content has
  // neither an exit code nor captured streams.
  source.request_stop();
  r = McpToolCall::ExecuteMcpToolCall(vscm, "hello-agents", {}, source.get_token());
  EXPECT_EQ(r.ResultText, "Cancelled");
  EXPECT_EQ(json::serialize(r.StructuredContent), R"({"ok":false,"cancelled":true})");
}

// The lines the workspace helper writes for the person while it loads a workspace reach the
// call's captured standard error, not the process's own.
TEST(McpToolCallTest, TheHelpersLoadFailureLineIsCaptured) {
  testing_util::TempDir dir;
  std::string error;
  // Points the data path at a place inside the fresh temporary directory, so no workspace file of
  // the machine can be found by the call.
  ASSERT_TRUE(Utils::SetApplicationDataPathPathOverride((dir / "appdata").string(), &error))
      << error;
  VSCM vscm;
  std::stop_source source;
  // The name "never-made" obeys the naming rule (10 characters, letters and a hyphen), so the call
  // gets past the name check that stops "../x" and fails when the workspace is loaded.
  const McpToolResult r = McpToolCall::ExecuteMcpToolCall(
      vscm, "refresh", Parse(R"({"workspace":"never-made"})"), source.get_token());
  EXPECT_TRUE(r.IsError);
  const std::string err(r.StructuredContent.at("stderr").as_string());
  // Only the beginning is compared; whatever else the command writes after this line is left open.
  EXPECT_EQ(err.rfind("Failed to read workspace file 'never-made'\n", 0), 0u) << err;
}

TEST(McpProcessTest, BlankLinesAreSkippedAndACallStillAnswersAfterInputEnds) {
  testing_util::TempDir dir;
  // A line of blanks, an empty line and then two requests. The input ends right after the tool
  // call, so the program has to finish that call before it exits.
  const std::string input =
      "   \n\n"
      R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"hello-agents"}})"
      "\n";
  // The environment variable keeps the program's data inside the temporary directory.
  const testing_util::ProgramRun run =
      testing_util::RunVscm({"mcp"}, {{"VORLEN_SCM_APPDATA", (dir / "appdata").string()}}, input);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two requests, two answers: the blank lines must not cause a parse error line. The check is
  // fatal because both lines are indexed below.
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(
      lines[0].rfind(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18")", 0), 0u);
  // The greeting is part of this answer, but inside a JSON string its line break is written as a
  // backslash and an n. The search for the greeting with a real line break, at the end of the
  // test, can therefore match only text that was printed outside the JSON.
  const json::object answer = Parse(lines[1]);
  EXPECT_EQ(answer.at("id"), 2);
  EXPECT_EQ(answer.at("result").at("structuredContent").at("ok"), true);
  // Nothing the command printed reached the protocol stream.
  EXPECT_EQ(run.out.find("Hello, AI agent.\n"), std::string::npos);
}

TEST(McpProcessTest, ShutdownEndsTheServerWhileItsInputStaysOpen) {
  testing_util::TempDir dir;
  // The child's input is a pipe that this test never closes, so the end of input cannot be what
  // stops the server.
  auto child = testing::ChildProcess::Start({testing_util::VscmProgram(), "mcp"},
                                            {"VORLEN_SCM_APPDATA=" + (dir / "appdata").string()});
  ASSERT_TRUE(child.has_value());
  // "exit" is just a notification of an unknown method: nothing happens.
  ASSERT_TRUE(child->Write(R"({"jsonrpc":"2.0","method":"exit"})"
                           "\n"
                           R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
                           "\n"));
  // The first line to arrive belongs to the ping, which shows that "exit" got no answer and did
  // not end the program.
  EXPECT_EQ(child->ReadLine(std::chrono::seconds(30)), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  ASSERT_TRUE(child->Write(R"({"jsonrpc":"2.0","id":9,"method":"shutdown"})"
                           "\n"));
  // The answer to "shutdown" has to be written before the program ends.
  EXPECT_EQ(child->ReadLine(std::chrono::seconds(30)), R"({"jsonrpc":"2.0","id":9,"result":{}})");
  const auto start = std::chrono::steady_clock::now();
  // The wait may last up to 30 seconds. The check on the elapsed time that follows asks for less
  // than 20, so a wait that merely ran out of time does not pass as the end of the output.
  EXPECT_EQ(child->ReadLine(std::chrono::seconds(30)), std::nullopt);  // the end of its output
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Ending by "shutdown" counts as a normal exit, so the code is 0.
  EXPECT_EQ(child->Wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace vscm
