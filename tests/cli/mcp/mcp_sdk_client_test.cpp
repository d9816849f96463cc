// `vscm mcp` driven by a real MCP client, the TypeScript SDK from npm
// (tests/support/mcp_client/), against a server hosted by `vscm host-server`: the handshake, the
// catalogue as the client reads it and checks calls against (with the SDK's own validator), the
// main road as tool calls (status, create-workspace, add, submit-changelist, history) with their
// output read from the text content, calls the server refuses by their schema, a long sync with
// progress that the client cancels, and one during which the client pings and sees the progress
// rise.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "tests/cli/app/hosted_server_test_util.h"
#include "tests/support/byte_proxy_test_util.h"
#include "tests/support/npm_tool.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing_util::ProgramRun;

// Enough data for several status reports; the first sync is also held back by a proxy.
constexpr int kSyncFiles = 200;

class McpSdkClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<fs::path> installed = testing::NpmTool::Install("mcp_client", "mcp-client");
    ASSERT_TRUE(installed.ok()) << installed.status().message();
    modules_ = *installed;
    ASSERT_TRUE(host_.Start());
    ASSERT_TRUE(host_.LogInWithRepository());
  }

  // Runs the SDK client with these steps; its report.
  json::object RunClient(const json::array& steps) {
    json::object env{{"VORLEN_SCM_APPDATA", host_.AppData()}};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env[name] = value;
    }
    const json::object plan{{"program", testing_util::VscmProgram()},
                            {"env", env},
                            {"cwd", dir_.path().string()},
                            {"steps", steps}};
    const fs::path plan_file = dir_ / "plan.json";
    testing_util::WriteFile(plan_file, json::serialize(plan));
    const ProgramRun run = testing_util::RunProgram(
        "/usr/bin/env",
        {"node", (testing::NpmTool::SourceFolder("mcp_client") / "client.mjs").string(),
         modules_.string(), plan_file.string()},
        {}, "", std::chrono::seconds(240));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    boost::system::error_code ec;
    json::value report = json::parse(run.out, ec);
    if (ec || !report.is_object()) {
      ADD_FAILURE() << "the client printed no report:\n" << run.out << "\n" << run.err;
      return {};
    }
    return report.as_object();
  }

  static const json::object& Content(const json::value& step) {
    return step.at("result").at("structuredContent").as_object();
  }
  // The text content alone, as many clients show it.
  static std::string Text(const json::value& step) {
    const json::array& content = step.at("result").at("content").as_array();
    EXPECT_EQ(content.size(), 1u);
    EXPECT_EQ(content.at(0).at("type"), "text");
    return std::string(content.at(0).at("text").as_string());
  }

  // A repository holding kSyncFiles files of 64 KiB from the workspace "first", and the
  // workspace "second" at `ws2`, still empty; its file contents by path.
  std::map<std::string, std::string> SubmitDataAndMakeSecond(const fs::path& ws2) {
    const fs::path ws1 = dir_ / "ws1";
    fs::create_directories(ws1);
    fs::create_directories(ws2);
    std::map<std::string, std::string> files;
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < kSyncFiles; ++i) {
      const std::string name = "data/file" + std::to_string(i) + ".bin";
      files[name] = std::to_string(i) + block;
      testing_util::WriteFile(ws1 / name, files[name]);
    }
    for (const auto& [name, root] : {std::pair{"first", ws1}, std::pair{"second", ws2}}) {
      EXPECT_TRUE(host_.CreateWorkspace(name, root));
    }
    EXPECT_EQ(host_.Run({"add", "--workspace:first", "--directory:" + ws1.string()}).exit_code, 0);
    EXPECT_EQ(
        host_.Run({"submit-changelist", "--workspace:first", "--clid:0", "--description:Data"})
            .exit_code,
        0);
    return files;
  }

  // Points the second workspace's pulls at `proxy`.
  void PullThrough(const testing::ByteProxy& proxy) {
    EXPECT_EQ(host_
                  .Run({"edit-workspace-settings", "--workspace:second",
                        "--primaryfsname:FS-DEFAULT", "--primaryfsendpoint:" + proxy.endpoint()})
                  .exit_code,
              0);
  }

  testing_util::TempDir dir_;
  testing_util::HostedServerForCommands host_{dir_};
  fs::path modules_;
};

TEST_F(McpSdkClientTest, TheClientListsTheToolsAndWalksTheMainRoad) {
  const fs::path ws1 = dir_ / "ws1";
  fs::create_directories(ws1);
  testing_util::WriteFile(ws1 / "src/main.cpp", "int main() { return 0; }\n");
  testing_util::WriteFile(ws1 / "docs/read me.txt", "Read me first.\n");
  const json::array steps = {
      json::object{{"call", "status"}},
      json::object{
          {"call", "create-workspace"},
          {"arguments", {{"name", "agent1"}, {"path", ws1.string()}, {"repomap", "Game-main"}}}},
      json::object{{"call", "add"}, {"arguments", {{"cwd", ws1.string()}, {"directory", "."}}}},
      json::object{
          {"call", "submit-changelist"},
          {"arguments", {{"workspace", "agent1"}, {"clid", 0}, {"description", "From an agent"}}}},
      json::object{{"call", "history"},
                   {"arguments", {{"options", {{"workspace", "agent1"}}}, {"count", 5}}},
                   {"validate", true}},
  };
  // Calls the listed schemas refuse, and the server with them: a wrong type, an unknown key.
  const json::array refused = {
      json::object{{"call", "sync"},
                   {"arguments", {{"workspace", "agent1"}, {"force", "yes"}}},
                   {"validate", true}},
      json::object{{"call", "add"},
                   {"arguments", {{"workspace", "agent1"}, {"fiel", "src/main.cpp"}}},
                   {"validate", true}},
  };
  json::array all_steps = steps;
  for (const json::value& step : refused) all_steps.push_back(step);
  const json::object report = RunClient(all_steps);
  ASSERT_TRUE(report.contains("steps"));

  EXPECT_EQ(report.at("server").at("name"), "vscm");
  EXPECT_EQ(report.at("server").at("protocolVersion"), "2025-06-18");
  const json::array& tools = report.at("tools").as_array();
  EXPECT_EQ(tools.size(), 56u);
  std::map<std::string, json::object> by_name;
  for (const json::value& tool : tools) {
    by_name[std::string(tool.at("name").as_string())] = tool.as_object();
  }
  for (const char* absent : {"mcp", "host-workspace", "host-server", "host-file-server"}) {
    EXPECT_FALSE(by_name.contains(absent)) << absent;
  }
  const json::object& login = by_name.at("login").at("inputSchema").as_object();
  EXPECT_EQ(login.at("required"), (json::array{"server", "user"}));
  const json::object& list_ops = by_name.at("list-ops").at("inputSchema").as_object();
  EXPECT_FALSE(list_ops.contains("required"));
  EXPECT_EQ(list_ops.at("properties").as_object().size(), 3u + 8u + 1u + 3u);  // user once
  EXPECT_EQ(list_ops.at("additionalProperties"), false);
  EXPECT_EQ(by_name.at("delete-branch").at("description"), "Run 'delete-branch'.");
  EXPECT_EQ(by_name.at("delete-branch").at("inputSchema").at("required"),
            (json::array{"repository", "branch"}));
  const json::object& sync = by_name.at("sync").at("inputSchema").as_object();
  EXPECT_EQ(sync.at("properties").at("force"),
            (json::object{{"type", "boolean"}, {"description", "Force sync (default: false)"}}));
  EXPECT_EQ(by_name.at("create-workspace").at("inputSchema").at("required"),
            (json::array{"name", "path", "repomap"}));

  const json::array& done = report.at("steps").as_array();
  ASSERT_EQ(done.size(), all_steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    const json::value& step = done[i];
    SCOPED_TRACE(json::serialize(step));
    ASSERT_TRUE(step.as_object().contains("result"));
    EXPECT_EQ(Content(step).at("ok"), true);
    EXPECT_EQ(Content(step).at("exitCode"), 0);
    // A client that shows only the text content gives the agent what the command printed.
    const std::string stdout_text(Content(step).at("stdout").as_string());
    EXPECT_EQ(Text(step), stdout_text.empty()
                              ? std::string(step.at("call").as_string()) + " succeeded"
                              : stdout_text);
    EXPECT_TRUE(step.at("progress").as_array().empty());  // no token, no notifications
  }
  EXPECT_NE(Text(done[0]).find(host_.Endpoint()), std::string::npos) << Text(done[0]);
  EXPECT_NE(Text(done[4]).find("From an agent"), std::string::npos) << Text(done[4]);
  EXPECT_NE(std::string(Content(done[0]).at("stdout").as_string()).find(host_.Endpoint()),
            std::string::npos)
      << Content(done[0]);
  EXPECT_TRUE(fs::exists(fs::path(host_.AppData()) / "workspaces/agent1.json"));
  EXPECT_NE(std::string(Content(done[3]).at("stderr").as_string()).find("Result: Ok"),
            std::string::npos);
  EXPECT_NE(std::string(Content(done[4]).at("stdout").as_string()).find("From an agent"),
            std::string::npos)
      << Content(done[4]);
  EXPECT_EQ(done[4].at("validation").at("valid"), true) << done[4];
  const char* const refusals[] = {
      "Invalid value for: force (expected true or false, not a string)",
      "Unknown option: --fiel",
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    const json::value& step = done[steps.size() + i];
    SCOPED_TRACE(json::serialize(step));
    EXPECT_EQ(step.at("validation").at("valid"), false);
    ASSERT_TRUE(step.as_object().contains("result"));
    EXPECT_EQ(step.at("result").at("isError"), true);
    EXPECT_EQ(Content(step).at("exitCode"), 2);
    EXPECT_EQ(Content(step).at("stderr").as_string(), std::string(refusals[i]) + "\n");
  }
  // The refused sync did nothing: the workspace was never loaded for it.
  EXPECT_EQ(Content(done[steps.size()]).at("stdout"), "");

  // What the agent submitted is history for everyone.
  const ProgramRun history = host_.Run({"history", "--workspace:agent1"});
  EXPECT_NE(history.out.find("From an agent"), std::string::npos) << history.out << history.err;
}

TEST_F(McpSdkClientTest, ALongSyncReportsProgressAndTheClientCancelsIt) {
  const fs::path ws2 = dir_ / "ws2";
  const std::map<std::string, std::string> files = SubmitDataAndMakeSecond(ws2);
  ASSERT_FALSE(HasFailure());
  // The second workspace pulls through a proxy whose first connection stops after 1 MiB, so
  // the first sync is still running when the client cancels it, however fast the machine; the
  // connections after it pass freely, whenever the cancel came.
  testing::ByteProxy proxy(std::stoi(host_.FileServerPort()));
  PullThrough(proxy);
  proxy.stall_replies_after = 1024 * 1024;
  proxy.stall_connections = 1;

  const json::array steps = {
      json::object{{"call", "sync"},
                   {"arguments", {{"workspace", "second"}}},
                   {"progress", true},
                   // Sent once the pull is connected, so the stalled connection is its own.
                   {"cancelOnStatus", "Receiving files from"}},
      json::object{{"waitIdle", true}},
      json::object{{"call", "sync"}, {"arguments", {{"workspace", "second"}}}, {"progress", true}},
  };
  const json::object report = RunClient(steps);
  EXPECT_LE(proxy.stalled.load(), 1);
  ASSERT_TRUE(report.contains("steps"));
  const json::array& done = report.at("steps").as_array();
  ASSERT_EQ(done.size(), 3u);

  // The first call: "Started", then the workspace's own status, then the client gave up on it.
  const json::object& cancelled = done[0].as_object();
  const json::array& progress = cancelled.at("progress").as_array();
  ASSERT_GE(progress.size(), 2u) << json::serialize(cancelled);
  EXPECT_EQ(progress[0].at("message"), "Started sync");
  EXPECT_EQ(progress[0].at("progress"), 0);
  EXPECT_EQ(cancelled.at("cancelSent"), true) << json::serialize(cancelled);
  EXPECT_TRUE(cancelled.contains("error")) << json::serialize(cancelled);
  // The server still answers the cancelled call, which the SDK no longer waits for: the
  // answer says the sync was cancelled.
  bool answered = false;
  for (const json::value& error : report.at("errors").as_array()) {
    const std::string text(error.as_string());
    if (text.find("unknown message ID") == std::string::npos) continue;
    answered = true;
    EXPECT_NE(text.find("\"cancelled\":true"), std::string::npos) << text;
    EXPECT_NE(text.find("sync cancelled\"}]"), std::string::npos) << text;
    // The cancel reached the running request: the sync did not end well.
    EXPECT_NE(text.find("Result: "), std::string::npos) << text;
    EXPECT_EQ(text.find("Result: Ok"), std::string::npos) << text;
  }
  EXPECT_TRUE(answered) << json::serialize(report.at("errors"));

  // The second sync runs to its end and brings every file.
  const json::object& second = done[2].as_object();
  ASSERT_TRUE(second.contains("result")) << json::serialize(second);
  EXPECT_EQ(Content(second).at("ok"), true) << json::serialize(second);
  EXPECT_EQ(second.at("progress").at(0).at("message"), "Started sync");
  for (const auto& [name, content] : files) {
    EXPECT_EQ(testing_util::ReadFile(ws2 / name), content) << name;
  }
}

// A client that pings for liveness while a long sync runs gets its answers at once, and the
// progress follows the bytes pulled: it rises past 50 of the total before the end and never
// goes back. The pull stalls at about two thirds of the data until the client has seen both.
TEST_F(McpSdkClientTest, PingsAreAnsweredAndProgressRisesDuringALongSync) {
  const fs::path ws2 = dir_ / "ws2";
  const std::map<std::string, std::string> files = SubmitDataAndMakeSecond(ws2);
  ASSERT_FALSE(HasFailure());
  testing::ByteProxy proxy(std::stoi(host_.FileServerPort()));
  PullThrough(proxy);
  proxy.stall_replies_after = kSyncFiles * 64 * 1024 * 2 / 3;
  const fs::path signal = dir_ / "seen";
  std::atomic<bool> stop{false};
  std::thread release([&] {
    while (!stop && !fs::exists(signal)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    proxy.release_stalls = true;
  });
  const json::array steps = {
      json::object{{"call", "sync"},
                   {"arguments", {{"workspace", "second"}}},
                   {"progress", true},
                   {"pingWhileRunning", true},
                   {"signalFile", signal.string()}},
  };
  const json::object report = RunClient(steps);
  stop = true;
  release.join();
  ASSERT_TRUE(report.contains("steps"));
  const json::object& sync = report.at("steps").at(0).as_object();
  SCOPED_TRACE(json::serialize(sync));
  ASSERT_TRUE(sync.contains("result"));
  EXPECT_EQ(Content(sync).at("ok"), true);
  EXPECT_TRUE(fs::exists(signal));
  EXPECT_EQ(proxy.stalled.load(), 1);

  const json::array& pings = sync.at("pings").as_array();
  EXPECT_FALSE(pings.empty());
  for (const json::value& ping : pings) EXPECT_EQ(ping, "ok");

  const json::array& progress = sync.at("progress").as_array();
  ASSERT_GE(progress.size(), 3u);
  double last = -1;
  bool past_half = false;
  for (const json::value& p : progress) {
    const double value = p.at("progress").to_number<double>();
    EXPECT_GE(value, last);
    EXPECT_EQ(p.at("total"), 100);
    past_half = past_half || (value > 50 && value < 100);
    last = value;
  }
  // The completion's 100 comes just before the answer, which the SDK may take up first and then
  // drop the notification: the server side of it is checked in-process.
  EXPECT_TRUE(past_half);
  for (const auto& [name, content] : files) {
    EXPECT_EQ(testing_util::ReadFile(ws2 / name), content) << name;
  }
}

}  // namespace
}  // namespace vscm
