/*
 * Runs one tool call as a command inside this process and packs what came of it into a result. The
 * tool name is checked first, then the arguments become a ParsedArgs, which reaches the command
 * only when nothing in it is refused. While the command runs, the console is redirected into two
 * string streams, and these feed both the structured content and the plain text. The working
 * directory belongs to the whole process and the keep-loaded switch to the shared VSCM object, so
 * both are set for the call and put back after it, and calls must not overlap.
 */
#include "cli/mcp/mcp_tool_call.h"

#include <filesystem>
#include <sstream>
#include <vector>

#include "cli/app/vscm.h"
#include "cli/args/arg_text.h"
#include "cli/args/option_table.h"
#include "cli/console/console.h"
#include "cli/mcp/mcp_tool_catalogue.h"

namespace vscm {

namespace {

using ArgText::EqualsIgnoreCase;

// The text can quote a tool name the client sent, so the structured content gets it through
// ValidUtf8.
McpToolResult Refusal(std::string text) {
  McpToolResult result;
  result.IsError = true;
  result.ResultText = text;
  result.StructuredContent = {{"ok", false}, {"error", McpJson::ValidUtf8(text)}};
  return result;
}

// A null counts as not given: it neither adds an option nor overwrites one set earlier. With
// skip_reserved the call's own members are passed over; inside "options" the same names are
// ordinary option keys.
void AddOptions(const boost::json::object& members, ParsedArgs* parsed, bool skip_reserved) {
  for (const auto& member : members) {
    if (member.value().is_null()) continue;
    const std::string_view key = member.key();
    if (skip_reserved && (EqualsIgnoreCase(key, "cwd") || EqualsIgnoreCase(key, "options") ||
                          EqualsIgnoreCase(key, "positionals") || EqualsIgnoreCase(key, "_meta"))) {
      continue;
    }
    parsed->Options.insert_or_assign(std::string(key),
                                     McpToolCall::TokenToOptionValue(&member.value()));
  }
}

// An agent cannot accept a server certificate on a person's behalf: the thumbprint must be
// given, or a trusted chain asked for. The refusal line; none when the call may run.
std::optional<std::string> RefuseCertificateAcceptance(const ParsedArgs& parsed) {
  std::string thumbprint;
  if (!parsed.TryGetOption("servercertthumbprint", &thumbprint)) return std::nullopt;
  // Trimmed and compared ignoring case, so " Accept " is refused too.
  if (!EqualsIgnoreCase(ArgText::Trim(thumbprint), "accept")) return std::nullopt;
  return "Invalid value for: servercertthumbprint (accept is refused in MCP mode; give the "
         "server certificate's SHA-256 thumbprint or --trustedservercert:true)";
}

// Lines of the text split at line ends, trimmed, empty ones dropped.
std::vector<std::string_view> TrimmedLines(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The bound includes text.size(), where substr still gives an empty view. For "a\n" the second
  // round starts at 2, finds nothing, and moves start to 3, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = ArgText::Trim(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The text content, for the many clients that show the agent nothing else: the command's output
// as it printed it; when the call failed, its error output and the outcome line after it. A
// call that printed nothing says how it ended.
std::string ContentText(std::string_view out, std::string_view err, const std::string& outcome,
                        bool failed) {
  std::string text;
  // Each line as a terminal leaves it: a progress line redrawn after "\r" shows its last state.
  const auto append = [&text](std::string_view part) {
    for (size_t start = 0; start < part.size();) {
      size_t end = part.find('\n', start);
      if (end == std::string_view::npos) end = part.size();
      std::string_view line = part.substr(start, end - start);
      // "Copying 10%\rDone       " becomes "Done": the text after the last "\r", without the
      // padding that covered the longer line.
      if (const size_t cr = line.rfind('\r'); cr != std::string_view::npos) {
        line = line.substr(cr + 1);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);  // what erased more
      }
      // Empty lines inside the output stay as line ends; only an empty rest without a line end
      // adds nothing.
      if (!line.empty() || end < part.size()) {
        // Matters between parts: output that ended without a line end must not run into the first
        // error line.
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += line;
        if (end < part.size()) text += '\n';
      }
      start = end + 1;
    }
  };
  append(out);
  if (failed) {
    append(err);
    append(outcome);
  }
  // Only a successful call can get here blank, as a failed one already has its outcome line.
  if (ArgText::IsBlank(text)) text = outcome;
  return text;
}

}  // namespace

std::string McpToolCall::TokenToOptionValue(const boost::json::value* value) {
  if (value == nullptr || value->is_null()) return "";
  if (value->is_string()) return std::string(value->get_string());
  // A boolean becomes true or false, a number its digits, and a list its JSON form, such as
  // ["a","b"].
  return boost::json::serialize(*value);
}

ParsedArgs McpToolCall::BuildParsedArgsForMcpTool(const std::string& name,
                                                  const boost::json::object* arguments) {
  ParsedArgs parsed;
  parsed.Command = name;
  if (arguments == nullptr) return parsed;
  if (const boost::json::value* options = McpJson::Member(*arguments, "options");
      options != nullptr && options->is_object()) {
    AddOptions(options->get_object(), &parsed, false);
  }
  // Comes second so that a top-level member replaces the same key in "options":
  // {"options":{"path":"a"},"path":"b"} leaves path as b.
  AddOptions(*arguments, &parsed, true);
  if (const boost::json::value* positionals = McpJson::Member(*arguments, "positionals");
      positionals != nullptr && positionals->is_array()) {
    for (const boost::json::value& item : positionals->get_array()) {
      const std::optional<std::string> text = McpJson::TextForm(&item);
      if (text.has_value() && !ArgText::IsBlank(*text)) parsed.Positionals.push_back(*text);
    }
  }
  return parsed;
}

std::optional<boost::json::object> McpToolCall::TryExtractJsonFromOutput(std::string_view text) {
  if (ArgText::IsBlank(text)) return std::nullopt;
  const std::vector<std::string_view> lines = TrimmedLines(text);
  // Searched from the end, so the final JSON line wins over earlier ones. The JSON must stand
  // complete on one line.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Skips plain text cheaply and keeps a line such as 42 or true, valid JSON by itself, from
    // being taken as the result.
    if (it->front() != '{' && it->front() != '[') continue;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(*it, ec);
    if (ec) continue;
    if (value.is_object()) return std::move(value.get_object());
    // Only an array can reach this point: [1,2] becomes {"value":[1,2]}.
    return boost::json::object{{"value", std::move(value)}};
  }
  return std::nullopt;
}

McpToolResult McpToolCall::ExecuteMcpToolCall(VSCM& vscm, const std::string& name,
                                              const boost::json::object& arguments,
                                              std::stop_token cancel) {
  const std::vector<McpToolSpec> specs = McpToolCatalogue::GetMcpToolSpecs();
  // The pointer leads into specs, which therefore has to stay alive while spec is used.
  const McpToolSpec* spec = McpToolCatalogue::Find(specs, name);
  if (spec == nullptr) return Refusal("Unknown tool: " + name);
  if (!spec->Invokable) return Refusal("Tool '" + name + "' is not invokable in MCP mode.");
  // A call cancelled before it started touches neither the working directory nor the workspace.
  if (cancel.stop_requested()) {
    McpToolResult result;
    result.IsError = true;
    result.ResultText = "Cancelled";
    result.StructuredContent = {{"ok", false}, {"cancelled", true}};
    return result;
  }
  ParsedArgs parsed = BuildParsedArgsForMcpTool(name, &arguments);
  const std::optional<std::string> cwd = McpJson::TextForm(McpJson::Member(arguments, "cwd"));
  const VSCM::CommandMap commands = VSCM::BuildCommandMap();
  const auto found = commands.find(name);
  if (found == commands.end()) return Refusal("Unknown command: " + name);

  std::ostringstream out;
  std::ostringstream err;
  int exit_code = 1;
  bool cancelled = false;
  std::error_code ec;
  // On failure this gives an empty path, which later means there is nothing to go back to.
  const std::filesystem::path previous = std::filesystem::current_path(ec);
  try {
    if (cwd.has_value() && !ArgText::IsBlank(*cwd)) {
      std::error_code entered;
      std::filesystem::current_path(*cwd, entered);
      if (entered) {
        // Thrown before the redirect exists; the handler below writes the message to the captured
        // error stream, and the call ends with exit code 1.
        throw std::runtime_error("Cannot enter the working directory " + *cwd + ": " +
                                 entered.message());
      }
    }
    // Lives only inside the try block, so the console is restored before the handler runs or the
    // streams are read.
    Console::ScopedRedirect redirect(out, err);
    // The arguments as the tool's schema lists them, then the same check as a command line's.
    std::vector<std::string> refusals = McpToolCatalogue::CheckArguments(name, arguments);
    if (refusals.empty()) refusals = OptionTable::Check(found->second->name, &parsed);
    if (refusals.empty()) {
      if (std::optional<std::string> refused = RefuseCertificateAcceptance(parsed)) {
        refusals.push_back(std::move(*refused));
      }
    }
    if (!refusals.empty()) {
      for (const std::string& line : refusals) Console::ErrLine(line);
      // Exit code 2 marks a call whose arguments were refused, so the command never ran.
      exit_code = 2;
    } else {
      vscm.set_keep_workspace_loaded(true);
      exit_code = vscm.RunCommand(*found->second, parsed);
      // RunCommand does not get the token, so it is read afterwards: a stop requested meanwhile
      // marks the call cancelled even when the command returned 0.
      cancelled = cancel.stop_requested();
    }
  } catch (const std::exception& e) {
    err << e.what() << '\n';
    exit_code = 1;
    cancelled = false;
  }
  // Reached after a normal return and after a caught exception alike, so the switch does not stay
  // on past the call.
  vscm.set_keep_workspace_loaded(false);
  // The error code overload keeps a failed return to the old directory from throwing away the
  // result.
  if (!previous.empty()) std::filesystem::current_path(previous, ec);

  const std::string out_text = McpJson::ValidUtf8(out.str());
  const std::string err_text = McpJson::ValidUtf8(err.str());
  McpToolResult result;
  result.StructuredContent["ok"] = exit_code == 0 && !cancelled;
  result.StructuredContent["tool"] = name;
  result.StructuredContent["exitCode"] = exit_code;
  result.StructuredContent["cancelled"] = cancelled;
  result.StructuredContent["stdout"] = out_text;
  result.StructuredContent["stderr"] = err_text;
  if (std::optional<boost::json::object> json = TryExtractJsonFromOutput(out_text)) {
    result.StructuredContent["result"] = std::move(*json);
  }
  std::string outcome;
  // Tested before the exit code, since a cancelled command may still have returned 0.
  if (cancelled) {
    outcome = name + " cancelled";
  } else if (exit_code == 0) {
    outcome = name + " succeeded";
  } else {
    outcome = name + " failed (exit " + std::to_string(exit_code) + ")";
  }
  result.IsError = cancelled || exit_code != 0;
  result.ResultText = ContentText(out_text, err_text, outcome, result.IsError);
  return result;
}

}  // namespace vscm
