/*
 * Serves an editor over standard input and output, turning each input line into at most one reply
 * line. Run reads a line, TryProcessHostWorkspaceInputLine decides whether it is empty, an end
 * word or a JSON command, and Dispatch produces the answer through the workspace helper. The loop
 * is sequential: a command is answered before the next line is read.
 */
#include "cli/hosts/editor_host.h"

#include "cli/args/arg_text.h"
#include "cli/console/console.h"
#include "cli/records/host_command.h"
#include "foundation/json/json_text.h"
#include "foundation/values/version.h"
#include "helper/core/workspace_helper.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {

namespace {

// When the record cannot be serialized, the reply becomes a Failed result with the serializer's
// message, so the editor still gets an answer to its line.
std::string CompactJson(const Record& record) {
  Result<std::string> text = Utils::SerializeJson(record);
  if (text.ok()) return *text;
  return *Utils::SerializeJson(VorlenResult(ResultCode::Failed, text.status().message()));
}

}  // namespace

EditorHost::LineOutcome EditorHost::TryProcessHostWorkspaceInputLine(
    const std::optional<std::string>& line) {
  LineOutcome outcome;
  if (!line.has_value()) {
    outcome.end = true;
    return outcome;
  }
  const std::string_view trimmed = ArgText::Trim(*line);
  if (trimmed.empty()) {
    log_.Info("Ignored an empty line");
    return outcome;
  }
  // A line may carry a password in its payload: only its size is logged.
  log_.Info("Received a line of " + std::to_string(line->size()) + " bytes");
  // The end words are bare text, not JSON, so they are tested before parsing. Case does not matter
  // here, unlike for the command names in Dispatch, and no reply is sent.
  if (ArgText::EqualsIgnoreCase(trimmed, "exit") || ArgText::EqualsIgnoreCase(trimmed, "stop")) {
    log_.Info("Exiting Host-Workspace (exit called)");
    outcome.end = true;
    return outcome;
  }
  const std::optional<HostCommand> command = Utils::DeserializeFromJsonString<HostCommand>(trimmed);
  if (!command.has_value()) {
    log_.Error("Failed to de-serialize command");
    outcome.reply =
        CompactJson(VorlenResult(ResultCode::InvalidParameters, "Invalid command format."));
    return outcome;
  }
  // A command without a name is not refused here: it becomes "", matches none of the names in
  // Dispatch and reaches the helper's general request handler.
  const std::string name = command->Command.value_or("");
  log_.Info("Command name: " + name);
  outcome.reply = Dispatch(name, command->Payload);
  log_.Info("Returning: " + *outcome.reply);
  return outcome;
}

// Names are compared exactly, and "Connect" is a second name for "LoadWorkspace". A missing
// payload is passed on as an empty string. Results that are records go through CompactJson, while
// the helper calls that already return text are passed back unchanged.
std::string EditorHost::Dispatch(const std::string& command,
                                 const std::optional<std::string>& payload) {
  const std::string text = payload.value_or("");
  if (command == "hello") return CompactJson(VorlenResult(ResultCode::Ok, "Hello there!"));
  if (command == "Connect" || command == "LoadWorkspace") {
    return CompactJson(helper_.LoadWorkspace(text));
  }
  if (command == "version") return CompactJson(Version::Current());
  if (command == "UnloadWorkspace") return helper_.UnloadWorkspace();
  if (command == "GetAvailableWorkspacesByPath")
    return helper_.GetAvailableWorkspacesByPath_S(text);
  return helper_.ProcessRequestJson(command, text);
}

std::string EditorHost::RefuseLongLine() {
  const std::string text = LineReader::TooLongText();
  log_.Error("Refused a line above the limit: " + text);
  return CompactJson(VorlenResult(ResultCode::InvalidParameters, text));
}

int EditorHost::Run() {
  for (;;) {
    LineReader::Line line = Console::ReadInputLine();
    if (line.kind == LineReader::Kind::kTooLong) {
      // An overlong line is answered and the loop goes on, so one bad line does not end the
      // session.
      Console::OutLine(RefuseLongLine());
      continue;
    }
    std::optional<std::string> text;
    // A line kind other than kLine leaves the text unset, which the call below takes as the end of
    // input.
    if (line.kind == LineReader::Kind::kLine) text = std::move(line.text);
    const LineOutcome outcome = TryProcessHostWorkspaceInputLine(text);
    if (outcome.end) break;
    if (outcome.reply.has_value()) Console::OutLine(*outcome.reply);
  }
  // A workspace still loaded at the end is unloaded here, before the process's exit tears down
  // the network layer its connection runs on.
  (void)helper_.UnloadWorkspace();
  return 0;
}

}  // namespace vscm
