// The MCP server's JSON-RPC side in-process, against stand-in tools: the protocol errors, the
// busy server, progress notifications in their order, cancellation by request id, a tool that
// throws, and the end of input while a call runs.
#include "cli/mcp/mcp_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vscm {
namespace {

constexpr char kInit[] = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
constexpr char kInitAnswer[] =
    R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{"tools":{}},"serverInfo":{"name":"vscm","version":"Test.1.2.3"}}})";

// A server over stand-in tools whose calls block until released (or cancelled).
class McpServerTest : public ::testing::Test {
 protected:
  McpServerTest() {
    McpServer::Tools tools;
    tools.list = [] { return boost::json::object{{"tools", boost::json::array()}}; };
    tools.call = [this](const std::string& name, const boost::json::object& arguments,
                        std::stop_token cancel) {
      calls_.fetch_add(1);
      // The wait ends on release or on a stop request. Its bound of 4000 turns of 5 ms, at least
      // 20 seconds, keeps a forgotten call from blocking for good.
      for (int i = 0; i < 4000 && !release_ && !cancel.stop_requested(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Thrown only after the wait, so the exception comes out of a call that is already running.
      if (name == "throws") throw std::runtime_error("tool broke");
      McpToolResult result;
      // The token is read again after the loop, so a stop request is reported as an error even if
      // release_ was set too.
      result.IsError = cancel.stop_requested();
      result.ResultText = name + (result.IsError ? " cancelled" : " succeeded");
      // Echoing the arguments lets a test see what the server passed on. A call sent without any
      // shows an empty object.
      result.StructuredContent = {{"ok", !result.IsError}, {"arguments", arguments}};
      return result;
    };
    tools.status = [this]() -> std::optional<std::string> {
      // status_ and progress_ are plain optionals that a test rewrites while a call is active, so
      // both callbacks read them under the same mutex.
      std::lock_guard lock(status_mu_);
      return status_;
    };
    tools.progress = [this]() -> std::optional<McpRequestProgress> {
      std::lock_guard lock(status_mu_);
      return progress_;
    };
    tools.cancel_workspace_request = [this] { workspace_cancels_.fetch_add(1); };
    server_ = std::make_unique<McpServer>(out_, std::move(tools), "Test.1.2.3");
  }

  // Lines written since the last call.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    // read_ is the offset up to which the output was already returned. With nothing new it equals
    // the size, and substr gives an empty string and therefore no lines.
    std::istringstream in(out_.str().substr(read_));
    read_ = out_.str().size();
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Polls until the active call completed (bounded).
  void Finish() {
    // The flag stays true after this. A later call in the same test runs straight through unless
    // the test sets it back to false first.
    release_ = true;
    // At least 4 seconds of polling (2000 turns of 2 ms) before giving up, well under the tool's
    // own 20 second bound.
    for (int i = 0; i < 2000 && server_->call_active(); ++i) {
      server_->PollActiveCall();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A fatal assertion in a helper leaves only the helper; the calling test goes on to its own
    // checks.
    ASSERT_FALSE(server_->call_active());
  }

  std::ostringstream out_;
  size_t read_ = 0;
  std::atomic<bool> release_{false};
  std::atomic<int> calls_{0};
  std::atomic<int> workspace_cancels_{0};
  std::mutex status_mu_;
  std::optional<std::string> status_;
  std::optional<McpRequestProgress> progress_;
  // Declared last and so destroyed first, while the stream, the mutex and the counters that the
  // server and its callbacks refer to still exist.
  std::unique_ptr<McpServer> server_;
};

// All rows go to one server in order, so each row depends on the state the earlier ones left: not
// initialized up to kInit, idle after it, and busy from the call with id "c" onwards. A row put in
// another place may need another answer.
TEST_F(McpServerTest, ProtocolErrors) {
  struct Case {
    const char* in;
    const char* out;  // "" for no answer; a trailing '*' compares the beginning only
  };
  // The rows also fix how ids are treated. A "ping" without an id is answered with a null id,
  // while a blank method without one gets no answer. A string id stays a string, and 4.5 comes
  // back as 4.5E0, which is how Boost.JSON writes a double.
  const Case before_init[] = {
      {"[1,2]", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error",)"
                R"("data":"The MCP message must be a JSON object."}})"},
      {"null", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error",)"
               R"("data":"The MCP message must be a JSON object."}})"},
      {"{not json",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":*)"},
      {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"p-1","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"p-1","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request",)"
       R"("data":"Missing 'method'."}})"},
      {R"({"jsonrpc":"2.0","method":"  "})", ""},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32002,"message":"Not initialized",)"
       R"("data":"Call initialize first."}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"x"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32002,"message":"Not initialized",)"
       R"("data":"Call initialize first."}})"},
      {R"({"jsonrpc":"2.0","id":4.5,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":4.5E0,"error":{"code":-32601,"message":"Method not found",)"
       R"("data":"resources/list"}})"},
      {R"({"jsonrpc":"2.0","method":"exit"})", ""},
      {kInit, kInitAnswer},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":5,"result":{"tools":[]}})"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request",)"
       R"("data":"tools/call must include an id."}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":[1]})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"Invalid params",)"
       R"("data":"Missing params object."}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":" "}})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params",)"
       R"("data":"Missing tool name."}})"},
      // A call runs: "ping" is answered at once, an unknown method is still unknown, every
      // other request is busy, notifications are dropped.
      {R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"slow"}})", ""},
      {kInit, R"({"jsonrpc":"2.0","id":0,"error":{"code":-32000,"message":"Server busy",)"
              R"("data":"A tool call is already in progress."}})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"ping"})", R"({"jsonrpc":"2.0","id":8,"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"r","method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":"r","error":{"code":-32601,"message":"Method not found",)"
       R"("data":"resources/list"}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})", ""},
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":11,"error":{"code":-32000,"message":"Server busy",)"
       R"("data":"A tool call is already in progress."}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"slow"}})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"Server busy",)"
       R"("data":"A tool call is already in progress."}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"d"}})", ""},
  };
  for (const Case& c : before_init) {
    SCOPED_TRACE(c.in);
    server_->HandleMessage(c.in);
    const std::vector<std::string> lines = Lines();
    const std::string expected = c.out;
    if (expected.empty()) {
      // The streamed text is evaluated only when the check fails, so front() is not reached on an
      // empty vector.
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else if (expected.back() == '*') {
      ASSERT_EQ(lines.size(), 1u);
      // rfind with start position 0 can match only at the beginning, so a result of 0 means
      // "starts with". The length minus one drops the '*' marker.
      EXPECT_EQ(lines[0].rfind(expected.substr(0, expected.size() - 1), 0), 0u) << lines[0];
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], expected);
    }
  }
  // Call "c" is still blocked here. The refused requests and the cancellation for "d" must have
  // left it alone, so it now ends as a success.
  Finish();
  EXPECT_EQ(calls_, 1);  // the busy server never started a second call
  // A successful result has no "isError" member, and without a progress token the answer is the
  // only line.
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         R"({"jsonrpc":"2.0","id":"c","result":{"content":[{"type":"text",)"
                         R"("text":"slow succeeded"}],"structuredContent":{"ok":true,)"
                         R"("arguments":{}}}})"});
  server_->HandleMessage(R"({"jsonrpc":"2.0","id":10,"method":"shutdown"})");
  EXPECT_EQ(Lines(), std::vector<std::string>{R"({"jsonrpc":"2.0","id":10,"result":{}})"});
  EXPECT_TRUE(server_->shutdown_requested());
}

TEST_F(McpServerTest, ProgressComesInOrderAndOnlyWithAToken) {
  // The answer to kInit is thrown away by the Lines() call that follows, so later comparisons see
  // only what the tool call causes. The other tests do the same.
  server_->HandleMessage(kInit);
  Lines();
  server_->HandleMessage(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"sync",)"
                         R"("arguments":{"workspace":"w","_meta":{"progressToken":"tok"}}}})");
  server_->PollActiveCall();  // same pass: the generic text
  // status_ is still empty at this poll, which is why the text falls back to "Running" and the
  // tool name.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         R"({"jsonrpc":"2.0","method":"notifications/progress","params":)"
                         R"({"progressToken":"tok","progress":0,"total":100,)"
                         R"("message":"Started sync"}})",
                         R"({"jsonrpc":"2.0","method":"notifications/progress","params":)"
                         R"({"progressToken":"tok","progress":0,"total":100,)"
                         R"("message":"Running sync"}})"}));
  // The workspace's status and its request's own count, one step after another: a change goes
  // out no sooner than 350 ms after the last check, and only once. Each request of the call
  // fills what is left below 100 from where the one before it stopped; nothing goes back.
  struct Step {
    const char* status;
    McpRequestProgress progress;
    const char* sent;  // nullptr: nothing
  };
  // The three numbers are the request, its count and its total. 3 of 9 gives 33; 2 of 9 would give
  // 22, so nothing is sent. Request 2 starts from 33 and shares out the remaining 67: 2 of 4 gives
  // 33 + 33.5, cut to 66. A total of 0 adds nothing, so only the message of the last step changes.
  const Step steps[] = {
      {"Receiving files [3/9]",
       {1, 3, 9},
       R"("progress":33,"total":100,"message":"Receiving )"
       R"(files [3/9]"}})"},
      {"Receiving files [3/9]", {1, 2, 9}, nullptr},  // a count that went back
      {"Sending", {2, 0, 4}, R"("progress":33,"total":100,"message":"Sending"}})"},
      {"Sending", {2, 2, 4}, R"("progress":66,"total":100,"message":"Sending"}})"},
      {"Checking", {3, 0, 0}, R"("progress":66,"total":100,"message":"Checking"}})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.status);
    {
      // The lock must be gone before polling starts, because the status and progress callbacks
      // take the same mutex.
      std::lock_guard lock(status_mu_);
      status_ = step.status;
      progress_ = step.progress;
    }
    // A hundred polls 10 ms apart last at least a second, well beyond the 350 ms interval. That
    // leaves time for the change to go out and for an unwanted repeat to show up in the size check
    // below.
    for (int i = 0; i < 100; ++i) {
      server_->PollActiveCall();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::string> sent = Lines();
    if (step.sent == nullptr) {
      EXPECT_TRUE(sent.empty()) << sent.front();
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"jsonrpc":"2.0","method":"notifications/progress","params":)"
                       R"({"progressToken":"tok",)" +
                           std::string(step.sent));
  }
  Finish();
  const std::vector<std::string> end = Lines();
  // Two lines, in this order: progress is closed at 100 first, and the answer to the request comes
  // last.
  ASSERT_EQ(end.size(), 2u);
  EXPECT_EQ(end[0],
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"tok",)"
            R"("progress":100,"total":100,"message":"sync completed"}})");
  EXPECT_EQ(end[1].rfind(R"({"jsonrpc":"2.0","id":1,"result":{"content":)", 0), 0u) << end[1];
  // The "_meta" of params wins over the one inside the arguments; a numeric token stays one.
  release_ = false;
  server_->HandleMessage(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"a",)"
      R"("_meta":{"progressToken":7},"arguments":{"_meta":{"progressToken":"inner"}}}})");
  // No poll has happened since the request, so HandleMessage itself writes the "Started" line.
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         R"({"jsonrpc":"2.0","method":"notifications/progress","params":)"
                         R"({"progressToken":7,"progress":0,"total":100,"message":"Started a"}})"});
  Finish();
  Lines();
  // No token, no notifications.
  server_->HandleMessage(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"b"}})");
  // release_ is still true from the previous Finish, so this call does not block.
  Finish();
  const std::vector<std::string> quiet = Lines();
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_EQ(quiet[0].rfind(R"({"jsonrpc":"2.0","id":3,"result")", 0), 0u) << quiet[0];
}

TEST_F(McpServerTest, CancellationMatchesTheRequestIdByItsText) {
  server_->HandleMessage(kInit);
  server_->HandleMessage(
      R"({"jsonrpc":"2.0","id":42,"method":"tools/call","params":{"name":"sync",)"
      R"("_meta":{"progressToken":"t"}}})");
  Lines();
  // None of these may stop call 42: another number, the same number with different text ("042"), a
  // blank, a null, and params that are no object.
  for (const char* other : {R"({"requestId":43})", R"({"requestId":"042"})", R"({"requestId":" "})",
                            R"({"requestId":null})", "[]"}) {
    server_->HandleMessage(
        std::string(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":)") + other +
        "}");
  }
  // Gives the server a turn in which a wrongly accepted cancellation would show.
  server_->PollActiveCall();
  EXPECT_EQ(workspace_cancels_, 0);
  EXPECT_TRUE(server_->call_active());
  // The digits of the numeric id, sent as a string, name the running call.
  server_->HandleMessage(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"42"}})");
  // Checked before the next poll, so the workspace request is cancelled while the message is being
  // handled. The test asks for at least one cancel, not an exact count.
  EXPECT_GE(workspace_cancels_, 1);
  // Finish() is not used because it would release the tool. Here only the stop token can end the
  // call within the 4 seconds, so the loop also proves that the token reached the tool.
  for (int i = 0; i < 2000 && server_->call_active(); ++i) {
    server_->PollActiveCall();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(server_->call_active());
  const std::vector<std::string> lines = Lines();
  // Only the last two lines are fixed, since a poll may have sent other progress before them.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find(R"("message":"sync finished with errors")"),
            std::string::npos);
  // The answer carries the id as the number 42, although the cancellation named it as a string.
  EXPECT_EQ(lines.back(), R"({"jsonrpc":"2.0","id":42,"result":{"content":[{"type":"text",)"
                          R"("text":"sync cancelled"}],"structuredContent":{"ok":false,)"
                          R"("arguments":{}},"isError":true}})");
}

TEST_F(McpServerTest, AToolThatThrowsIsAnsweredAsAFailedCall) {
  server_->HandleMessage(kInit);
  Lines();
  server_->HandleMessage(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"throws"}})");
  Finish();
  // The exception's text goes into the structured content only; the text content is a fixed
  // sentence.
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text",)"
                         R"("text":"Unhandled exception while running tool"}],)"
                         R"("structuredContent":{"ok":false,"error":"tool broke"},)"
                         R"("isError":true}})"});
}

}  // namespace
}  // namespace vscm
