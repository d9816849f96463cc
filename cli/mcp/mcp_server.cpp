/*
 * Serves JSON-RPC over lines of text with three kinds of thread. A reader fills a queue, the loop
 * in Run takes lines from it and answers them, and a worker runs the one tool call allowed at a
 * time. After each take the loop also polls the active call, sending progress and, once the worker
 * has set its done flag, the result. The worker leaves its outcome in the active call and writes
 * no message itself, so replies keep the loop's order. A client must send initialize before it may
 * list or call tools.
 */
#include "cli/mcp/mcp_server.h"

#include <algorithm>
#include <iostream>

#include "cli/args/arg_text.h"
#include "cli/console/console.h"

namespace vscm {

namespace {

// Also bounds how long a finished call can go unnoticed while no input arrives: about 100 ms.
constexpr auto kTakeWait = std::chrono::milliseconds(100);
// A minimum gap, checked at each poll. With no input and polls every 100 ms, updates come roughly
// 400 ms apart.
constexpr auto kProgressInterval = std::chrono::milliseconds(350);
constexpr auto kReaderWait = std::chrono::milliseconds(500);
constexpr char kProtocolVersion[] = "2025-06-18";
// The methods the server knows besides "ping" and "notifications/cancelled", which it answers
// whatever runs; any other gets "Method not found", whenever it comes.
constexpr std::string_view kMethods[] = {"initialize", "notifications/initialized", "shutdown",
                                         "tools/list", "tools/call"};
// The highest value while a call runs: 100 is its completion's.
constexpr int kLastRunningProgress = 99;

// JSON-RPC error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
// This code and the next lie in the range that JSON-RPC leaves to implementations.
constexpr int kServerBusy = -32000;
constexpr int kNotInitialized = -32002;

// A member of another type counts as absent, so "params": [1] is later refused as a missing params
// object.
const boost::json::object* ObjectMember(const boost::json::object& object, std::string_view name) {
  const boost::json::value* v = McpJson::Member(object, name);
  return v != nullptr && v->is_object() ? &v->get_object() : nullptr;
}

// A token that is present and not null.
const boost::json::value* TokenIn(const boost::json::object* meta) {
  if (meta == nullptr) return nullptr;
  const boost::json::value* token = McpJson::Member(*meta, "progressToken");
  return token != nullptr && !token->is_null() ? token : nullptr;
}

// The view points into the optional's string and must not outlive it.
std::string_view BlankAsEmpty(const std::optional<std::string>& text) {
  return text.has_value() ? std::string_view(*text) : std::string_view();
}

}  // namespace

void McpLineQueue::Push(LineReader::Line line) {
  {
    MutexLock lock(mu_);
    lines_.push_back(std::move(line));
  }
  // Notified after the lock is released, so the woken taker does not at once block on it.
  cv_.notify_one();
}

void McpLineQueue::Complete() {
  {
    MutexLock lock(mu_);
    complete_ = true;
  }
  cv_.notify_all();
}

// Waits until there is a line, the input has ended or the time is up. The end is reported only
// with an empty queue and is judged before the line is removed: with one line left after the end,
// this call returns it with complete false, and the next returns nothing with complete true.
std::optional<LineReader::Line> McpLineQueue::Take(std::chrono::milliseconds wait, bool* complete) {
  MutexLock lock(mu_);
  cv_.wait_for(lock.native(), wait,
               [this]() VSCM_REQUIRES(mu_) { return !lines_.empty() || complete_; });
  *complete = complete_ && lines_.empty();
  if (lines_.empty()) return std::nullopt;
  LineReader::Line line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

McpServer::McpServer(std::ostream& out, Tools tools, std::string version)
    : writer_(out), tools_(std::move(tools)), version_(std::move(version)) {}

// Destroying a thread that is still joinable terminates the process, and the worker uses this
// object's tools. It is asked to stop and then waited for, however long the tool takes to react.
McpServer::~McpServer() {
  if (active_ != nullptr && active_->Worker.joinable()) {
    active_->Cancellation.request_stop();
    active_->Worker.join();
  }
}

int McpServer::Run() {
  McpLineQueue queue;
  std::atomic<bool> stop_reading{false};
  std::atomic<bool> reader_done{false};
  // Reading has its own thread because it can block, while the loop must go on polling the active
  // call.
  std::thread reader([&] {
    const Console::ScopedInputOwner owner;
    try {
      for (;;) {
        LineReader::Line line = Console::ReadInputLine(&stop_reading);
        // An overlong line is queued too, so that the loop can answer it in turn; other kinds end
        // the reading.
        if (line.kind != LineReader::Kind::kLine && line.kind != LineReader::Kind::kTooLong) {
          break;
        }
        queue.Push(std::move(line));
      }
    } catch (...) {
      // A failure while reading counts as the end of input.
    }
    // Reached after a failure as well. Without it the loop would never learn that the input has
    // ended.
    queue.Complete();
    reader_done = true;
  });

  for (;;) {
    bool complete = false;
    std::optional<LineReader::Line> line = queue.Take(kTakeWait, &complete);
    // The end of input does not cut off a running call: the loop goes on until its result has been
    // written.
    if (!line.has_value() && complete && !call_active()) break;
    if (line.has_value() && line->kind == LineReader::Kind::kTooLong) {
      RefuseLongLine();
    } else if (line.has_value() && !ArgText::IsBlank(line->text)) {
      HandleMessage(line->text);
    }
    // Polled after every take, not just when the queue is empty, so a steady stream of messages
    // cannot hold back progress or the result.
    if (call_active()) PollActiveCall();
    // A shutdown request is accepted only while no call runs, so the loop ends right after
    // answering it and lines still queued behind it are not handled.
    if (shutdown_ && !call_active()) break;
  }

  // The reader polls its stop flag, so it ends within one of its waits.
  stop_reading = true;
  // The deadline limits just this polling. The join below waits in any case, because the reader
  // uses the queue and flags on this function's stack.
  const auto deadline = std::chrono::steady_clock::now() + kReaderWait;
  while (!reader_done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  return 0;
}

// Answers one line. The order of the checks matters: cancellation, ping and unknown methods are
// dealt with before the busy check, so they behave the same during a call. Parsing with an error
// code turns bad JSON into a reply and not an exception.
void McpServer::HandleMessage(std::string_view line) {
  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(line, ec);
  if (ec) {
    writer_.SendError(nullptr, kParseError, "Parse error", ec.message());
    return;
  }
  if (!parsed.is_object()) {
    writer_.SendError(nullptr, kParseError, "Parse error",
                      "The MCP message must be a JSON object.");
    return;
  }
  const boost::json::object& message = parsed.get_object();
  const boost::json::value* id = McpJson::Member(message, "id");
  // A null id is treated as none, which makes the message a notification; most refusals below then
  // stay silent.
  if (id != nullptr && id->is_null()) id = nullptr;
  // A method that is not a string is taken as its JSON text: 5 becomes "5" and ends as an unknown
  // method.
  const std::string method =
      McpJson::TextForm(McpJson::Member(message, "method")).value_or(std::string());
  const boost::json::object* params = ObjectMember(message, "params");

  if (ArgText::IsBlank(method)) {
    if (id != nullptr)
      writer_.SendError(id, kInvalidRequest, "Invalid Request", "Missing 'method'.");
    return;
  }
  if (method == "notifications/cancelled") {
    HandleCancellation(params);
    return;
  }
  // A client pings for liveness during a long call: the answer cannot wait for the call.
  if (method == "ping") {
    writer_.SendResult(id);
    return;
  }
  if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods)) {
    if (id != nullptr) writer_.SendError(id, kMethodNotFound, "Method not found", method);
    return;
  }
  // A second request is refused and not queued; a notification is dropped without an answer.
  if (call_active()) {
    if (id != nullptr) {
      writer_.SendError(id, kServerBusy, "Server busy", "A tool call is already in progress.");
    }
    return;
  }
  if (method == "initialize") {
    initialized_ = true;
    boost::json::object result;
    result["protocolVersion"] = kProtocolVersion;
    result["capabilities"] = boost::json::object{{"tools", boost::json::object()}};
    result["serverInfo"] = boost::json::object{{"name", "vscm"}, {"version", version_}};
    writer_.SendResult(id, std::move(result));
  } else if (method == "notifications/initialized") {
  } else if (method == "shutdown") {
    writer_.SendResult(id);
    // Run reads the flag after this method returns, so the reply is already written when the loop
    // ends.
    shutdown_ = true;
  } else if (method == "tools/list") {
    if (!initialized_) {
      writer_.SendError(id, kNotInitialized, "Not initialized", "Call initialize first.");
    } else {
      writer_.SendResult(id, tools_.list());
    }
  } else if (method == "tools/call") {
    StartToolCall(id, params);
  }
}

void McpServer::RefuseLongLine() {
  // The line was not parsed, so its id is unknown and the reply carries a null one.
  writer_.SendError(nullptr, kInvalidRequest, "Invalid Request", LineReader::TooLongText());
}

// Must be called with no call active, since replacing an active call would destroy a running
// thread. Each failed check answers and returns before anything is started.
void McpServer::StartToolCall(const boost::json::value* id, const boost::json::object* params) {
  if (!initialized_) {
    writer_.SendError(id, kNotInitialized, "Not initialized", "Call initialize first.");
    return;
  }
  if (id == nullptr) {
    writer_.SendError(nullptr, kInvalidRequest, "Invalid Request",
                      "tools/call must include an id.");
    return;
  }
  if (params == nullptr) {
    writer_.SendError(id, kInvalidParams, "Invalid params", "Missing params object.");
    return;
  }
  const std::optional<std::string> name = McpJson::TextForm(McpJson::Member(*params, "name"));
  const boost::json::object* given = ObjectMember(*params, "arguments");
  // Copied, because the parsed message is gone once HandleMessage returns while the worker still
  // needs its arguments.
  boost::json::object arguments = given != nullptr ? *given : boost::json::object();
  // The token in the params' own "_meta" wins; the one inside the arguments is a fallback.
  const boost::json::value* token = TokenIn(ObjectMember(*params, "_meta"));
  if (token == nullptr) token = TokenIn(ObjectMember(arguments, "_meta"));
  if (ArgText::IsBlank(BlankAsEmpty(name))) {
    writer_.SendError(id, kInvalidParams, "Invalid params", "Missing tool name.");
    return;
  }

  auto call = std::make_unique<ActiveToolCall>();
  call->RequestId = *id;
  call->ToolName = *name;
  // The token may point into the arguments, so it has to be copied before they are moved into the
  // worker below.
  if (token != nullptr) call->ProgressToken = *token;
  // Stays valid when the owning pointer is moved into active_, as the object itself does not move,
  // and it is destroyed only after the worker has been joined.
  ActiveToolCall* raw = call.get();
  call->Worker = std::thread([this, raw, arguments = std::move(arguments)] {
    // An exception leaving a thread function would end the process, so it becomes the text of a
    // failed result.
    try {
      raw->result = tools_.call(raw->ToolName, arguments, raw->Cancellation.get_token());
    } catch (const std::exception& e) {
      raw->failure = e.what();
    } catch (...) {
      raw->failure = "unknown exception";
    }
    // Set last, after the result or the failure is in place, because the loop completes the call
    // as soon as it sees this.
    raw->done = true;
  });
  active_ = std::move(call);
  // Sent from the loop's thread before the next poll, so "Started" comes before the result even if
  // the tool has already finished.
  if (active_->ProgressToken.has_value()) SendProgress(0, "Started " + active_->ToolName);
}

void McpServer::PollActiveCall() {
  if (active_ == nullptr) return;
  // A cancellation that came before the command had a request running reaches the request it
  // starts later.
  if (active_->Cancellation.stop_requested() && tools_.cancel_workspace_request) {
    // Repeated at each poll while a cancelled call runs. An exception here is ignored, since it
    // must not end the server loop.
    try {
      tools_.cancel_workspace_request();
    } catch (...) {
    }
  }
  EmitProgress();
  // Comes last because it destroys the active call, which the steps above still use.
  if (active_->done) CompleteCall();
}

// Maps the progress of one or more successive requests onto a single value that never falls. A new
// request starts at the value reached so far and fills what is left up to 99: at 40, a new request
// that is half done gives 40 + int(59 * 0.5) = 69. Without a report the last value stands.
int McpServer::RequestProgress() {
  std::optional<McpRequestProgress> now;
  try {
    if (tools_.progress) now = tools_.progress();
  } catch (...) {
    now.reset();
  }
  if (!now.has_value()) return active_->LastProgress;
  if (active_->ProgressRequest != now->request) {
    active_->ProgressRequest = now->request;
    active_->ProgressBase = active_->LastProgress;
  }
  const auto part = [](double done, double total) {
    // An unknown or zero total counts as no progress, which also avoids dividing by zero.
    return total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
  };
  // The further advanced of the two measures counts: 1 of 4 items and 3 of 4 bytes give 0.75,
  // which from a base of 0 is int(74.25) = 74.
  const double fraction =
      std::max(part(now->done, now->total), part(now->bytes_done, now->bytes_total));
  const int base = active_->ProgressBase;
  const int value = base + static_cast<int>((kLastRunningProgress - base) * fraction);
  return std::max(active_->LastProgress, value);
}

void McpServer::SendProgress(int progress, std::string message) {
  boost::json::object params;
  params["progressToken"] = *active_->ProgressToken;
  params["progress"] = progress;
  params["total"] = 100;
  params["message"] = McpJson::ValidUtf8(message);
  writer_.SendNotification("notifications/progress", std::move(params));
}

void McpServer::EmitProgress() {
  if (!active_->ProgressToken.has_value()) return;
  const auto now = std::chrono::steady_clock::now();
  if (active_->LastProgressTime.has_value() &&
      now - *active_->LastProgressTime < kProgressInterval) {
    return;
  }
  // Stamped before the comparison below, so an unchanged state also waits a full interval before
  // the tools are asked again.
  active_->LastProgressTime = now;
  std::optional<std::string> text;
  try {
    if (tools_.status) text = tools_.status();
  } catch (...) {
    text.reset();
  }
  if (!text.has_value() || ArgText::IsBlank(*text)) text = "Running " + active_->ToolName;
  const int progress = RequestProgress();
  // Nothing is sent unless the text or the value has changed.
  if (active_->LastProgressMessage == text && active_->LastProgress == progress) return;
  active_->LastProgressMessage = text;
  active_->LastProgress = progress;
  SendProgress(progress, *text);
}

void McpServer::CompleteCall() {
  // The worker has already set its done flag, so this wait is short, and after it the result can
  // be read without a lock.
  active_->Worker.join();
  McpToolResult result;
  // No result means that the tool threw, and the worker has left the reason in the failure text.
  if (active_->result.has_value()) {
    result = std::move(*active_->result);
  } else {
    result.IsError = true;
    result.ResultText = "Unhandled exception while running tool";
    result.StructuredContent = {{"ok", false}, {"error", McpJson::ValidUtf8(active_->failure)}};
  }
  if (active_->ProgressToken.has_value()) {
    // The closing 100 goes out before the response, while the client still regards the request and
    // its token as active.
    SendProgress(100,
                 active_->ToolName + (result.IsError ? " finished with errors" : " completed"));
  }
  boost::json::object response;
  response["content"] = boost::json::array{
      boost::json::object{{"type", "text"}, {"text", McpJson::ValidUtf8(result.ResultText)}}};
  response["structuredContent"] = std::move(result.StructuredContent);
  if (result.IsError) response["isError"] = true;
  writer_.SendResult(&active_->RequestId, std::move(response));
  // Last, because the response above still refers to the request id. From here on a new tool call
  // is accepted.
  active_.reset();
}

// Cancels the active call if the given id matches it as text, so 7 and "7" are the same; anything
// else is ignored without a reply. The id is looked for under "requestId" first and then under
// "id".
void McpServer::HandleCancellation(const boost::json::object* params) {
  if (active_ == nullptr || params == nullptr) return;
  const boost::json::value* target = McpJson::Member(*params, "requestId");
  if (target == nullptr || target->is_null()) target = McpJson::Member(*params, "id");
  const std::optional<std::string> text = McpJson::TextForm(target);
  if (!text.has_value() || ArgText::IsBlank(*text)) return;
  if (*text != McpJson::TextForm(&active_->RequestId)) return;
  // This only asks the worker to stop. The call still ends through CompleteCall and gets its
  // normal response. The hook below reaches the request already running, and PollActiveCall
  // repeats it for those started later.
  active_->Cancellation.request_stop();
  if (tools_.cancel_workspace_request) {
    try {
      tools_.cancel_workspace_request();
    } catch (...) {
    }
  }
}

}  // namespace vscm
