// What the file, changelist and history commands share between reading their options and
// printing the workspace helper's answer: the call a command makes once its options passed, the
// readers of the options several of them take, and the pieces their listings print alike.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/args/parsed_args.h"
#include "foundation/json/json_text.h"
#include "foundation/values/result.h"
#include "protocol/results/vorlen_result.h"

namespace vscm {
class VSCM;
}

namespace vscm::workspace_calls {

// One workspace-helper command as a workspace command sends it.
struct WorkspaceCall {
  std::string command;  // the helper command's name
  std::string params;   // its parameter record, as indented JSON text
  bool refresh_after_load = false;
  // "ReconcileStatus" runs first, without display; its failure ends the command silently.
  bool reconcile_first = false;
};

// A refusal of the command line: the line is printed and the command ends with exit code 2.
inline Status Refused(std::string line) {
  return Status(ResultCode::InvalidParameters, std::move(line));
}

template <class Params>
WorkspaceCall MakeCall(std::string command, const Params& params, bool refresh_after_load,
                       bool reconcile_first = false) {
  return WorkspaceCall{std::move(command),
                       Utils::SerializeObjectToJsonString(params, true).value_or("{}"),
                       refresh_after_load, reconcile_first};
}

// A required option's value as given (not trimmed); refused with "Missing required option: "
// and the key when it is absent or blank.
Result<std::string> ReadRequired(const ParsedArgs& parsed, std::string_view key);

// `--clid` of the commands that work in a workspace changelist: "0" without it, else its
// trimmed text once it reads as an id ("CL-3", "default" and blanks are refused).
Result<std::string> ReadChangelistId(const ParsedArgs& parsed);

// A signed 32-bit decimal number, blanks and one sign allowed around it.
std::optional<int32_t> ParseInt32(std::string_view text);

// A boolean option, refused as command_lines::BoolRefusal says (an unreadable value, or the
// bare form "--lock" where it would be ignored).
Result<bool> ReadBool(const ParsedArgs& parsed, std::string_view key, bool fallback);

// The workspace a listing is about: its name and its root from its description (empty when the
// description is missing or has none).
struct WorkspaceShown {
  std::string name;
  std::string path;
};
WorkspaceShown ShowWorkspace(std::string_view name);
// "Workspace: <name>", followed by "  (<root>)" when the root is known.
void PrintWorkspaceHeader(const WorkspaceShown& shown);
// "Workspace:" and the rows Name and Path ("<none>" for an unknown root).
void PrintWorkspaceBlock(const WorkspaceShown& shown);

// What a command prints from the helper's answer (null when there was none) once the workspace
// is unloaded; gives the exit code.
using Printer = std::function<int(const VorlenResult* result, const WorkspaceShown& shown)>;

// The road of a workspace command once its options were read: a refused call prints its line
// and gives 2 before anything is loaded; otherwise load, the silent "ReconcileStatus" where the
// call asks for it, the command with its progress display and "Result: " line, unload (unless
// the tool server keeps the workspace), then `print`, or the exit code of the result without one.
int Run(VSCM& vscm, const ParsedArgs& parsed, const Result<WorkspaceCall>& call,
        const Printer& print = nullptr);

// The text, or `placeholder` when it is absent or blank.
std::string TextOr(const std::optional<std::string>& text, std::string_view placeholder);
// Ordinal comparison ignoring case (-1, 0, 1), an absent text counting as empty: the order of
// every listing.
int CompareText(const std::optional<std::string>& a, const std::optional<std::string>& b);
// "yyyy-MM-dd HH:mm:ss" in local time of UTC ticks; `placeholder` for 0, for ticks beyond the
// year 9999 and when the conversion fails.
std::string LocalTimeOr(uint64_t ticks, std::string_view placeholder);
// A failed answer: its message on standard error when it has one, then the exit code of the
// result (1 without one).
int FailWithMessage(const VorlenResult* result);

}  // namespace vscm::workspace_calls
