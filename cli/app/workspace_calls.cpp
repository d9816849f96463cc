/*
 * Carries a workspace command from its options to its exit code. The readers turn options into a
 * value or a refusal, and the command's prepare step wraps these into a call. Run then prints a
 * refusal, or loads the workspace, sends the request, unloads and hands the answer to the printer.
 * The remaining helpers give the printers one form for workspace names, missing texts, ordering
 * and times.
 */
#include "cli/app/internal/workspace_calls.h"

#include <charconv>

#include "cli/app/internal/command_lines.h"
#include "cli/app/vscm.h"
#include "cli/args/arg_text.h"
#include "cli/console/console.h"
#include "foundation/values/date_time.h"
#include "helper/core/workspace_helper.h"
#include "helper/records/file_command_records.h"
#include "protocol/client/workspace_description_files.h"
#include "protocol/model/user_database.h"
#include "protocol/model/workspace_cl.h"

namespace vscm::workspace_calls {

using ArgText::IsBlank;
using ArgText::Trim;

Result<std::string> ReadRequired(const ParsedArgs& parsed, std::string_view key) {
  std::optional<std::string> value = parsed.GetNonBlank(key);
  if (!value.has_value()) return Refused("Missing required option: " + std::string(key));
  return std::move(*value);
}

// Without --clid the id is "0". A given id is only checked by parsing; the trimmed text itself is
// handed on.
Result<std::string> ReadChangelistId(const ParsedArgs& parsed) {
  std::string value;
  if (!parsed.TryGetOption("clid", &value)) return std::string("0");
  if (IsBlank(value) || !WorkspaceCL::TryParseId(value).has_value()) {
    return Refused("Invalid value for: clid (expected an integer >= 0)");
  }
  return std::string(Trim(value));
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  std::string_view t = Trim(text);
  // from_chars takes no leading plus, so one is removed here: "+7" gives 7, while "++7" is refused
  // below.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+') return std::nullopt;
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Parsing must reach the end of the text: "12x" stops at the x and gives nothing, as does
  // 2147483648, which overflows.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

Result<bool> ReadBool(const ParsedArgs& parsed, std::string_view key, bool fallback) {
  bool value = fallback;
  if (std::optional<std::string> refused =
          command_lines::BoolRefusal(parsed, key, fallback, &value)) {
    return Refused(std::move(*refused));
  }
  return value;
}

WorkspaceShown ShowWorkspace(std::string_view name) {
  WorkspaceShown shown{std::string(name), std::string()};
  const std::optional<WorkspaceDesc> desc = Utils::GetWorkspaceDescription(name);
  if (desc.has_value() && !IsBlank(desc->WorkspacePath.value_or(""))) {
    shown.path = *desc->WorkspacePath;
  }
  return shown;
}

void PrintWorkspaceHeader(const WorkspaceShown& shown) {
  Console::OutLine("Workspace: " + shown.name +
                   (shown.path.empty() ? std::string() : "  (" + shown.path + ")"));
}

void PrintWorkspaceBlock(const WorkspaceShown& shown) {
  Console::OutLine("Workspace:");
  VSCM::PrintKeyValues("  ", {{"Name", shown.name},
                              {"Path", shown.path.empty() ? std::string("<none>") : shown.path}});
}

int Run(VSCM& vscm, const ParsedArgs& parsed, const Result<WorkspaceCall>& call,
        const Printer& print) {
  if (!call.ok()) {
    Console::ErrLine(call.status().message());
    return 2;
  }
  // Both outlive the block below because the printer needs them after the workspace is unloaded.
  std::string name;
  std::shared_ptr<const VorlenResult> result;
  {
    // The workspace is unloaded on every path, and before anything is printed.
    const command_lines::UnloadAtExit unload(vscm);
    WorkspaceHelper* helper = nullptr;
    if (const int loaded =
            vscm.EnsureWorkspaceLoaded(parsed, &helper, &name, call->refresh_after_load, false)) {
      return loaded;
    }
    if (call->reconcile_first) {
      // This goes straight to the helper, so it adds no "Result: " line of its own. Unless it ends
      // with Ok, the main request is never sent.
      const WorkspaceCall reconcile = MakeCall("ReconcileStatus", ReconcileStatusParams(), false);
      const WorkspaceHelper::ResultPtr status =
          helper->ProcessRequest(reconcile.command, reconcile.params);
      if (status == nullptr || status->Code != ResultCode::Ok) {
        return VSCM::ExitCodeFromResult(status.get());
      }
    }
    result = vscm.ProcessWorkspaceRequestWithStatus(helper, call->command, call->params);
  }
  if (!print) return VSCM::ExitCodeFromResult(result.get());
  return print(result.get(), ShowWorkspace(name));
}

std::string TextOr(const std::optional<std::string>& text, std::string_view placeholder) {
  return text.has_value() && !IsBlank(*text) ? *text : std::string(placeholder);
}

// A missing text counts as empty, so the two compare as equal. Two opposite less-than tests give
// the sign.
int CompareText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  const std::string_view x = a ? std::string_view(*a) : std::string_view();
  const std::string_view y = b ? std::string_view(*b) : std::string_view();
  const OrdinalIgnoreCaseLess less;
  return less(x, y) ? -1 : less(y, x) ? 1 : 0;
}

std::string LocalTimeOr(uint64_t ticks, std::string_view placeholder) {
  // The range is checked while the count is still unsigned; cast first, a huge value could turn
  // negative.
  if (ticks == 0 || ticks > static_cast<uint64_t>(kMaxTicks)) return std::string(placeholder);
  const std::string text = VSCM::TimeText(static_cast<int64_t>(ticks));
  // TimeText marks what it cannot convert with a placeholder of its own in angle brackets.
  return text.empty() || text.front() == '<' ? std::string(placeholder) : text;
}

// Without a result nothing is printed and the code is 1.
int FailWithMessage(const VorlenResult* result) {
  if (result != nullptr && !IsBlank(result->Msg.value_or(""))) Console::ErrLine(*result->Msg);
  return VSCM::ExitCodeFromResult(result);
}

}  // namespace vscm::workspace_calls
