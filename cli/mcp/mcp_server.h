// McpServer: the `vscm mcp` tool server. It reads JSON-RPC 2.0 messages, one per line, answers
// the handshake, lists the tools and runs at most one tool call at a time on a worker thread,
// with progress notifications while it runs and cancellation by the client. The tools
// themselves come in through McpServer::Tools, so the protocol can run against stand-ins.
#pragma once

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "cli/console/line_reader.h"
#include "cli/mcp/mcp_messages.h"
#include "foundation/threading/mutex.h"

namespace vscm {

// The outcome of one tool call.
struct McpToolResult {
  boost::json::object StructuredContent;
  std::string ResultText;
  bool IsError = false;
};

// How far the workspace request behind a tool call is, in the request's own count (files or
// steps done of the total) and in the bytes of its transfer, whichever is further.
struct McpRequestProgress {
  uint64_t request = 0;  // changes with every request the workspace takes up
  double done = 0;
  double total = 0;  // 0: not known
  double bytes_done = 0;
  double bytes_total = 0;  // 0: not known
};

class McpServer {
 public:
  // What the server needs of the front end.
  struct Tools {
    // The "tools/list" result.
    std::function<boost::json::object()> list;
    // Runs one call on the worker thread; may throw.
    std::function<McpToolResult(const std::string& name, const boost::json::object& arguments,
                                std::stop_token cancel)>
        call;
    // What the loaded workspace's running request is doing (status and details in one line);
    // none when nothing runs. May be empty.
    std::function<std::optional<std::string>()> status;
    // How far that request is; none when nothing runs. May be empty.
    std::function<std::optional<McpRequestProgress>()> progress;
    // Cancels the loaded workspace's running request. May be empty.
    std::function<void()> cancel_workspace_request;
  };

  // The program's version as "tools/list" peers see it in "initialize".
  McpServer(std::ostream& out, Tools tools, std::string version);
  ~McpServer();  // waits for a running call
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // Serves standard input until it ends (and no call runs) or after "shutdown"; 0.
  int Run();

  // --- One step at a time (Run, the tests and the fuzz target) -------------------------------
  // Handles one line that is not blank.
  void HandleMessage(std::string_view line);
  // Answers a line above the input bound, which was skipped unread.
  void RefuseLongLine();
  // The pass's work for the active call: progress, and completion when its worker is done.
  void PollActiveCall();
  bool call_active() const { return active_ != nullptr; }
  bool shutdown_requested() const { return shutdown_; }

 private:
  // The single tool call in progress.
  struct ActiveToolCall {
    boost::json::value RequestId;
    std::string ToolName;
    std::optional<boost::json::value> ProgressToken;
    std::stop_source Cancellation;
    std::thread Worker;
    std::atomic<bool> done{false};
    std::optional<McpToolResult> result;  // set by the worker before `done`
    std::string failure;                  // the worker's exception text, when it threw
    std::optional<std::string> LastProgressMessage;
    int LastProgress = 0;  // the last value sent, which the next one never falls below
    // The request the progress follows, and the value it started from: each request of a call
    // fills what is left up to the completion's 100.
    std::optional<uint64_t> ProgressRequest;
    int ProgressBase = 0;
    // None until the first progress check, which therefore always passes.
    std::optional<std::chrono::steady_clock::time_point> LastProgressTime;
  };

  void StartToolCall(const boost::json::value* id, const boost::json::object* params);
  void HandleCancellation(const boost::json::object* params);
  void EmitProgress();
  // The value of the running request's progress, never below the last one sent.
  int RequestProgress();
  void CompleteCall();
  void SendProgress(int progress, std::string message);

  McpWriter writer_;
  Tools tools_;
  std::string version_;
  bool initialized_ = false;
  bool shutdown_ = false;
  std::unique_ptr<ActiveToolCall> active_;
};

// A queue of input lines from a reader thread: unbounded, marked complete at the end of input.
// A line above the input bound comes through as such, without its text.
class McpLineQueue {
 public:
  void Push(LineReader::Line line);
  void Complete();
  // A line within `wait`; none when none came. `complete` tells whether input ended and every
  // line was taken.
  std::optional<LineReader::Line> Take(std::chrono::milliseconds wait, bool* complete);

 private:
  Mutex mu_;
  std::condition_variable cv_;
  std::deque<LineReader::Line> lines_ VSCM_GUARDED_BY(mu_);
  bool complete_ VSCM_GUARDED_BY(mu_) = false;
};

}  // namespace vscm
